// Pages of web sessions: template lookup by page type and area (with the
// shared "__" template), the page header, handler calls with the verb's
// argument, includes, directive errors in the error log, escaped output.
#include "core/web/web_page.h"

#include "areas/tree/area_record.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/files/error.h"
#include "core/text/fixed_str.h"
#include "core/web/http_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kavo;
namespace fs = std::filesystem;

namespace {

// Holds status line, headers and body together, and keeps growing from one send to the next, so a
// test that sends twice clears it in between.
std::string page;                 // what the line was given
std::vector<std::string> handled; // "tag|arg" of every handler call

int capture_putc(int c)
{
    page.push_back(static_cast<char>(c));
    return 0;
}

// Records the call before looking at the tag, so tags it does not know are listed too. The result
// steers the template: 0 for NAME means done, 0 for ?GUEST makes the condition false, and -1 makes
// the engine report that there is no such command.
int view_handler(WWWCONN*, BDATA*, const char* tag, const char* arg)
{
    handled.push_back(std::string(tag) + "|" + arg);
    std::string_view t(tag);
    if (t == "NAME") {
        // Holds every kind of character that needs escaping, so a body with &lt;, &amp; and &quot;
        // proves that html_puts escaped it.
        html_puts("<Board & \"5\">");
        return 0;
    }
    if (t == "?GUEST")
        return 0;
    return -1;
}

// Together these choose the template name: kind 1 gives the letter B and serial 5 the digits 05,
// as in B05READ.HTM. Tests change them to move to another area, and SetUp puts them back.
int fake_kind = 1;
int fake_serial = 5;
// Ignores the area it is given, so area_ can stay a default record.
bool describe(BDATA*, WwwAreaInfo& info)
{
    info.kind = fake_kind;
    info.serial = fake_serial;
    info.handler = view_handler;
    return true;
}

class WebPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so it needs a string of its own that can be
        // changed.
        std::string templ = (fs::temp_directory_path() / "kavo_page_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        old_cwd_ = fs::current_path();
        // The error log and the paths given to put() are relative, so the test must run inside its
        // own directory; the old one is remembered first for TearDown.
        fs::current_path(dir_);
        fs::create_directories("errors");
        fs::create_directories("www/bbs/sub");
        saved_net_ = net_def;
        net_def.net_wwwroot = dir_ + "/www/";
        net_def.net_wwwbin = "bbs";
        line_ = std::make_unique<TASK>();
        line_->kind = LINE_WWW;
        line_->web_session = 77;
        line_->in_use = 1;
        field_set(line_->tty, "ttyW00");
        // Output of the current line ends up in page instead of going to a connection.
        line_->drv_ops.putc = capture_putc;
        line_->cur_area = &area_;
        saved_task_ = cur_task;
        cur_task = line_.get();
        www_area_info = describe;
        fake_kind = 1;
        fake_serial = 5;
        page.clear();
        handled.clear();
    }
    void TearDown() override
    {
        cur_task = saved_task_;
        www_area_info = nullptr;
        net_def = saved_net_;
        // Steps out of the temporary directory before it is removed, so the process is not left in
        // one that no longer exists.
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    static void put(const std::string& path, std::string_view text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Takes what follows the first blank line, which ends the headers; without one the result is
    // empty.
    static std::string body()
    {
        auto at = page.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : page.substr(at + 4);
    }
    // A log that was never created reads as an empty string, the same as one with no entries.
    std::string errors_text() const
    {
        std::ifstream in(dir_ + "/errors/errors.txt", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
    fs::path old_cwd_;
    NetDef saved_net_;
    BDATA area_;
    std::unique_ptr<TASK> line_;
    TASK* saved_task_ = nullptr;
};

} // namespace

// Kinds 0 to 4 give the letters D, B, P, S and G, followed by the serial in two digits and the
// page's suffix, which PAGE_CD lacks. An unknown kind or page type gives an empty name.
TEST(WebPageNames, TemplateNames)
{
    EXPECT_EQ(www_template_name(PAGE_LOGIN, 1, 5, false, ""), "LOGIN.HTM");
    EXPECT_EQ(www_template_name(PAGE_LOGOUT, 1, 5, false, ""), "LOGOUT.HTM");
    EXPECT_EQ(www_template_name(PAGE_READ, 1, 5, false, ""), "B05READ.HTM");
    EXPECT_EQ(www_template_name(PAGE_READ, 1, 5, true, ""), "B__READ.HTM");
    EXPECT_EQ(www_template_name(PAGE_CD, 0, 12, false, ""), "D12.HTM");
    EXPECT_EQ(www_template_name(PAGE_WRITE, 2, 0, false, ""), "P00WRITE.HTM");
    EXPECT_EQ(www_template_name(PAGE_POST, 3, 7, false, ""), "S07POST.HTM");
    EXPECT_EQ(www_template_name(PAGE_CD, 4, 99, false, ""), "G99.HTM");
    // A serial of 100 does not fit two digits, so the shared name is used even though it was not
    // asked for.
    EXPECT_EQ(www_template_name(PAGE_CD, 1, 100, false, ""), "B__.HTM");
    EXPECT_EQ(www_template_name(PAGE_FILE, 0, 0, false, "/sub/x.htm"), "sub/x.htm");
    EXPECT_EQ(www_template_name(PAGE_CD, 5, 1, false, ""), "");
    EXPECT_EQ(www_template_name(7, 1, 1, false, ""), "");
}

TEST_F(WebPage, AreaTemplateWithFallback)
{
    // Only the shared template exists here, so the lookup for B05READ.HTM has to fall back to it.
    put("www/bbs/B__READ.HTM", "<h1><!--#bbs NAME --></h1>\n<!--#if ?GUEST -->guest<!--#else -->member<!--#endif -->\n");
    WWWCONN conn;
    EXPECT_EQ(www_sendhtml(&conn, PAGE_READ, ",i,3"), 0);
    // The 45 characters are 17 of status line, 25 of content type and the first 3 of the date
    // header, stopping before its changing value.
    EXPECT_EQ(page.substr(0, 45), "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nDat");
    EXPECT_NE(page.find("\r\nReferrer-Policy: no-referrer\r\n\r\n"), std::string::npos);
    EXPECT_EQ(body(), "<h1>&lt;Board &amp; &quot;5&quot;&gt;</h1>\nmember\n");
    EXPECT_EQ(handled, (std::vector<std::string>{"NAME|,i,3", "?GUEST|,i,3"}));

    // The area's own template wins when it exists.
    put("www/bbs/B05READ.HTM", "own");
    page.clear();
    EXPECT_EQ(www_sendhtml(&conn, PAGE_READ, ""), 0);
    EXPECT_EQ(body(), "own");
}

TEST_F(WebPage, LoginPageAndIncludes)
{
    put("www/bbs/LOGIN.HTM", "[<!--#include HEAD -->]<!--#bbs NAME -->");
    put("www/bbs/HEAD.HTM", "head text");
    WWWCONN conn;
    EXPECT_EQ(www_sendhtml(&conn, PAGE_LOGIN, "ignored"), 0);
    EXPECT_NE(body().find("head text"), std::string::npos) << body();
    EXPECT_EQ(handled, std::vector<std::string>{"NAME|"}); // no argument on the login page
}

TEST_F(WebPage, PlainFilesByRequestPath)
{
    put("www/bbs/sub/info.htm", "info <!--#bbs NAME -->");
    put("www/secret.htm", "outside the templates");
    WWWCONN conn;
    // For PAGE_FILE the name comes from the request path, not from the area.
    conn.path = "/sub/info.htm";
    EXPECT_EQ(www_sendhtml(&conn, PAGE_FILE, ""), 0);
    EXPECT_EQ(body(), "info &lt;Board &amp; &quot;5&quot;&gt;");

    // Outside the templates, hidden, a directory or not there: not found,
    // and nothing for the error log (the caller chose the name).
    put("www/bbs/.htpasswd", "hidden-content");
    fs::create_directories("www/bbs/.git");
    put("www/bbs/.git/config", "hidden-content");
    // The secret and hidden files do exist, so their 404 comes from refusing the path and not from
    // a failed open. Both paths with dots lead to www/secret.htm.
    for (const char* bad : {"/../secret.htm", "/sub\\info.htm", "/sub/../../secret.htm", "/.htpasswd",
                            "/.git/config", "/sub", "/missing.htm"}) {
        page.clear();
        conn.path = bad;
        EXPECT_EQ(www_sendhtml(&conn, PAGE_FILE, ""), 1) << bad;
        EXPECT_EQ(page.substr(0, 22), "HTTP/1.0 404 Not Found") << bad;
        // Matches the text of both hidden files, while "outside" below matches that of secret.htm.
        EXPECT_EQ(page.find("-content"), std::string::npos) << bad;
        EXPECT_EQ(page.find("outside"), std::string::npos) << bad;
    }
    EXPECT_EQ(errors_text(), "");
}

TEST_F(WebPage, AMissingSiteTemplateIsReportedOnce)
{
    // Any caller may ask for the page again and again: one line in the log.
    WWWCONN conn;
    for (int i = 0; i < 3; ++i) {
        page.clear();
        EXPECT_EQ(www_sendhtml(&conn, PAGE_WRITE, ""), 1);
        EXPECT_EQ(page.substr(0, 22), "HTTP/1.0 404 Not Found");
    }
    const std::string log = errors_text();
    const auto first = log.find("B__WRITE.HTM");
    ASSERT_NE(first, std::string::npos) << log;
    // Searching again from just past the first hit finds a second entry if there is one.
    EXPECT_EQ(log.find("B__WRITE.HTM", first + 1), std::string::npos) << log;
}

TEST_F(WebPage, FailuresAreReported)
{
    WWWCONN conn;
    EXPECT_EQ(www_sendhtml(&conn, PAGE_CD, ""), 1);
    // The log is not emptied between the steps of this test, so each step looks for a text of its
    // own.
    EXPECT_NE(errors_text().find("B__.HTM"), std::string::npos);

    fake_kind = 7;
    EXPECT_EQ(www_sendhtml(&conn, PAGE_CD, ""), 1);
    EXPECT_NE(errors_text().find("www_sendhtml type"), std::string::npos);
    // The area kind is still the unknown 7 here, yet the bad page type is reported as well.
    EXPECT_EQ(www_sendhtml(&conn, 9, ""), 1);
    EXPECT_NE(errors_text().find("www_sendhtml command"), std::string::npos);

    fake_kind = 0;
    fake_serial = 3;
    // The unknown directive stands on the second line, which gives the (2) in the log entry. It
    // adds nothing to the page, and the send still counts as a success.
    put("www/bbs/D03.HTM", "a\n<!--#bbs MISSING -->b\n");
    page.clear();
    EXPECT_EQ(www_sendhtml(&conn, PAGE_CD, ""), 0);
    EXPECT_EQ(body(), "a\nb\n");
    EXPECT_NE(errors_text().find("D03.HTM(2): no such BBS command 'MISSING'"), std::string::npos) << errors_text();
}
