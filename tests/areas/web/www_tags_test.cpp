// The default page tags: the list of an area's children with its labels,
// links and parent link, the failed-login condition read once, the password
// and memo forms, caller text escaped, and the tags that answer unknown.
#include "areas/web/www_tags.h"

#include "areas/users/password.h"
#include "areas/users/user_file.h"
#include "core/web/http_request.h"
#include "core/web/http_server.h"
#include "tests/areas/area_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

// Calls page tags through www_bbs_command on a connection built in memory and compares the HTML
// they print. The tests use two results besides WWW_UNKNOWN: 0 for a tag that is done or a
// condition that is false, and 1 for a condition that is true. Form data takes another path:
// post() writes the body to a file, sets the method to POST and lets the MESSAGE tag process it.
// Six areas with different flags and a fixed session string make the expected links exact.
class WwwTags : public AreaTest {
protected:
    void SetUp() override
    {
        AreaTest::SetUp();
        saved_net_ = net_def;
        net_def.net_wwwbin = "bbs";
        net_def.net_wwwname = "KAVO<&>";
        link_default(links);
        // The flags give the last column of a list row: write shows rw, read ro and list do. A
        // hidden area gets no row at all.
        const std::pair<const char*, int16_t> dir_setup[] = {
            {"root", FLAG_WRITE}, {"board", FLAG_WRITE}, {"pool", FLAG_READ},
            {"system", FLAG_LIST}, {"game", FLAG_HIDDEN}, {"empty", FLAG_READ},
        };
        for (int i = 0; i < 6; ++i) {
            BDATA& d = dirs[static_cast<std::size_t>(i)];
            d.empty = 0;
            d.kind = AREA_DIR;
            d.node = static_cast<uint8_t>(i);
            field_set(d.name, dir_setup[i].first);
            field_set(d.title, std::string("T") + dir_setup[i].first);
            d.flag.fill(dir_setup[i].second);
        }
        // The remaining areas and all boards are marked empty so that the lists hold just the six
        // set up here.
        for (int i = 6; i < dir_count; ++i)
            dirs[static_cast<std::size_t>(i)].empty = 1;
        for (int i = 0; i < board_count; ++i) {
            boards[static_cast<std::size_t>(i)].empty = 1;
            boards[static_cast<std::size_t>(i)].node = static_cast<uint8_t>(node_first_board + i);
        }
        // Texts are looked up by key and replaced, so the expected pages do not depend on a
        // message file.
        messages[static_cast<std::size_t>(message_index("listquit"))] = "[quit]\n";
        for (const char* key : {"denied", "incorrect", "pwlong", "updatesuccess", "notchange"})
            messages[static_cast<std::size_t>(message_index(key))] = std::string("[") + key + "]";
        conn.in_session = 1;
        // The + and / in the session string show that links carry it as it is, without encoding.
        conn.session_string = "&session=5&r=xY+/z";
        conn.bodyfile = (dir_ / "body.tmp").string();
        TASK& t = task();
        // The session and the user record share serial 4, the one that user_get asks for later.
        t.login_serial = t.user.serial = 4;
        field_set(t.user.id, "taro");
        sysop(false);
    }
    void TearDown() override
    {
        // The fixture's own change is undone before the base class takes down the rest.
        net_def = saved_net_;
        AreaTest::TearDown();
    }
    int call(const char* tag, BDATA* area = nullptr)
    {
        // Without an area the tag runs for the root, dirs[0].
        return www_bbs_command(&conn, area ? area : &dirs[0], tag, "");
    }
    std::string value(const char* tag, BDATA* area = nullptr)
    {
        // Drains what an earlier call printed, so the result is the text of this tag alone.
        output();
        // A tag expected to be unknown or a true condition must go through call() instead, since
        // anything but 0 fails here.
        EXPECT_EQ(call(tag, area), 0) << tag;
        std::string s = output();
        std::string r;
        // CRs are dropped so that the expected texts can use plain \n.
        for (char c : s)
            if (c != '\r')
                r.push_back(c);
        return r;
    }
    std::string post(std::string_view body)
    {
        // The method stays POST for later calls until a test sets it back.
        conn.method = HTTP_POST;
        spit(conn.bodyfile, body);
        return value("MESSAGE");
    }

    WWWCONN conn;
    NetDef saved_net_;
};

TEST_F(WwwTags, ListShowsTheChildrenTheCallerMaySeeWithTheirLinks)
{
    const std::string root = value("LIST");
    const std::string s = "&session=5&r=xY+/z";
    // "game" is hidden and takes no number either, so "empty" is row 4 although it is the fifth
    // area below the root.
    EXPECT_EQ(root, "<A HREF=\"/bbs/board?cmd=cd" + s + "\">[234| |1|board|Tboard|rw]\n</A>" +
                        "<A HREF=\"/bbs/pool?cmd=cd" + s + "\">[234| |2|pool|Tpool|ro]\n</A>" +
                        "<A HREF=\"/bbs/system?cmd=cd" + s + "\">[234| |3|system|Tsystem|do]\n</A>" +
                        "<A HREF=\"/bbs/empty?cmd=read,i,$" + s + "\">[234| |4|empty|Tempty|ro]\n</A>");
    // Below the root the parent link follows.
    EXPECT_EQ(value("LIST", &dirs[1]), "<A HREF=\"/bbs/?cmd=cd" + s + "\">[quit]\n</A>");
    // The standard links of an area.
    EXPECT_EQ(value("A_PARENT", &dirs[1]), "<A HREF=\"/bbs/?cmd=cd" + s + "\">");
    EXPECT_EQ(value("A_PARENT"), "<A HREF=\"/bbs/?cmd=cd" + s + "\">"); // the root links to itself
    EXPECT_EQ(value("A_PARENTUPDATE", &dirs[5]), "<A HREF=\"/bbs/?cmd=cdu" + s + "\">");
    EXPECT_EQ(value("A_RETURN", &dirs[5]), "<A HREF=\"/bbs/empty?cmd=cd" + s + "\">");
    // Logging out belongs to no area, so its link has no slash after /bbs, and it replaces the
    // whole window.
    EXPECT_EQ(value("A_LOGOUT"), "<A HREF=\"/bbs?cmd=logout" + s + "\" TARGET=\"_top\">");
    EXPECT_EQ(value("SESSIONID"), s);
}

TEST_F(WwwTags, NamesAndCallerTextAreEscaped)
{
    field_set(task().user.handle, "<b>\"x\"&");
    // The & must not be escaped after the other characters, or &lt; would turn into &amp;lt;.
    EXPECT_EQ(value("HANDLE"), "&lt;b&gt;&quot;x&quot;&amp;");
    EXPECT_EQ(value("BBSNAME"), "KAVO&lt;&amp;&gt;");
    field_set(dirs[5].title, "<script>");
    // The title is escaped when it goes into the row, while the tags of the link around it stay
    // HTML.
    EXPECT_NE(value("LIST").find("|empty|&lt;script&gt;|ro]"), std::string::npos);
    field_set(task().memo, "a\"><i>");
    EXPECT_EQ(value("F_MEMO"),
              "<INPUT TYPE=\"TEXT\" NAME=\"memo\" SIZE=\"39\" MAXLENGTH=\"39\" VALUE=\"a&quot;&gt;&lt;i&gt;\">");
    // The routed path of the request goes into the form's action encoded.
    conn.path = "/board?cmd=cd\"><script>";
    // The quote and brackets in the path become %22, %3E and %3C and cannot close the attribute;
    // the session string is added afterwards, unencoded.
    EXPECT_EQ(value("FORM_MEMO"),
              "<FORM METHOD=POST ACTION=\"/bbs/board?cmd=cd%22%3E%3Cscript%3E&session=5&r=xY+/z\">");
}

TEST_F(WwwTags, FailedLoginConditionIsTrueOnce)
{
    task().user.pwfail_count = 2;
    // Reading the condition sets the count back to 0, so a page can test it just once. The second
    // spelling shows that case does not matter in tag names.
    EXPECT_EQ(call("?FAILLOGIN"), 1);
    EXPECT_EQ(call("?failLogin"), 0);
    EXPECT_EQ(task().user.pwfail_count, 0);
}

TEST_F(WwwTags, PasswordFormChecksTheOldPasswordAndTheNewOnes)
{
    USER& u = task().user;
    // The password is set before the record is encoded, so the file starts with "secret" too.
    ASSERT_EQ(password_set(u, "secret"), 0);
    // The caller's record in user.dat: a new password is stored at once.
    u.level = 1;
    u.version = user_version;
    fs::create_directory("user");
    {
        std::array<uint8_t, user_size> rec{};
        user_encode(u, rec);
        spit("user/user.dat", std::string_view(reinterpret_cast<const char*>(rec.data()), rec.size()));
    }
    ASSERT_EQ(user_load("user"), 0);
    struct Case {
        const char* body;
        const char* shown;
        const char* password_after;
    };
    // The cases run in order on one record, and the last one alone changes the password. All three
    // fields must be present, and the new password must be long enough and the same twice.
    const Case cases[] = {
        {"oldpassword=wrong&newpassword1=abcd&newpassword2=abcd", "[incorrect]", "secret"},
        {"oldpassword=secret&newpassword1=ab&newpassword2=ab", "[pwlong]", "secret"},
        {"oldpassword=secret&newpassword1=abcd&newpassword2=abce", "[notchange]", "secret"},
        {"oldpassword=secret&newpassword1=abcd", "", "secret"}, // a field missing: nothing
        {"oldpassword=secret&newpassword1=abcd&newpassword2=abcd", "[updatesuccess]", "abcd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(post(c.body), c.shown) << c.body;
        // The password is checked as well as the message, so a refusal that still changed it would
        // fail.
        EXPECT_EQ(password_check(u, c.password_after), 1) << c.body;
    }
    // A guest may not change it; a GET changes nothing.
    task().login_level = 0;
    u.level = 0;
    // The old password is right here, so being a guest is what refuses the change.
    EXPECT_EQ(post("oldpassword=abcd&newpassword1=wxyz&newpassword2=wxyz"), "[denied]");
    // The body file of the last post is still there; the method alone keeps the form from being
    // processed.
    conn.method = HTTP_GET;
    EXPECT_EQ(value("MESSAGE"), "");
    USER stored{};
    task().user.serial = 0; // read the file, not the session's copy
    ASSERT_EQ(user_get(4, &stored), 0);
    EXPECT_EQ(password_check(stored, "abcd"), 1);
    // The loaded user tables are global and would still know user 4 in the next test.
    user_tables_reset();
}

TEST_F(WwwTags, MemoIsCutTo39ColumnsWithoutSplittingACharacter)
{
    // 19 ASCII letters, then double-byte characters (%82%A0 each).
    std::string body = "memo=abcdefghijklmnopqrs";
    for (int i = 0; i < 12; ++i)
        body += "%82%A0";
    // The posted memo has 19 + 12 x 2 = 43 columns. The limit of 39 leaves 20 after the letters,
    // room for ten of the twelve pairs. Nothing is printed when a memo is stored.
    EXPECT_EQ(post(body), "");
    std::string want = "abcdefghijklmnopqrs"; // 19 columns, then ten characters of two
    for (int i = 0; i < 10; ++i)
        want += "\x82\xA0";
    EXPECT_EQ(field_view(task().memo), want);
}

TEST_F(WwwTags, TagsThatAnswerUnknown)
{
    EXPECT_EQ(call("NO_SUCH"), WWW_UNKNOWN);
    EXPECT_EQ(call("#HAVEMAIL"), WWW_UNKNOWN);
    EXPECT_EQ(call("SHUTDOWN"), WWW_UNKNOWN); // no shutdown under way
    // The condition is known and false, which is 0, while the plain tag answers unknown in the
    // same state.
    EXPECT_EQ(call("?SHUTDOWN"), 0);
    EXPECT_EQ(call("NOP"), 0);
    // Without a session only the first three answer.
    conn.in_session = 0;
    EXPECT_EQ(call("ID"), WWW_UNKNOWN);
    // Without a session a condition is unknown too, not false.
    EXPECT_EQ(call("?GUEST"), WWW_UNKNOWN);
    EXPECT_EQ(value("BBSNAME"), "KAVO&lt;&amp;&gt;");
    // A null tag name is answered like an unknown one.
    EXPECT_EQ(www_bbs_command(&conn, &dirs[0], nullptr, nullptr), WWW_UNKNOWN);
}

TEST(WwwUrl, EncodingKeepsPathCharactersAndDecodingUndoesIt)
{
    EXPECT_EQ(www_url_encode("/board/general?cmd=read,i,$"), "/board/general?cmd=read,i,$");
    // The & is encoded, so the separators between parameters must be added after encoding, not
    // passed through it.
    EXPECT_EQ(www_url_encode("a b\"<>&\x82\xA0"), "a%20b%22%3C%3E%26%82%A0");
    // Hex digits in lower case are accepted, and a % without two hex digits after it stays as it
    // stands.
    EXPECT_EQ(www_url_decode("a%20b%22%3c%82%A0%zz%4"), "a b\"<\x82\xA0%zz%4");
}

} // namespace
} // namespace kavo::test
