#!/usr/bin/python3
"""Writes the default site's web pages from the texts kept here in UTF-8.

    gen_www.py            write site/www/login.html, site/www/kavo.css and
                          the page templates of site/www/bbs/
    gen_www.py --check    compare them with what is committed; exit 1 and
                          name the files that differ

The host reads every page as Shift-JIS (cp932) with LF line ends. The
templates hold the host's directives as HTML comments: "<!--#bbs TAG -->"
asks the area's handler for a value, "<!--#if ?COND -->", "<!--#else -->"
and "<!--#endif -->" show parts by a condition ("!COND" inverts it).
NOTLOGIN.HTM and UNAUTH.HTM are sent as they are, without directives.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
WWW = "site/www"
BIN = "bbs"  # net_wwwbin of the default net.def


def page(title, body):
    return f"""<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="Shift_JIS">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<link rel="stylesheet" href="/kavo.css">
</head>
<body>
{body.strip()}
</body>
</html>
"""


BBSNAME = "<!--#bbs BBSNAME -->"
LOGOUT_LINK = "<!--#bbs A_LOGOUT -->ログアウト<!--#bbs A_END -->"

LOGIN_FORM = f"""<form class="login" method="POST" action="/{BIN}">
<p><label>ID <input type="text" name="ID" size="10" maxlength="9" autofocus></label></p>
<p><label>パスワード <input type="password" name="PASSWORD" size="10" maxlength="9"></label></p>
<p><input type="submit" value="ログイン"></p>
</form>
<p class="note">ゲストで入るときは ID に guest と入れ、パスワードは空のままにしてください。</p>"""

STATIC = {
    "login.html": page("KAVO-BBS ログイン", f"""
<h1>KAVO-BBS</h1>
<p>ID とパスワードを入れてログインしてください。</p>
{LOGIN_FORM}
<p><a href="/">トップページへ</a></p>
"""),
    "kavo.css": """body {
  font-family: sans-serif;
  max-width: 50em;
  margin: 1em auto;
  padding: 0 1em;
  color: #222;
  background: #fcfcfa;
  line-height: 1.6;
}
h1 {
  font-size: 1.4em;
  border-bottom: 2px solid #468;
  padding-bottom: .2em;
}
h2 {
  font-size: 1.15em;
  color: #345;
}
a {
  color: #246;
}
pre {
  white-space: pre-wrap;
  word-break: break-all;
  background: #f3f3ee;
  border: 1px solid #ddd;
  padding: .6em;
}
.nav {
  margin: .6em 0;
}
.warn {
  color: #a00;
}
.note {
  color: #666;
  font-size: .9em;
}
textarea {
  width: 100%;
  box-sizing: border-box;
}
""",
}

# The parts of the board pages that an mnotes board (?ISMNOTES) shows: notes
# with their numbered responses ("note/response" positions).
MNOTES_READ = """
<!--#if ?ISINDEX -->
<h2>ノートの目次</h2>
<!--#if ?ISNEW -->
<p>新しい書き込みがあります。</p>
<!--#endif -->
<!--#endif -->
<pre class="article"><!--#bbs MESSAGE --></pre>
<p class="nav">
<!--#bbs A_PREVIOUS -->前へ<!--#bbs A_END --> |
<!--#bbs A_NEXT -->次へ<!--#bbs A_END --> |
<!--#bbs A_INDEX -->目次<!--#bbs A_END --> |
<!--#bbs A_NEXTNEW -->次の新着<!--#bbs A_END --> |
<!--#bbs A_ALLNEW -->新着をまとめて<!--#bbs A_END -->
<!--#if !ISINDEX -->
 | <!--#bbs A_ALL -->ノートを通して読む<!--#bbs A_END -->
<!--#endif -->
</p>
<!--#if ?ISWRITE -->
<p class="nav">
<!--#if ?ISINDEX -->
<!--#bbs A_WRITE -->新しいノートを作る<!--#bbs A_END -->
<!--#else -->
<!--#bbs A_WRITE -->レスを書く<!--#bbs A_END --> |
<!--#bbs A_FOLLOW -->引用してレスを書く<!--#bbs A_END -->
<!--#endif -->
</p>
<!--#endif -->
<!--#if ?DELETE -->
<p class="nav"><!--#bbs A_EDIT -->書き直す<!--#bbs A_END --></p>
<!--#bbs FORM_DELETE -->
<p><input type="submit" value="削除する"></p>
<!--#bbs FORM_END -->
<!--#endif -->
<!--#bbs FORM_GOTO -->
<p>ノート番号/レス番号 <input type="text" name="goto" size="10" maxlength="20"> <input type="submit" value="移動">
（= 最初、12/3 でノート 12 のレス 3）</p>
<!--#bbs FORM_END -->
"""

MNOTES_WRITE = """
<!--#if ?ISWRITE -->
<!--#if ?EDIT -->
<h2>書き直す</h2>
<!--#else -->
<!--#if ?ISINDEX -->
<h2>新しいノートを作る</h2>
<!--#else -->
<h2>レスを書く</h2>
<!--#endif -->
<!--#endif -->
<!--#bbs FORM_WRITE -->
<!--#if ?ISINDEX -->
<p><label>題名 <!--#bbs F_TITLE --></label></p>
<!--#if !EDIT -->
<p><label><!--#bbs F_AWO --> 作者だけがレスを書けるノートにする</label></p>
<!--#endif -->
<!--#endif -->
<p><!--#bbs MESSAGE --></p>
<p><input type="submit" value="書き込む"></p>
<!--#bbs FORM_END -->
<!--#else -->
<p class="warn">このノートには書き込めません。</p>
<!--#endif -->
"""

TEMPLATES = {
    # Sent as they are (no directives).
    "NOTLOGIN.HTM": page("ログインしていません", f"""
<h1>ログインしていません</h1>
<p>このページを開くにはログインが必要です。ログアウトしたか、しばらく操作がなかったため、接続が終わっています。</p>
{LOGIN_FORM}
"""),
    "UNAUTH.HTM": page("ログインできません", f"""
<h1>ログインできません</h1>
<p class="warn">ID またはパスワードが違います。</p>
{LOGIN_FORM}
"""),
    # Pages of a session.
    "LOGIN.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<p><!--#bbs HANDLE -->（<!--#bbs ID -->）さん、ようこそ。</p>
<!--#if ?FAILLOGIN -->
<p class="warn">前回のログインのあと、パスワードを間違えたログインがありました。</p>
<!--#endif -->
<!--#if ?SHUTDOWN -->
<p class="warn">まもなく停止します（あと <!--#bbs SHUTDOWN --> 分）。</p>
<!--#endif -->
<!--#if !GUEST -->
<p>前回のログイン: <!--#bbs LASTLOGIN --> ／ ログイン回数: <!--#bbs LOGINCOUNT --></p>
<!--#endif -->
<!--#if ?NEWID -->
<p>ID が <!--#bbs NEWID --> に変わりました。</p>
<!--#endif -->
<!--#if ?HAVEMAIL -->
<p>未読のメールが <!--#bbs HAVEMAIL --> 通あります。</p>
<!--#endif -->
<!--#if ?HAVETOPIC -->
<p>新しいお知らせが <!--#bbs HAVETOPIC --> 件あります。</p>
<!--#endif -->
<h2>エリア</h2>
<pre class="list"><!--#bbs LIST --></pre>
<p class="nav">{LOGOUT_LINK}</p>
"""),
    "LOGOUT.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<p><!--#bbs HANDLE -->さん、ご利用ありがとうございました。ログアウトしました。</p>
<p class="nav"><a href="/login.html">もう一度ログインする</a> | <a href="/">トップページへ</a></p>
"""),
    # Directories.
    "D__.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<h2>エリア</h2>
<pre class="list"><!--#bbs LIST --></pre>
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "D__READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<p>このエリアには何もありません。</p>
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    # Boards.
    "B__.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<p>ボードの記事は一覧から読めます。</p>
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "B__READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<!--#if ?ISMNOTES -->
{MNOTES_READ.strip()}
<!--#else -->
<!--#if ?ISINDEX -->
<h2>記事の一覧</h2>
<!--#if ?ISNEW -->
<p>新しい記事があります。</p>
<!--#endif -->
<!--#endif -->
<pre class="article"><!--#bbs MESSAGE --></pre>
<p class="nav">
<!--#bbs A_PREVIOUS -->前へ<!--#bbs A_END --> |
<!--#bbs A_NEXT -->次へ<!--#bbs A_END --> |
<!--#bbs A_INDEX -->一覧<!--#bbs A_END --> |
<!--#bbs A_NEXTNEW -->次の新着<!--#bbs A_END --> |
<!--#bbs A_ALLNEW -->新着をまとめて<!--#bbs A_END -->
</p>
<!--#if ?ISWRITE -->
<p class="nav">
<!--#bbs A_WRITE -->新しく書く<!--#bbs A_END -->
<!--#if !ISINDEX -->
 | <!--#bbs A_FOLLOW -->返事を書く<!--#bbs A_END -->
<!--#endif -->
</p>
<!--#endif -->
<!--#bbs FORM_GOTO -->
<p>記事番号 <input type="text" name="goto" size="8" maxlength="10"> <input type="submit" value="移動">
（= 最初、$ 最後、i 一覧）</p>
<!--#bbs FORM_END -->
<!--#endif -->
<p class="nav"><!--#bbs A_PARENTUPDATE -->既読にして戻る<!--#bbs A_END --> |
<!--#bbs A_PARENT -->戻る<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "B__WRITE.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<!--#if ?ISMNOTES -->
{MNOTES_WRITE.strip()}
<!--#else -->
<!--#if ?ISWRITE -->
<h2>記事を書く</h2>
<!--#bbs FORM_WRITE -->
<p><label>題名 <!--#bbs F_TITLE --></label></p>
<p><!--#bbs MESSAGE --></p>
<p><input type="submit" value="書き込む"></p>
<!--#bbs FORM_END -->
<!--#else -->
<p class="warn">このボードには書き込めません。</p>
<!--#endif -->
<!--#endif -->
<p class="nav"><!--#bbs A_RETURN -->戻る<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    # System areas without pages of their own (groups, error log, network,
    # UUCP, POP): they are used from a terminal.
    "S__.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<p>このエリアは端末（telnet）から使います。</p>
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S__READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<p>このエリアの内容は端末（telnet）から見てください。</p>
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S__WRITE.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<p>このエリアへの書き込みは端末（telnet）から行ってください。</p>
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S__POST.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<p>このエリアへの書き込みは端末（telnet）から行ってください。</p>
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    # The user area (system area 1): the list of users, a user's page and
    # the settings form with its answer.
    "S01READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<!--#if ?ISINDEX -->
<h2>ユーザーの一覧</h2>
<!--#endif -->
<pre class="list"><!--#bbs MESSAGE --></pre>
<p class="nav">
<!--#bbs A_PREVIOUS -->前へ<!--#bbs A_END --> |
<!--#bbs A_NEXT -->次へ<!--#bbs A_END --> |
<!--#bbs A_INDEX -->一覧<!--#bbs A_END -->
<!--#if ?ISWRITE -->
 | <!--#bbs A_WRITE -->自分の設定を変える<!--#bbs A_END -->
<!--#endif -->
</p>
<!--#bbs FORM_FIND -->
<p>ID かハンドル <input type="text" name="find" size="20" maxlength="79"> <input type="submit" value="探す"></p>
<!--#bbs FORM_END -->
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S01WRITE.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<h2>自分の設定</h2>
<!--#if ?GUEST -->
<p class="warn">ゲストには設定がありません。<!--#bbs MESSAGE --></p>
<!--#else -->
<!--#bbs FORM_WRITE -->
<p><label>ハンドル <!--#bbs F_HANDLE --></label></p>
<p><label>国 <!--#bbs F_COUNTRY --></label></p>
<p><label>郵便番号 <!--#bbs F_ZIP --></label></p>
<p><label>都道府県 <!--#bbs F_STATE --></label></p>
<p><label>住所 1 <!--#bbs F_ADDRESS1 --></label></p>
<p><label>住所 2 <!--#bbs F_ADDRESS2 --></label></p>
<p><label>電話 <!--#bbs F_TEL --></label></p>
<p><label>性別 <!--#bbs F_GENDER --></label></p>
<p><label>電子メール <!--#bbs F_EMAIL --></label></p>
<p><label>画面の幅 <!--#bbs F_WIDTH --></label> <label>行数 <!--#bbs F_LINES --></label></p>
<p><label>状態を表示 <!--#bbs F_SHOWSTATUS --></label></p>
<p><label>メールの転送先 <!--#bbs F_FORWARD --></label></p>
<p><label>ホームページ http:// <!--#bbs F_URL --></label></p>
<p>生年月日 <!--#bbs F_BIRTH_YEAR --> 年 <!--#bbs F_BIRTH_MONTH --> 月 <!--#bbs F_BIRTH_DAY --> 日</p>
<p><input type="submit" value="変更する"></p>
<!--#bbs FORM_END -->
<h2>パスワード</h2>
<!--#bbs FORM_WRITE -->
<p><label>いまのパスワード <!--#bbs F_OLDPASSWORD --></label></p>
<p><label>新しいパスワード <!--#bbs F_NEWPASSWORD1 --></label></p>
<p><label>もう一度 <!--#bbs F_NEWPASSWORD2 --></label></p>
<p><input type="submit" value="パスワードを変える"></p>
<!--#bbs FORM_END -->
<!--#endif -->
<p class="nav"><!--#bbs A_RETURN -->一覧へ戻る<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S01POST.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<pre class="result"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_RETURN -->設定へ戻る<!--#bbs A_END --> |
<!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    # The chat area (system area 12): the room index and a room's view,
    # the room's frames (log panel above, input panel below) and the log.
    "S12READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<!--#if ?ISINDEX -->
<h2>チャットルームの一覧</h2>
<!--#endif -->
<pre class="list"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_INDEX -->ルームの一覧<!--#bbs A_END --> |
<!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S12WRITE.HTM": f"""<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="Shift_JIS">
<title>{BBSNAME}</title>
<link rel="stylesheet" href="/kavo.css">
</head>
<!--#if ?ISINDEX -->
<!--#bbs MESSAGE -->
<frameset rows="*,80">
<frame name="log" src="<!--#bbs URL_MESSAGE -->">
<frame name="panel" src="<!--#bbs URL_PANEL -->">
<noframes><body><p><!--#bbs A_INDEX -->ルームの一覧<!--#bbs A_END --></p></body></noframes>
</frameset>
<!--#else -->
<body>
<!--#bbs FORM_WRITE -->
<p>ルーム <!--#bbs ROOMNUMBER --> <!--#bbs F_MESSAGE --> <input type="submit" value="発言">
<label>自動更新 <select name="refresh">
<option value="<!--#bbs REFRESHTIME -->" selected>いまのまま（<!--#bbs REFRESHTIME --> 秒、0 はしない）</option>
<option value="5">5 秒</option>
<option value="10">10 秒</option>
<option value="30">30 秒</option>
<option value="60">60 秒</option>
<option value="0">しない</option>
</select></label></p>
<!--#bbs FORM_END -->
</body>
<!--#endif -->
</html>
""",
    "S12POST.HTM": f"""<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="Shift_JIS">
<!--#if #REFRESH > 0 -->
<meta http-equiv="refresh" content="<!--#bbs REFRESHTIME -->">
<!--#endif -->
<title>{BBSNAME}</title>
<link rel="stylesheet" href="/kavo.css">
</head>
<body>
<pre class="list"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_RETURN -->ルームの一覧へ<!--#bbs A_END --></p>
</body>
</html>
""",
    # The profile area (system area 2): a user's page with the profile, and
    # the own profile's form.
    "S02READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<!--#if ?ISINDEX -->
<h2>ユーザーの一覧</h2>
<!--#endif -->
<pre class="article"><!--#bbs MESSAGE --></pre>
<p class="nav">
<!--#bbs A_PREVIOUS -->前へ<!--#bbs A_END --> |
<!--#bbs A_NEXT -->次へ<!--#bbs A_END --> |
<!--#bbs A_INDEX -->一覧<!--#bbs A_END -->
<!--#if ?ISWRITE -->
 | <!--#bbs A_WRITE -->自分のプロフィールを書く<!--#bbs A_END -->
<!--#endif -->
</p>
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S02WRITE.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<h2>自分のプロフィール</h2>
<!--#if ?GUEST -->
<p class="warn">ゲストはプロフィールを書けません。<!--#bbs MESSAGE --></p>
<!--#else -->
<!--#bbs FORM_WRITE -->
<p><!--#bbs F_TEXT --></p>
<p>全体で 1023 バイトまで書けます。</p>
<p><input type="submit" value="登録する"></p>
<!--#bbs FORM_END -->
<!--#endif -->
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S02POST.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<pre class="result"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    # The journal (system area 4): the access log.
    "S04READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<h2>アクセス記録</h2>
<pre class="list"><!--#bbs MESSAGE --></pre>
<p class="nav">
<!--#bbs A_PREVIOUS -->前へ<!--#bbs A_END --> |
<!--#bbs A_NEXT -->次へ<!--#bbs A_END --> |
<!--#bbs A_INDEX -->最初へ<!--#bbs A_END -->
</p>
<!--#bbs FORM_GOTO -->
<p>記録番号 <input type="text" name="goto" size="8" maxlength="10"> <input type="submit" value="移動"></p>
<!--#bbs FORM_END -->
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    # The information pages (system area 5): the menu and one page.
    "S05READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<!--#if ?ISINDEX -->
<h2>お知らせ</h2>
<!--#endif -->
<pre class="article"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_INDEX -->目次へ<!--#bbs A_END --> |
<!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    # Topics (system area 6): the topics, the one-line form and its answer.
    "S06READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<h2>トピック</h2>
<pre class="article"><!--#bbs MESSAGE --></pre>
<p class="nav">
<!--#bbs A_PREVIOUS -->前へ<!--#bbs A_END --> |
<!--#bbs A_NEXT -->次へ<!--#bbs A_END -->
<!--#if ?ISWRITE -->
 | <!--#bbs A_WRITE -->トピックを書く<!--#bbs A_END -->
<!--#endif -->
</p>
<!--#bbs FORM_GOTO -->
<p>番号 <input type="text" name="goto" size="8" maxlength="10"> <input type="submit" value="移動"></p>
<!--#bbs FORM_END -->
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S06WRITE.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<h2>トピックを書く</h2>
<!--#bbs FORM_WRITE -->
<p><!--#bbs MESSAGE --></p>
<p><input type="submit" value="書き込む"></p>
<!--#bbs FORM_END -->
<p class="nav"><!--#bbs A_RETURN -->戻る<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S06POST.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<pre class="result"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_RETURN -->トピックへ戻る<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    # Sign-up (system area 9): the form, the check of a post, the filing.
    "S09READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<h2>入会申し込み</h2>
<pre class="article"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_WRITE -->申し込む<!--#bbs A_END --> |
<!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S09WRITE.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<h2>入会申し込み</h2>
<pre class="article"><!--#bbs MESSAGE --></pre>
<!--#bbs FORM_WRITE -->
<p><label>ID（自分で決める場合）<!--#bbs F_ID --></label></p>
<p><label>ハンドル <!--#bbs F_HANDLE --></label></p>
<p><label>パスワード <!--#bbs F_PASSWORD1 --></label> <label>もう一度 <!--#bbs F_PASSWORD2 --></label></p>
<p><label>名前 <!--#bbs F_REALNAME --></label></p>
<p><label>国 <!--#bbs F_COUNTRY --></label></p>
<p><label>郵便番号 <!--#bbs F_ZIP --></label></p>
<p><label>都道府県 <!--#bbs F_STATE --></label></p>
<p><label>住所 1 <!--#bbs F_ADDRESS1 --></label></p>
<p><label>住所 2 <!--#bbs F_ADDRESS2 --></label></p>
<p><label>電話 <!--#bbs F_TEL --></label></p>
<p><label>性別 <!--#bbs F_GENDER --></label></p>
<p><label>電子メール <!--#bbs F_EMAIL --></label></p>
<p><label><!--#bbs SIGNUPTAG1 --> <!--#bbs F_1 --></label></p>
<p><input type="submit" value="確認する"></p>
<!--#bbs FORM_END -->
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S09POST.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<h2>入会申し込み</h2>
<pre class="result"><!--#bbs MESSAGE --></pre>
<!--#if ?DONE -->
<p>申し込みを受け付けました。</p>
<!--#else -->
<!--#if ?ERROR -->
<p class="nav"><!--#bbs A_RETURN -->入力し直す<!--#bbs A_END --></p>
<!--#else -->
<!--#bbs FORM_WRITE -->
<p>この内容で申し込みます。<input type="submit" value="申し込む"></p>
<!--#bbs FORM_END -->
<!--#endif -->
<!--#endif -->
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "B__POST.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<pre class="result"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_RETURN -->記事へ戻る<!--#bbs A_END --> |
<!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    # The mailbox (system area 2, serial 3).
    "S03READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<!--#if ?ISINDEX -->
<h2>メールの一覧</h2>
<pre class="list"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_WRITE -->メールを書く<!--#bbs A_END --></p>
<!--#else -->
<pre class="article"><!--#bbs MESSAGE --></pre>
<p class="nav">
<!--#bbs A_PREVIOUS -->前へ<!--#bbs A_END --> |
<!--#bbs A_NEXT -->次へ<!--#bbs A_END --> |
<!--#bbs A_INDEX -->一覧<!--#bbs A_END --> |
<!--#bbs A_SHOWHEADER -->ヘッダを全部見る<!--#bbs A_END --> |
<!--#bbs A_WRITE -->新しく書く<!--#bbs A_END --> |
<!--#bbs A_REPLY -->返事を書く<!--#bbs A_END -->
</p>
<!--#endif -->
<p class="nav"><!--#bbs A_PARENT -->戻る<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S03WRITE.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<h2>メールを書く</h2>
<!--#bbs FORM_WRITE -->
<p><label>あて先 <!--#bbs F_ADDRESS --></label></p>
<p><label>題名 <!--#bbs F_SUBJECT --></label></p>
<p><!--#bbs MESSAGE --></p>
<p><input type="submit" value="送る"></p>
<!--#bbs FORM_END -->
<p class="nav"><!--#bbs A_INDEX -->一覧<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "S03POST.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<pre class="result"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_INDEX -->一覧<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    # Pools.
    "P__.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<p>プールのファイルは一覧から選んでダウンロードできます。</p>
<p class="nav"><!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "P__READ.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<!--#if ?ISINDEX -->
<h2>ファイルの一覧</h2>
<!--#if ?ISNEW -->
<p>新しいファイルがあります。</p>
<!--#endif -->
<!--#endif -->
<pre class="article"><!--#bbs MESSAGE --></pre>
<!--#if ?ISFILE -->
<p class="nav"><!--#bbs A_DOWNLOAD -->このファイルをダウンロード<!--#bbs A_END --></p>
<!--#endif -->
<p class="nav">
<!--#bbs A_PREVIOUS -->前へ<!--#bbs A_END --> |
<!--#bbs A_NEXT -->次へ<!--#bbs A_END --> |
<!--#bbs A_INDEX -->一覧<!--#bbs A_END --> |
<!--#bbs A_NEXTNEW -->次の新着<!--#bbs A_END --> |
<!--#bbs A_ALLNEW -->新着をまとめて<!--#bbs A_END -->
</p>
<!--#bbs FORM_GOTO -->
<p>ファイル番号 <input type="text" name="goto" size="8" maxlength="10"> <input type="submit" value="移動">
（= 最初、$ 最後、i 一覧）</p>
<!--#bbs FORM_END -->
<p class="nav"><!--#bbs A_PARENTUPDATE -->既読にして戻る<!--#bbs A_END --> |
<!--#bbs A_PARENT -->戻る<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "P__WRITE.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<p>ファイルの登録は端末（telnet）から XMODEM・YMODEM・ISH などで行ってください。</p>
<p class="nav"><!--#bbs A_RETURN -->戻る<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
    "P__POST.HTM": page(BBSNAME, f"""
<h1>{BBSNAME}</h1>
<pre class="result"><!--#bbs MESSAGE --></pre>
<p class="nav"><!--#bbs A_RETURN -->ファイルへ戻る<!--#bbs A_END --> |
<!--#bbs A_PARENT -->上のエリアへ<!--#bbs A_END --> | {LOGOUT_LINK}</p>
"""),
}


def outputs():
    files = {}
    for name, text in STATIC.items():
        files[f"{WWW}/{name}"] = text.encode("cp932")
    for name, text in TEMPLATES.items():
        files[f"{WWW}/{BIN}/{name}"] = text.encode("cp932")
    for rel, data in files.items():
        if b"\r" in data:
            raise SystemExit(f"gen_www: CR in {rel}")
    return files


def main(argv):
    check = "--check" in argv[1:]
    bad = []
    for rel, data in sorted(outputs().items()):
        path = os.path.join(ROOT, rel)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        bad.append(rel)
            except OSError:
                bad.append(rel)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    for rel in bad:
        print(f"gen_www: {rel} differs from the generator's output", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
