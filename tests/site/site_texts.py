"""The default site's definition files (other than message.def), text files
and empty placeholders, as UTF-8 texts that gen_site.py writes in Shift-JIS.

The site is meant for a small Linux host: telnet on 127.0.0.1:2323, the web
server on 127.0.0.1:8080, every directory inside the host's working
directory (a copy of site/).
"""

SYSTEM_DEF = """\
# system.def: ホストの基本設定
# 「キーワード 値」を１行に一つずつ書きます。すべてのキーワードが必要です。

# 既読の扱い（日数）と、ログイン時に新着とするトピックの数
boardlimit 30
guestlimit 7
firstlimit 14
topiclimit 30

# 接続時間の制限: alert はレベル 0～9 ごとの上限（分、0 は無制限）、
# alert1 は警告から切断までの秒数、afteralert は切断後に再ログインできるまでの分
alert 30 60 90 120 120 180 180 240 240 0
alert1 120
afteralert 30

# 入力がないときの警告までの秒数と、警告から切断までの秒数
cutoff0 600
cutoff1 60
# ログイン前は警告までの秒数をこれに縮めます（省略できます。0 なら cutoff0）
login_cutoff 45

# X/YMODEM の１バイトの待ち時間（秒）と、YMODEM で C を待たない設定
xmtimeout 10
skipc N
# 受信側が最初の要求を送るまで待つ秒数（省略できます。省略すると 10）
xmwait 10

# コンソール
conecho Y
conid root
conname コンソール

# ディレクトリ（ホストの作業ディレクトリからの相対パス）
tempdir temp
helpdir help
msgdir msg
cmdlogdir cmdlog
poolpath poolcopy
voicedir voice

# チャットとファイルコマンドのレベル
voicecall 5
voicelevel 1
filelevel 5
mailjunk 1
gramuse N

# 入会とユーザー
askname N
askguest N
screensave 0
poolregist Y
signupreg Y
mail_only root
info_id info
def_signup signup
def_group member
def_ishmode 0
def_clear N
def_help 2
login_retry 3
pw_x Y

# 掲示板・メール・エディタ
bd_titlefirst Y
mail_titlefirst Y
mailmode Y
edit_lines 1000
edit_size 65536
edit_width 4
edit_autospace N
directedit Y
moveafterwrite Y
printafterwrite N
# checkcode Y は JIS X 0208 にない文字（① ㈱ 髙 など）を 〓 に置き換えます
checkcode N
forcetitle Y
maxsignature 512
profileformat c

# 日付の順（0 年/月/日、1 月/日/年、2 日/月/年）
timeformat 0

# リセットで起動するコマンド（空ならホストは終了コード 254 で終わります）
resetcmd

# ユーザーの設定
userforward Y
callwait 30
userhide Y
getstate Y
getcountry JP

# 自動リセット（時間、0 はしない）、ディスク残量の警告（MB）、コマンドログの記録
autoreboot 0
warndisk 100
loglevel 255
"""

MODEM_DEF = """\
# modem.def: シリアル回線のモデムの設定（Hayes 互換モデム）
# 文字列の末尾には CR が付きます。\\ で終わる文字列には付きません。
# ^ は NUL、| は応答待ち、~ は１秒待ちです。

cmdbps 38400
flow H
flushbreak N

atinit AT&F&C1&D2S0=0
atinit2 ATE0V1Q0X4
atoh ATH1
ata ATA
result OK
ring RING
atoff \\
atno NO CARRIER
atbusy BUSY
atflow AT&K3
atnflow AT&K0

afterring 60
afterdial 60
interval 8
ringcnt 2
atretry 3
cmdwait 3
beforecmd 1
ringwait 1
erwait 2
cwait 1
cmnpwait 1
endwait 2

# connect <モデムの速度> <ポートの速度> <回線の速度> <プロトコル> <応答>
# 速度の - は応答の %d から読み取り、ポートの速度の C は cmdbps のままです。
connect - C - V42b CONNECT %d/V42BIS
connect - C - V42 CONNECT %d/V42
connect - C - MNP5 CONNECT %d/MNP5
connect - C - MNP CONNECT %d/MNP
connect - C - - CONNECT %d
connect 300 C 300 - CONNECT
"""

VELK_DEF = """\
# velk.def: ホスト間ネットワーク（VELK）の設定
# velk_id が 0 の間はネットワークを使いません。

velk_id 0
velk_name kavo-local
velk_comment KAVO-BBS ローカル局
velk_master root
velk_limit 10 100 200 300 400 500 600 700 800 0
velk_logdir velklog
velk_interval 0
velk_boardlimit 7
velk_separate 65536
# 中継できないメールを保留する日数（省略できます。省略すると 7）
velk_holddays 7
"""

UUCP_DEF = """\
# uucp.def: UUCP によるインターネットメールの設定（使わない設定です）

uucp_mail N
uucp_domain kavo.example.jp
uucp_site
uucp_cmd uucico -r1 -smailhost
uucp_mserv mailhost
uucp_spool uucp
uucp_subdomain N
uucp_intvf 30
uucp_intvn 180
uucp_hour 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1
uucp_mime Y
"""

POP_DEF = """\
# pop.def: POP3/SMTP によるインターネットメールの設定（使わない設定です）
# uucp_mail と同時には使えません。

pop_mail N
pop_domain kavo.example.jp
pop_popserver localhost
pop_popport 110
pop_smtpserver localhost
pop_smtpport 25
# サーバーの応答を待つ秒数（省略できます。省略すると 30）
pop_wait 30
"""

NET_DEF = """\
# net.def: telnet と WWW サーバーの設定
# アドレスの - はすべてのアドレスで待ち受けます。

net_use Y
net_tasks 4
net_address 127.0.0.1
net_port 2323

net_www Y
net_wwwname KAVO-BBS
net_wwwbin bbs
net_wwwtasks 16
# 操作のない WWW の接続が回線を空けるまでの秒数（cutoff0 より長くはなりません。0 なら cutoff0）
net_wwwidle 180
net_wwwthreads 16
net_wwwaddress 127.0.0.1
net_wwwdomain 127.0.0.1:8080
net_wwwport 8080
net_wwwroot www/
net_wwwdefault index.html
net_wwwdefault index.htm
net_wwwtype html,htm,HTML,HTM text/html; charset=Shift_JIS
net_wwwtype txt,TXT text/plain; charset=Shift_JIS
net_wwwtype css text/css
net_wwwtype js application/javascript
net_wwwtype gif,GIF image/gif
net_wwwtype jpg,jpeg,JPG,JPEG image/jpeg
net_wwwtype png,PNG image/png
net_wwwtype ico image/x-icon
net_wwwtype lzh,LZH,zip,ZIP,gz,tgz application/octet-stream
"""

# Command words, by command code (the names are the host's own). A word is
# compared without regard to ASCII case; an empty line would end a list, so
# the file has none.
COMMANDS = [
    ("exit", "exit bye logout logoff off g"),
    ("help", "help h ?"),
    ("what", "what policy"),
    ("readit", "readit r"),
    ("writeit", "writeit w write"),
    ("binmail", "binmail"),
    ("postmail", "postmail"),
    ("readmail", "readmail rm"),
    ("listit", "listit l ls list dir"),
    ("change", "change cd go j"),
    ("add", "add"),
    ("quit", "quit q up"),
    ("killit", "killit k kill del"),
    ("profileit", "profileit prof profile"),
    ("mailit", "mailit mail m"),
    ("fastread", "fastread fr"),
    ("read", "read new"),
    ("down", "down"),
    ("summary", "summary sum"),
    ("handle", "handle"),
    ("passwd", "passwd password"),
    ("contime", "contime ct"),
    ("time", "time date"),
    ("check", "check"),
    ("ver", "ver version"),
    ("log", "log"),
    ("reset", "reset"),
    ("find", "find f search"),
    ("su", "su"),
    ("edit", "edit ed"),
    ("files", "files"),
    ("topic", "topic t"),
    ("mem", "mem"),
    ("move", "move"),
    ("shut", "shut"),
    ("type", "type cat"),
    ("pushd", "pushd"),
    ("popd", "popd"),
    ("echo", "echo"),
    ("batch", "batch"),
    ("who", "who"),
    ("memo", "memo"),
    ("seqset", "seqset"),
    ("signature", "signature sign"),
    ("shutdown", "shutdown"),
    ("open", "open o"),
    ("call", "call page"),
    ("answer", "answer ans"),
    ("voice", "voice chat"),
]


def _command_def():
    out = [
        "# command.def: コマンドの名前",
        "# 「@コマンド」の行に続けて、そのコマンドを呼ぶ語を１行に一つずつ書きます。",
        "# 大文字と小文字は区別しません。空行はその一覧の終わりになるので書かないでください。",
    ]
    for name, words in COMMANDS:
        out.append("@" + name)
        out.extend(words.split())
    return "\n".join(out) + "\n"


ALIAS_DEF = """\
# alias.def: 短縮コマンド
# 「名前 置き換える内容」を１行に一つずつ書きます。
# %1～%9 は名前に続けて書いた語、%i は ID、%h はハンドルになります。
# % を含まない内容には、後ろに %1～%9 が付け足されます。
top cd /
home cd /
pwd cd
inbox readmail
send mailit
whois profileit
"""

COUNTRY_DEF = """\
# country.def: 国と住所の書き方
# コード "住所の書き方" 名前
# 書き方の %z は郵便番号、%s（%k）は都道府県・州、%a は住所の２行、%n は氏名です。
# 最初の行の国が、このホストのある国になります。
JP "〒%z\\n%s%a\\n%n" Japan, 日本
US "%n\\n%a\\n%s %z" United States of America, アメリカ合衆国
CA "%n\\n%a\\n%s %z" Canada, カナダ
GB "%n\\n%a\\n%z" United Kingdom, イギリス
IE "%n\\n%a\\n%z" Ireland, アイルランド
AU "%n\\n%a\\n%s %z" Australia, オーストラリア
NZ "%n\\n%a\\n%z" New Zealand, ニュージーランド
KR "%z\\n%s%a\\n%n" Korea, 大韓民国
CN "%z\\n%s%a\\n%n" China, 中華人民共和国
TW "%z\\n%s%a\\n%n" Taiwan, 台湾
HK "%n\\n%a" Hong Kong, 香港
SG "%n\\n%a\\n%z" Singapore, シンガポール
TH "%n\\n%a\\n%s %z" Thailand, タイ
PH "%n\\n%a\\n%z %s" Philippines, フィリピン
MY "%n\\n%a\\n%z %s" Malaysia, マレーシア
ID "%n\\n%a\\n%s %z" Indonesia, インドネシア
VN "%n\\n%a\\n%s" Viet Nam, ベトナム
IN "%n\\n%a\\n%s %z" India, インド
DE "%n\\n%a\\n%z" Germany, ドイツ
FR "%n\\n%a\\n%z" France, フランス
IT "%n\\n%a\\n%z %s" Italy, イタリア
ES "%n\\n%a\\n%z %s" Spain, スペイン
NL "%n\\n%a\\n%z" Netherlands, オランダ
BE "%n\\n%a\\n%z" Belgium, ベルギー
CH "%n\\n%a\\n%z" Switzerland, スイス
AT "%n\\n%a\\n%z" Austria, オーストリア
SE "%n\\n%a\\n%z" Sweden, スウェーデン
NO "%n\\n%a\\n%z" Norway, ノルウェー
DK "%n\\n%a\\n%z" Denmark, デンマーク
FI "%n\\n%a\\n%z" Finland, フィンランド
RU "%n\\n%a\\n%s %z" Russian Federation, ロシア
BR "%n\\n%a\\n%s %z" Brazil, ブラジル
MX "%n\\n%a\\n%z %s" Mexico, メキシコ
"""

DEF_FILES = {
    "system.def": SYSTEM_DEF,
    "modem.def": MODEM_DEF,
    "velk.def": VELK_DEF,
    "uucp.def": UUCP_DEF,
    "pop.def": POP_DEF,
    "net.def": NET_DEF,
    "command.def": _command_def(),
    "alias.def": ALIAS_DEF,
    "country.def": COUNTRY_DEF,
}

# -- message files shown at login and logout (msgdir) --------------------------

LOGIN = """\

============================================================
           KAVO-BBS へようこそ
============================================================
 会員の方は ID とパスワードを入力してください。
 はじめての方は guest でログインして、様子をご覧ください。

"""

WELCOME = """\

ようこそ KAVO-BBS へ。
 help でコマンドの説明、bye でログアウトします。
 read で新しい記事をまとめて読めます。

"""

BEGIN = """\

── はじめての方へ ──
 エリアの名前か番号を入力すると、そのエリアへ移ります。
 l で今いるエリアの一覧、q で一つ上のエリアへ戻ります。
 掲示板では r で読み、w で書きます。mail でメールを読み書きします。
 わからないときは help または ? と入力してください。

"""

LOGOUT = """\

ご利用ありがとうございました。またのお越しをお待ちしております。

"""

DEADMAIL = """\
（この文章は、回線が切れたときに書きかけだったものです）
"""

# -- help files (helpdir); "help <topic>" shows the file named by the topic --

HELP_INDEX = """\
── コマンドの一覧 ──
 エリアの移動
   エリア名, 番号   そのエリアへ移る      cd パス   エリアを移動する
   q                一つ上へ戻る          l         一覧を表示する
   what             エリアの説明
 読む・書く
   r [範囲]         読む                  w         書く
   f                探す                  k 番号    削除する
   read             新しい記事をまとめて読む
   open             ノートボードを開く    down      新しいファイルを見る
   topic            トピックを読む
 メールと連絡
   mail [宛先]      メールを読む・書く    check ID  送ったメールを確認する
   who              接続中の人            call ID   呼び出す
   answer           呼び出しに答える      chat      チャット
 自分の設定
   handle           ハンドルを変える      passwd    パスワードを変える
   signature        署名を書く            memo      メモを付ける
   prof             プロフィール
 その他
   time             日時                  contime   接続時間
   ver              バージョン            bye       ログアウト
 詳しくは help コマンド名（例: help read）と入力してください。
"""

HELP_TOPICS = {
    "read": """\
read [エリア]
  新しい記事のある掲示板を順に読みます。エリアを指定するとその掲示板だけを
  読みます。読む一覧から外した掲示板は読みません。
  読んでいる間は ? でキーの説明を表示します。
""",
    "readit": """\
r [範囲]
  今いるエリアを読みます。範囲は 10、5-20、20-5 のように指定します。
""",
    "write": """\
w
  今いるエリアに書き込みます。題名を入力したあとエディタで本文を書き、
  . だけの行で入力を終えて w で書き込みます。
""",
    "list": """\
l [範囲]
  今いるエリアの一覧を表示します。ディレクトリではエリアの一覧、
  掲示板では記事の一覧になります。
""",
    "find": """\
f [範囲]
  題名や投稿者で記事を探します。
""",
    "mail": """\
mail [宛先]
  宛先を指定するとメールを書きます。指定しないと届いたメールを読みます。
  宛先にはユーザーID、グループ名、user@host 形式のアドレスが使えます。
""",
    "open": """\
open [-f|-s|-i|-l|-x] [ボード名,ボード名...]
  ノートボードを開きます。
   -f  読む一覧にあるボードをすべて開く（ボード名は書きません）
   -s  未読のノートを順に読む      -i  目次から読む
   -l  未読のノートだけを目次に出す -x  未読があれば読み、なければ目次
  ボード名には * や ? も使えます。
""",
    "call": """\
call ID [メッセージ]
  ログインしている人を呼び出します。相手は answer（チャット中は /!、
  エディタでは !）で答えます。待っている間は Ctrl-C で中止できます。
""",
    "answer": """\
answer [返事]
  呼び出しに答えます。返事を書くとその文を相手に送ります。
""",
    "who": """\
who
  今接続している人の一覧を表示します。
""",
    "chat": """\
chat [ルーム番号]
  チャットのロビーに入ります。ルーム番号を指定するとそのルームを
  ノックします。ロビーでは ?、ルームでは /? でコマンドの説明を表示します。
""",
    "topic": """\
topic [範囲]
  トピック（１行の書き込み）を読みます。
""",
    "signatur": """\
signature
  署名を書きます。書いた署名は記事やメールの最後に付けられます。
""",
    "passwd": """\
passwd
  パスワードを変えます。今のパスワードと新しいパスワードを入力します。
""",
    "handle": """\
handle
  ハンドル名を変えます。
""",
    "memo": """\
memo [文]
  who の一覧に表示されるメモを付けます。
""",
    "change": """\
cd パス
  エリアを移動します。パスはエリア名や番号を / でつないで書きます。
  / で始めると一番上から、.. は一つ上のエリアです。
""",
    "quit": """\
q
  一つ上のエリアへ戻ります。
""",
    "what": """\
what
  今いるエリアの説明を表示します。
""",
    "killit": """\
k 番号
  自分の書いた記事を削除します。
""",
    "time": """\
time
  今の日時を表示します。
""",
    "contime": """\
contime
  これまでの接続時間の合計と、今回の接続時間を表示します。
""",
    "ver": """\
ver
  このホストのバージョンを表示します。
""",
    "exit": """\
bye
  ログアウトします。
""",
    "down": """\
down [エリア]
  新しいファイルのあるプールを順に見ます。エリアを指定するとそのプールだけを
  見ます。見ている間は ? でキーの説明を表示します。
""",
    "check": """\
check ID
  その人に送ったメールを確認します。
""",
    "prof": """\
prof [ID]
  その人のプロフィールを表示します。ID を省くと、誰のものかを尋ねます。
""",
}

# The words of the help list that name the same command as a topic above
# ("help r" shows what "help readit" shows).
HELP_ALIASES = {
    "r": "readit", "w": "write", "l": "list", "f": "find", "k": "killit",
    "cd": "change", "q": "quit", "bye": "exit",
}

INDEX_HTML = """\
<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="Shift_JIS">
<title>KAVO-BBS</title>
<link rel="stylesheet" href="/kavo.css">
</head>
<body>
<h1>KAVO-BBS</h1>
<p>KAVO-BBS へようこそ。</p>
<ul>
<li><a href="/login.html">ログインして掲示板に入る</a></li>
<li><a href="/bbs/">掲示板に入る（ブラウザーの認証画面で）</a></li>
<li>telnet でも接続できます（127.0.0.1 ポート 2323）。</li>
</ul>
</body>
</html>
"""

# The information pages (system area "info"): the menu and its pages.
INFO_SELECT = """\
お知らせの目次
  1  この掲示板について
  2  入会のしかた
番号を入れると、そのページを表示します（q で終わり）。
"""

INFO_PAGES = {
    1: """\
この掲示板について

どなたでも guest でログインして、ボードを読むことができます。
書き込みやメールには入会が必要です。
""",
    2: """\
入会のしかた

ログインしてから「system」「signup」と進み、「w」で申し込みます。
ブラウザーからは、ログイン後のエリア一覧から入会申し込みを開きます。
""",
}

# The sign-up area: the text shown before the form and the site's extra
# questions.
SIGNUP_TEXT = """\
入会の申し込み

ID・ハンドル・パスワードと、連絡先を入力してください。
入力した内容はシステム管理者だけが読みます。
"""

INFOTAG_DEF = """\
# infotag.def: 申し込みで追加する質問（１行に一つ、# で始まる行は注釈）
この掲示板を知ったきっかけ:
"""

TEXT_FILES = {
    "msg/LOGIN.TXT": LOGIN,
    "msg/WELCOME.TXT": WELCOME,
    "msg/BEGIN.TXT": BEGIN,
    "msg/LOGOUT.TXT": LOGOUT,
    "msg/DEADMAIL.TXT": DEADMAIL,
    "help/help.TXT": HELP_INDEX,
    "www/index.html": INDEX_HTML,
    "info/select.txt": INFO_SELECT,
    "signup/signup.TXT": SIGNUP_TEXT,
    "signup/infotag.def": INFOTAG_DEF,
}
TEXT_FILES.update({f"info/{n}.txt": text for n, text in INFO_PAGES.items()})
TEXT_FILES.update({f"help/{name}.TXT": text for name, text in HELP_TOPICS.items()})
TEXT_FILES.update({f"help/{word}.TXT": HELP_TOPICS[name] for word, name in HELP_ALIASES.items()})

# Directories the host needs at start-up, kept in the repository by an empty
# file (errors.txt is the error log itself).
EMPTY_FILES = [
    "errors/errors.txt",
    "temp/.keep",
    "cmdlog/.keep",
    "velklog/.keep",
    "poolcopy/.keep",
    "voice/.keep",
    "uucp/.keep",
]
