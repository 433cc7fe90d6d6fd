// The web view of an mnotes board: positions ("$", numbers past the end, the
// goto form's "note/response"), the next new item with nothing new, the
// edit form that deletes nothing and its post that refuses a stale form,
// the web delete rules, and the default site's templates run with the
// mnotes tags without a directive error.
#include "messages/mnotes/mnotes_web.h"

#include "areas/tree/session_services.h"
#include "areas/web/web_requests.h"
#include "areas/web/www_tags.h"
#include "core/web/http_request.h"
#include "core/web/http_server.h"
#include "core/web/web_page.h"
#include "core/web/web_session.h"
#include "messages/board/board_web.h"
#include "messages/mnotes/mnotes_writer.h"
#include "tests/messages/frame/page_golden.h"
#include "tests/messages/mnotes/mnotes_fixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace kavo::test {
namespace {

// Runs the mnotes web tags against a real board with no server: SetUp installs the web hooks,
// builds a GET connection by hand and swaps the message texts for short bracketed markers, so a
// test can compare a tag's whole output. A test fills the board, usually through thread(), then
// passes a tag name and an argument such as ",r,1.2" (a command letter and a position) to tag() or
// page(). The hooks and net_def are globals that outlive the test, so they are saved before the
// install calls and put back in TearDown.
class MnotesWeb : public MnotesTest {
protected:
    void SetUp() override
    {
        MnotesTest::SetUp();
        saved_net_ = net_def;
        // This snapshot has to come before the two install calls; taken after them it would hold
        // the installed handlers, and put_back would restore nothing.
        saved_hooks_ = Hooks{};
        install_web_sessions();
        install_web();
        net_def.net_wwwbin = "bbs";
        net_def.net_wwwname = "KAVO";
        net_def.net_wwwroot = std::string(KAVO_SOURCE_DIR) + "/site/www/";
        link_default(links);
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
        // link() repeats this string in the anchors it expects, so the two must change together.
        conn.session_string = "&session=7&r=AB";
        // The posted form is read from this file. Tests overwrite it with spit before a command
        // that takes form input.
        conn.bodyfile = (dir_ / "body.tmp").string();
        task().kind = LINE_WWW;
        task().web_session = 7;
        task().user.lines = 20;
        for (const auto& [key, text] : std::vector<std::pair<const char*, const char*>>{
                 {"failed", "[failed]\n"},        {"denied", "[denied]\n"},   {"writesuccess", "[written]\n"},
                 {"cantdel", "[cantdel]\n"},      {"delete", "[delete]\n"},   {"mn_notyours", "[mn_notyours]\n"},
                 {"bd_notyours", "[bd_notyours]\n"}, {"editor_nomsg", "[nomsg]\n"},
                 {"mn_header", "[res %d|%s|%s|%d|%d|%s|%s|%d|%s|%s|%s]\n"},
                 {"bn_header", "[note %d|%s|%s|%s|%s|%s|%d|%s|%s|%s]\n"},
             })
            messages[static_cast<std::size_t>(message_index(key))] = text;
    }
    void TearDown() override
    {
        saved_hooks_.put_back();
        net_def = saved_net_;
        MnotesTest::TearDown();
    }

    // What install_web changes, put back afterwards.
    struct Hooks {
        // The default initializers read the globals when a Hooks is constructed, which makes
        // Hooks{} a snapshot. A hook added here needs its line in put_back too, or it leaks into
        // later tests.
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

    int tag(const char* name, const char* arg) { return mn_www(&conn, &board(), name, arg); }
    // The first out() discards what earlier calls printed, so the result is this tag's output
    // alone. Tags starting with "?" answer through their return value and go through tag()
    // instead, because page() expects 0.
    std::string page(const char* name, const char* arg)
    {
        out();
        EXPECT_EQ(tag(name, arg), 0) << name << " " << arg;
        return out();
    }
    std::string link(std::string_view verb) const
    {
        return "<A HREF=\"/bbs/board/general?cmd=" + std::string(verb) + "&session=7&r=AB\">";
    }
    // Note 1 with three responses (the third by serial 7).
    void thread()
    {
        post("topic", "\nnote text\n");
        respond(1, "\nfirst\n");
        respond(1, "\nsecond\n");
        TASK& t = task();
        // The third response gets another author than the caller who remains afterwards (serial
        // 3). The edit and delete tests depend on this difference.
        t.user.serial = 7;
        respond(1, "\nthird by hana\n");
        t.user.serial = 3;
    }

    WWWCONN conn;
    NetDef saved_net_;
    Hooks saved_hooks_;
};

TEST_F(MnotesWeb, PositionsAndTheGotoForm)
{
    thread();
    EXPECT_EQ(tag("?ISMNOTES", nullptr), 1);
    EXPECT_NE(page("MESSAGE", ",r,1.$").find("third by hana"), std::string::npos);
    EXPECT_EQ(page("A_RETURN", ",r,1.99"), link("read,r,1.3"));
    // Only the note number is pulled back: 77 becomes 1, the one note there is, and response 1 is
    // kept because it exists.
    EXPECT_EQ(page("A_RETURN", ",r,77.1"), link("read,r,1.1")); // past the end: the last note
    EXPECT_EQ(page("A_NEXT", ",r,1.2"), link("read,r,1.3"));
    // With a single note there is nothing after response 3, so the link leads to the index instead
    // of another item.
    EXPECT_EQ(page("A_NEXT", ",r,1.3"), link("read,i,$"));
    EXPECT_EQ(page("A_PREVIOUS", ",r,1.0"), link("read,i,1"));
    EXPECT_EQ(page("MESSAGE", ",r,1"), "[failed]\n"); // no response part

    // The form value is URL-encoded: %2F decodes to a slash, giving "1/2", note 1 response 2.
    spit(conn.bodyfile, "goto=1%2F2");
    EXPECT_NE(page("MESSAGE", ",g,i").find("\nsecond\n"), std::string::npos);
    // A bare number depends on where the form was sent from. The argument ",g,1" names note 1, so
    // 3 means 1.3 and not note 3.
    spit(conn.bodyfile, "goto=3");
    EXPECT_EQ(page("A_RETURN", ",g,1"), link("read,r,1.3")); // on a note: a response
    // %3D decodes to "=", which holds no number; from the index it leads to note 1 itself, written
    // as response 0.
    spit(conn.bodyfile, "goto=%3D");
    EXPECT_EQ(page("A_RETURN", ",g,i"), link("read,r,1.0"));
}

TEST_F(MnotesWeb, NextNewWithNothingNewIsTheLastIndexPage)
{
    thread();
    bd_set_mark(&board(), board().last_write + 10);
    // The two offsets differ on purpose: the mark starts at +10 and must end at +5, which shows
    // that it was set from web_area_time and not simply left alone.
    task().web_area_time = board().last_write + 5;
    EXPECT_EQ(tag("?ISINDEX", ",n,1.3"), 1);
    EXPECT_EQ(tag("?ISNEW", ",n,1.3"), 0);
    EXPECT_EQ(bd_mark(&board()), board().last_write + 5);
    // Something new: the first new response.
    bd_set_mark(&board(), 0);
    EXPECT_EQ(page("A_RETURN", ",n,1.0"), link("read,r,1.1"));
}

TEST_F(MnotesWeb, EditFormKeepsTheItemAndItsPostRefusesAStaleForm)
{
    thread();
    // Only the author of the last response may edit it (here serial 7).
    EXPECT_EQ(page("MESSAGE", ",e,1.3"), "[cantdel]\n");
    // From here on the caller is the author of response 3, so the same request yields a form.
    task().user.serial = 7;
    const std::string form = page("FORM_WRITE", ",e,1.3");
    const std::string area = page("MESSAGE", ",e,1.3");
    EXPECT_NE(area.find("third by hana"), std::string::npos);
    // Asking for the form must leave the response in place; the count would fall to 2 if it were
    // taken out for editing.
    EXPECT_EQ(mn_res_count(read(1)), 3);
    std::smatch m;
    // The stamp is cut out of the form because the later post has to send the same value back.
    // ASSERT is used since m[1] has no content without a match.
    ASSERT_TRUE(std::regex_search(form, m, std::regex("NAME=\"stamp\" VALUE=\"([0-9]+)\"")));
    EXPECT_NE(form.find("cmd=post,u,1.3"), std::string::npos);

    // A stamp of 1 differs from the one in the form, so the post is refused and nothing is
    // written.
    spit(conn.bodyfile, "stamp=1&text=stale%0D%0A");
    EXPECT_EQ(page("MESSAGE", ",u,1.3"), "[failed]\n");
    // The body decodes to "<edited>" and a line end. It is stored as typed and escaped only when
    // shown, hence the &lt; and &gt; in the next form.
    spit(conn.bodyfile, "stamp=" + m[1].str() + "&text=%3Cedited%3E%0D%0A");
    EXPECT_EQ(page("MESSAGE", ",u,1.3"), "[written]\n");
    // The edit replaces response 3 instead of appending a fourth.
    EXPECT_EQ(mn_res_count(read(1)), 3);
    EXPECT_NE(page("MESSAGE", ",e,1.3").find("&lt;edited&gt;"), std::string::npos);
}

TEST_F(MnotesWeb, WebDeletesFollowTheTerminalRules)
{
    thread();
    EXPECT_EQ(page("MESSAGE", ",d,1.3"), "[mn_notyours]\n"); // not his
    EXPECT_EQ(page("MESSAGE", ",d,1.2"), "[mn_notyours]\n"); // not the last
    EXPECT_EQ(page("MESSAGE", ",d,1.0"), "[cantdel]\n");     // the note has responses
    sigop_on();
    EXPECT_EQ(page("MESSAGE", ",d,1.0"), "[cantdel]\n"); // for a sigop too
    // Response 2 has to go before response 3. In the other order it would be the last one by then
    // and would no longer test the marking of an earlier response, which leaves the count at 3.
    EXPECT_EQ(page("MESSAGE", ",d,1.2"), "[delete]\n");  // an earlier one is only marked
    EXPECT_EQ(mn_res_count(read(1)), 3);
    EXPECT_EQ(page("MESSAGE", ",d,1.3"), "[delete]\n"); // the last is cut off
    EXPECT_EQ(mn_res_count(read(1)), 2);
}

TEST_F(MnotesWeb, SiteTemplatesRunWithoutDirectiveErrors)
{
    thread();
    // www_sendhtml is given no area, so the board is made the task's current one first.
    task().cur_area = &board();
    const std::pair<int, const char*> pages[] = {
        {PAGE_READ, ",i,$"},  {PAGE_READ, ",r,1.2"}, {PAGE_READ, ",a,1"},  {PAGE_READ, ",s,1.0"},
        {PAGE_READ, ",n,1.0"}, {PAGE_WRITE, ",b"},    {PAGE_WRITE, ",w,1.0"}, {PAGE_WRITE, ",f,1.2"},
        {PAGE_WRITE, ",e,1.2"}, {PAGE_POST, ",p,1.0"}, {PAGE_CD, ""},
    };
    for (const auto& [type, arg] : pages) {
        output();
        EXPECT_EQ(www_sendhtml(&conn, type, arg), 0) << arg;
        const std::string html = output();
        // The closing tag shows that the template was sent through to its end and did not stop
        // halfway.
        EXPECT_NE(html.find("</html>"), std::string::npos) << arg;
    }
    // Checked once after the loop, so an entry logged by any of the pages fails the test.
    EXPECT_EQ(slurp("errors/errors.txt"), "");
}

TEST_F(MnotesWeb, PagesAreTheRecordedOnes)
{
    // 30 notes (7, 8 and 21 deleted), note 2 with responses; 20 lines a page.
    for (int i = 1; i <= 30; ++i)
        post("note " + std::to_string(i), "\ntext of note " + std::to_string(i) + "\n<b>\n");
    respond(2, "\nfirst answer\n");
    respond(2, "\nsecond & last\n");
    sigop_on();
    // Notes 7 and 8 are neighbours, so stepping on from 6 or back from 9 has to cross a gap of
    // two. The responses are added before this, while the note numbers are still untouched.
    for (int32_t n : {7, 8, 21}) {
        INDEX note = read(n);
        ASSERT_EQ(mn_delete_note(&board(), n, note), 0);
    }
    sysop(false);
    bd_set_mark(&board(), 0);
    // Besides ordinary pages the cases take in both ends of the index, a number past the last note
    // (99) and a deleted note (7).
    const std::vector<PageCase> cases = {
        {"MESSAGE", ",i,$"},      {"MESSAGE", ",i,1"},      {"MESSAGE", ",i,6"},     {"A_PREVIOUS", ",i,25"},
        {"A_NEXT", ",i,1"},       {"A_NEXT", ",i,6"},       {"A_PREVIOUS", ",i,3"},  {"?ISNEW", ",i,1"},
        {"MESSAGE", ",r,2.0"},    {"MESSAGE", ",r,2.2"},    {"A_NEXT", ",r,6.0"},    {"A_PREVIOUS", ",r,9.0"},
        {"A_NEXT", ",r,2.2"},     {"MESSAGE", ",s,2.0"},    {"MESSAGE", ",a,1"},     {"A_RETURN", ",n,2.2"},
        {"MESSAGE", ",f,2.1"},    {"F_TITLE", ",e,3.0"},    {"MESSAGE", ",r,99.0"},  {"MESSAGE", ",r,7.0"},
    };
    // The return code is put before the text, so a tag that prints nothing still leaves a result
    // in the golden file, such as "1:".
    const std::string pages = golden_pages(cases, [this](const char* name, const char* arg) {
        conn.index_reads = IndexReads{}; // each tag a request of its own
        out();
        const int rc = tag(name, arg);
        return std::to_string(rc) + ":" + out();
    });
    expect_golden("mnotes/mnotes_pages_golden.txt", pages);
}

} // namespace
} // namespace kavo::test
