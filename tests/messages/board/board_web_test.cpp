// The web view of a plain board: the index page with its paging and deleted
// articles, the article page and where out-of-range numbers lead, the
// follow-up form, posting (empty text, caller text kept as text), missing
// parameters, and the default site's board and directory templates run
// through the template engine without a directive error.
#include "messages/board/board_web.h"

#include "areas/tree/session_services.h"
#include "areas/web/web_requests.h"
#include "areas/web/www_tags.h"
#include "core/web/http_request.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"
#include "core/web/web_session.h"
#include "tests/messages/board/board_fixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace kavo::test {
namespace {

// A board fixture with a ready web connection. Tests call single template tags through tag() and
// page(), or render whole site pages, and compare the HTML sent out.
class BoardWeb : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        saved_net_ = net_def;
        // A new Hooks object reads the global hooks as they are now, so this has to come before
        // the install calls below.
        saved_hooks_ = Hooks{};
        install_web_sessions();
        install_web();
        net_def.net_wwwbin = "bbs";
        net_def.net_wwwname = "KAVO";
        net_def.net_wwwroot = std::string(KAVO_SOURCE_DIR) + "/site/www/";
        link_default(links);
        // The first five directory records become a small default tree, with nodes 0 to 4 and
        // serials 1 to 5, each open for writing.
        for (int i = 0; i < 5; ++i) {
            BDATA& d = dirs[static_cast<std::size_t>(i)];
            d.empty = 0;
            d.kind = AREA_DIR;
            d.node = static_cast<uint8_t>(i);
            d.serial = static_cast<int16_t>(i + 1);
            field_set(d.name, dir_default_names[static_cast<std::size_t>(i)]);
            d.flag.fill(FLAG_WRITE);
        }
        board().node = node_first_board;
        conn.in_session = 1;
        conn.method = HTTP_GET;
        // Links carry this string unchanged, so link() below repeats it letter for letter. A
        // change here needs the same change there.
        conn.session_string = "&session=7&r=AB+/9";
        conn.bodyfile = (dir_ / "body.tmp").string();
        task().kind = LINE_WWW;
        task().web_session = 7;
        // The page size of the index; the numbers in the paging test are worked out from 20.
        task().user.lines = 20;
        // Short marked texts replace the messages, so the tests can compare whole answers without
        // depending on real wording. The %s places let them see which values were filled in.
        for (const auto& [key, text] : std::vector<std::pair<const char*, const char*>>{
                 {"failed", "[failed]\n"},
                 {"denied", "[denied]\n"},
                 {"editor_nomsg", "[nomsg]\n"},
                 {"writesuccess", "[written]\n"},
                 {"follow_header", "[follow %s|%s|%s|%s]\n"},
                 {"nonew", "[nonew %s]\n"},
             })
            messages[static_cast<std::size_t>(message_index(key))] = text;
    }
    void TearDown() override
    {
        // Hooks and settings are put back before the base fixture is taken down, so later tests in
        // the same process find them as they were.
        saved_hooks_.put_back();
        net_def = saved_net_;
        BoardTest::TearDown();
    }

    // What install_web changes, put back afterwards.
    struct Hooks {
        // The initialisers copy each global when an object is made, which turns Hooks{} into a
        // snapshot. A hook newly set by the install calls needs a line here and in put_back, or it
        // stays set for later tests.
        decltype(www_bbs_request) bbs = www_bbs_request;
        decltype(www_home_url) home = www_home_url;
        decltype(www_watchdog) watchdog = www_watchdog;
        decltype(www_area_info) info = www_area_info;
        WwwHandler deflt = www_default_handler;
        WwwHandler plain = www_plain_board_handler;
        WebSessionHooks web = web_session_hooks;
        SessionServices services = session_services;
        void put_back()
        {
            www_bbs_request = bbs;
            www_home_url = home;
            www_watchdog = watchdog;
            www_area_info = info;
            www_default_handler = deflt;
            www_plain_board_handler = plain;
            web_session_hooks = web;
            session_services = services;
        }
    };

    // Each tag stands for a request of its own: no records kept from the last.
    int tag(const char* name, const char* arg)
    {
        conn.index_reads = IndexReads{};
        return bd_www(&conn, &board(), name, arg);
    }
    std::string page(const char* name, const char* arg)
    {
        // Drops earlier output, so the returned text belongs to this one tag.
        out();
        EXPECT_EQ(tag(name, arg), 0) << name << " " << arg;
        return out();
    }
    void form_body(std::string_view body) { spit(conn.bodyfile, body); }
    void post_articles(int n)
    {
        // On an empty board the loop count equals the article number, so "title 3" is article 3.
        for (int i = 1; i <= n; ++i)
            post("title " + std::to_string(i), "\nline of " + std::to_string(i) + "\n");
    }
    void delete_article(int32_t n)
    {
        INDEX r = read(n);
        // The mark is written straight into the index record, without bd_delete, so start and end
        // of the board stay as they were.
        r.deleted = 1;
        ASSERT_EQ(idx_write(&board(), r), 0);
    }
    static std::vector<std::string> read_links(const std::string& html)
    {
        std::vector<std::string> out;
        // Matches article links only, as index links say read,i. The & after the digits makes sure
        // the whole number is taken.
        std::regex rx("cmd=read,r,([0-9]+)&");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), rx); it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1]);
        return out;
    }
    std::string link(std::string_view verb) const
    {
        return "<A HREF=\"/bbs/board/general?cmd=" + std::string(verb) + "&session=7&r=AB+/9\">";
    }

    WWWCONN conn;
    NetDef saved_net_;
    Hooks saved_hooks_;
};

TEST_F(BoardWeb, IndexPagesListLinesArticlesPassingOverDeletedOnes)
{
    post_articles(25);
    delete_article(5);
    delete_article(7);

    const std::string from1 = page("MESSAGE", ",i,1");
    const auto listed = read_links(from1);
    // Deleted articles do not use up lines: 1 to 22 without 5 and 7 makes a full page of 20.
    ASSERT_EQ(listed.size(), 20u);
    EXPECT_EQ(listed.front(), "1");
    EXPECT_EQ(listed.back(), "22");
    EXPECT_EQ(from1.find("read,r,5&"), std::string::npos);
    EXPECT_EQ(from1.find("read,r,7&"), std::string::npos);
    // Articles 23 to 25 are still to come, so the end mark must not appear yet.
    EXPECT_EQ(from1.find("** End **"), std::string::npos);
    EXPECT_NE(from1.find("title 3\n</A>"), std::string::npos);

    // From the end: 25 - 20 + 1 = 6 on, then the end mark.
    const std::string tail = page("MESSAGE", ",i,$");
    const auto last_page = read_links(tail);
    // The range 6 to 25 has 20 numbers, less the deleted 7. The start is counted by number and not
    // by visible articles, so this page is one line short.
    ASSERT_EQ(last_page.size(), 19u);
    EXPECT_EQ(last_page.front(), "6");
    EXPECT_NE(tail.find("** End **\n"), std::string::npos);

    EXPECT_EQ(tag("?ISINDEX", ",i,$"), 1);
    // A page back from 10 would be below 1, so the link is held at the first article.
    EXPECT_EQ(page("A_PREVIOUS", ",i,10"), link("read,i,1"));
    EXPECT_EQ(page("A_PREVIOUS", ",i,25"), link("read,i,1")); // at the end: twice a page back, at least first
    EXPECT_EQ(page("A_PREVIOUS", ",i,1"), "<A>"); // no target, but A_END still closes an anchor
    EXPECT_EQ(page("A_NEXT", ",i,1"), link("read,i,7"));     // 21 + 18 > 25: last - lines + 2
    EXPECT_EQ(page("A_NEXT", ",i,25"), "<A>");
    EXPECT_EQ(page("A_WRITE", ",i,3"), link("write,w,0"));
    // A follow-up needs an article to answer, so the index page offers no link at all, not even an
    // empty anchor.
    EXPECT_EQ(page("A_FOLLOW", ",i,3"), "");
}

TEST_F(BoardWeb, ArticleNumbersOutsideTheRangeLeadToTheEnd)
{
    post_articles(3);
    struct Case {
        const char* arg;
        int index;          // ?ISINDEX
        const char* retn;   // A_RETURN of an article page, or the index link
    };
    // Zero, i and $ lead to the index page, while a number beyond the end is taken down to the
    // last article, 3. A null link marks the index cases, for which A_RETURN is not checked.
    const Case cases[] = {
        {",r,2", 0, "read,r,2"}, {",r,0", 1, nullptr},    {",r,i", 1, nullptr},
        {",r,$", 1, nullptr},    {",r,99999", 0, "read,r,3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tag("?ISINDEX", c.arg), c.index) << c.arg;
        if (c.retn) {
            EXPECT_EQ(page("A_RETURN", c.arg), link(c.retn)) << c.arg;
        }
    }
    const std::string art = page("MESSAGE", ",r,99999");
    EXPECT_NE(art.find("title 3"), std::string::npos);
    EXPECT_NE(art.find("line of 3"), std::string::npos);
    // Stepping off either end leads back to the index, at the first article or at the end, and not
    // to a number that does not exist.
    EXPECT_EQ(page("A_PREVIOUS", ",r,1"), link("read,i,1"));
    EXPECT_EQ(page("A_NEXT", ",r,3"), link("read,i,$"));
    EXPECT_EQ(page("A_NEXT", ",r,2"), link("read,r,3"));

    // A deleted article is only for sigops.
    delete_article(2);
    // The answer is the same failure text as for a bad request, so the page does not show the
    // caller any of the deleted text.
    EXPECT_EQ(page("MESSAGE", ",r,2"), "[failed]\n");
    sigop_on();
    EXPECT_NE(page("MESSAGE", ",r,2").find("line of 2"), std::string::npos);
}

TEST_F(BoardWeb, GotoFormPicksTheArticleAlsoFromTheIndexPage)
{
    post_articles(4);
    conn.method = HTTP_POST;
    // The form values arrive encoded: %3D is = for the first article and %24 is $ for the last.
    // The number 999 is taken down to 4.
    const std::pair<const char*, const char*> cases[] = {
        {"goto=%3D", "read,r,1"}, {"goto=%24", "read,r,4"}, {"goto=*", "read,r,4"},
        {"goto=2", "read,r,2"},   {"goto=999", "read,r,4"},
    };
    for (const auto& [body, want] : cases) {
        form_body(body);
        EXPECT_EQ(tag("?ISINDEX", ",g,0"), 0) << body;
        // The return link names the article that was picked, which makes the choice visible
        // without reading the page.
        EXPECT_EQ(page("A_RETURN", ",g,0"), link(want)) << body;
    }
    form_body("goto=i");
    EXPECT_EQ(tag("?ISINDEX", ",g,3"), 1);
    // A word that is neither a number nor a known sign fails, as does a form without the goto
    // field; the 3 in the argument is not used instead.
    form_body("goto=x");
    EXPECT_EQ(page("MESSAGE", ",g,3"), "[failed]\n");
    form_body("other=1");
    EXPECT_EQ(page("MESSAGE", ",g,3"), "[failed]\n");
}

TEST_F(BoardWeb, NextNewPastTheEndMarksTheBoardAndShowsTheIndex)
{
    post_articles(3);
    // A value unlike the old mark 1, so the checks can tell whether the mark was moved.
    task().web_area_time = 1234;
    bd_set_mark(&board(), 1);
    // After 2 comes article 3, so an article page is shown and the mark stays 1. After 3 there is
    // nothing, so the index is shown and the mark takes the time in web_area_time.
    EXPECT_EQ(tag("?ISINDEX", ",n,2"), 0);
    EXPECT_EQ(bd_mark(&board()), 1u);
    EXPECT_EQ(tag("?ISINDEX", ",n,3"), 1);
    EXPECT_EQ(bd_mark(&board()), 1234u);
}

TEST_F(BoardWeb, FollowUpFormQuotesEveryLineAndOffersTheReplyTitle)
{
    post("<b>hi</b>", "\nfirst & line\n<script>x</script>\n", 9, "hana");
    const std::string form = page("MESSAGE", ",f,1");
    // Searching backwards from position 0 can match only at the start, so the form must begin with
    // the text area.
    EXPECT_EQ(form.rfind("<TEXTAREA NAME=\"text\" ROWS=20 COLS=80>", 0), 0u) << form;
    EXPECT_NE(form.find("|hana|"), std::string::npos);
    // The stored text starts with an empty line, which is quoted too and gives the lone &gt; in
    // front. Markup in the quoted text must be escaped, or a </TEXTAREA> in an article would close
    // the field early.
    EXPECT_NE(form.find("&gt;\n&gt;first &amp; line\n&gt;&lt;script&gt;x&lt;/script&gt;\n</TEXTAREA>"),
              std::string::npos)
        << form;
    EXPECT_EQ(page("F_TITLE", ",f,1"),
              "<INPUT TYPE=\"TEXT\" NAME=\"title\" SIZE=\"63\" MAXLENGTH=\"63\" VALUE=\"Re:&lt;b&gt;hi&lt;/b&gt;\">");
    // The 1 in the action carries the number of the answered article on to the post.
    EXPECT_EQ(page("FORM_WRITE", ",f,1"),
              "<FORM METHOD=POST ACTION=\"/bbs/board/general?cmd=post,p,1&session=7&r=AB+/9\">");
}

TEST_F(BoardWeb, PostStoresTheArticleAndShowsCallerTextAsText)
{
    conn.method = HTTP_POST;
    // The text decodes to line ends and two spaces only, which counts as no message, so end stays
    // 0.
    form_body("title=t&text=%0D%0A++%0D%0A");
    EXPECT_EQ(page("MESSAGE", ",p,0"), "[nomsg]\n");
    EXPECT_EQ(board().end, 0);

    // A missing title field is a broken request and fails; it is not treated as an empty title.
    form_body("text=x");
    EXPECT_EQ(page("MESSAGE", ",p,0"), "[failed]\n"); // no title field
    EXPECT_EQ(board().end, 0);

    form_body("title=%3Cscript%3Ealert(1)%3C%2Fscript%3E&text=hello+%3Cb%3Eworld%3C%2Fb%3E%0D%0Asecond");
    EXPECT_EQ(page("MESSAGE", ",p,0"), "[written]\n");
    ASSERT_EQ(board().end, 1);
    // The title is stored as typed. Escaping is left to the page that shows it, checked further
    // down, so other readers of the board get the plain text.
    EXPECT_EQ(field_view(read(1).title), "<script>alert(1)</script>");
    // Stored as a terminal post is: an empty first line before the text.
    EXPECT_EQ(text_of(1), "\nhello <b>world</b>\nsecond\n");

    // Back to GET, since the article is now read rather than posted.
    conn.method = HTTP_GET;
    const std::string shown = page("MESSAGE", ",r,1");
    EXPECT_EQ(shown.find("<script>"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("<b>"), std::string::npos) << shown;
    EXPECT_NE(shown.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << shown;
    EXPECT_NE(shown.find("hello &lt;b&gt;world&lt;/b&gt;"), std::string::npos) << shown;

    // Without the write right nothing is stored.
    board().flag.fill(FLAG_READ);
    // The form body of the successful post is still in place, so the missing write right is all
    // that stops this one.
    conn.method = HTTP_POST;
    EXPECT_EQ(page("MESSAGE", ",p,0"), "[denied]\n");
    EXPECT_EQ(board().end, 1);
}

TEST_F(BoardWeb, ModesWithoutTheirParameterAnswerFailed)
{
    post_articles(1);
    EXPECT_EQ(page("MESSAGE", ",r"), "[failed]\n");
    // An argument too long to be a number, with a letter at its end, must fail as a whole and not
    // be cut to something usable.
    EXPECT_EQ(page("MESSAGE", ",i,"
                              "1234567890123456789012345678901234567890123456789012345678901234567890123456789X"),
              "[failed]\n");
    EXPECT_EQ(page("A_NEXT", ",r"), "");
    // A null argument has to be accepted, as this tag is called without one.
    EXPECT_EQ(tag("?ISMNOTES", nullptr), 0);
    // Tags the view does not know go to the default handler.
    EXPECT_EQ(page("A_END", ",r"), "</A>");
    // The default handler's answer for an unknown tag has to come back unchanged through the
    // board's own handler.
    EXPECT_EQ(tag("NO_SUCH_TAG", ",r,1"), WWW_UNKNOWN);
}

TEST_F(BoardWeb, SiteTemplatesRunWithoutDirectiveErrors)
{
    post_articles(3);
    // The area is not an argument of www_sendhtml, so the current area of the task has to be set
    // before the pages are sent.
    task().cur_area = &board();
    const std::pair<int, const char*> board_pages[] = {
        {PAGE_READ, ",i,$"}, {PAGE_READ, ",r,2"}, {PAGE_READ, ",a,1"}, {PAGE_READ, ",n,3"},
        {PAGE_WRITE, ",w,0"}, {PAGE_WRITE, ",f,2"}, {PAGE_POST, ",p,0"}, {PAGE_CD, ""},
    };
    for (const auto& [type, arg] : board_pages) {
        output();
        EXPECT_EQ(www_sendhtml(&conn, type, arg), 0) << arg;
        const std::string html = output();
        // The closing tag shows that the template ran to its end and did not stop halfway.
        EXPECT_NE(html.find("</html>"), std::string::npos) << arg;
    }
    // The same engine now runs for a directory, including the login and logout pages, which the
    // board list above does not have.
    task().cur_area = &dirs[DIR_ROOT];
    for (int type : {PAGE_LOGIN, PAGE_LOGOUT, PAGE_CD, PAGE_READ}) {
        output();
        EXPECT_EQ(www_sendhtml(&conn, type, ""), 0) << type;
        const std::string html = output();
        EXPECT_NE(html.find("</html>"), std::string::npos) << type;
    }
    // The log is not cleared between pages, so this one check covers every template run above.
    EXPECT_EQ(slurp("errors/errors.txt"), "");
}

} // namespace
} // namespace kavo::test
