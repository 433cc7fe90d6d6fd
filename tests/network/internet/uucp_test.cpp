// The UUCP side of Internet mail: reading execute files, the rmail delivery
// out of the spool, the host list of the UUCP area and the poll's due test.
#include "tests/areas/area_fixture.h"

#include "core/base/time_format.h"
#include "network/internet/inet_receive.h"
#include "network/internet/uucp_area.h"
#include "network/internet/uucp_job.h"
#include "network/internet/uucp_names.h"
#include "network/internet/uucp_poll.h"

#include <gtest/gtest.h>

#include <map>

namespace kavo {
namespace {

using namespace kavo::test;

// ---- execute files ----

TEST(UucpJob, ReadsCommandLines)
{
    // The data column is compared for illegal jobs too, so those rows give what was already read
    // when the parser stopped: "F D.x" before a bad C line leaves "D.x", while a C line that comes
    // first leaves it empty.
    struct Case {
        const char* text;
        UucpJob::Kind kind;
        const char* data;
        std::vector<std::string> to;
        const char* bad_line;
    };
    // Order matters inside a job: the F line has to come before the C line. In the last row the
    // blank line between the two is itself the illegal line, so bad_line is empty there because
    // last_line is.
    const Case cases[] = {
        {"U news gate\r\n# comment\r\nF D.gateB0001\r\nI D.gateB0001\r\nC rmail taro hanako@kavo.example.jp\r\n",
         UucpJob::Rmail, "D.gateB0001", {"taro", "hanako@kavo.example.jp"}, ""},
        {"F D.x\nC RMAIL\ttaro  \n", UucpJob::Rmail, "D.x", {"taro"}, ""},
        {"U news gate\nZ\n", UucpJob::Nothing, "", {}, ""},
        {"C rmail taro\nF D.x\n", UucpJob::Illegal, "", {}, "C rmail taro"},         // no data file yet
        {"F D.x\nC uux taro\n", UucpJob::Illegal, "D.x", {}, "C uux taro"},          // not rmail
        {"F D.x\nC rmail\n", UucpJob::Illegal, "D.x", {}, "C rmail"},                // nobody to deliver to
        {"FD.x\nC rmail taro\n", UucpJob::Illegal, "", {}, "FD.x"},                  // two-letter command
        {"F D.x\nC rmail -oi taro\n", UucpJob::Illegal, "D.x", {}, "C rmail -oi taro"},
        {"F D.x\nC rmail a@b@c\n", UucpJob::Illegal, "D.x", {}, "C rmail a@b@c"},
        {"F D.x\nQ what\n", UucpJob::Illegal, "D.x", {}, "Q what"},
        {"F\nC rmail taro\n", UucpJob::Illegal, "", {}, "F"},
        {"F D.x\n\nC rmail taro\n", UucpJob::Illegal, "D.x", {}, ""},
    };
    for (const Case& c : cases) {
        const UucpJob job = uucp_parse_job(c.text);
        EXPECT_EQ(job.kind, c.kind) << c.text;
        EXPECT_EQ(job.data_name, c.data) << c.text;
        EXPECT_EQ(job.recipients, c.to) << c.text;
        // Only an illegal job has its last_line compared; in the other rows bad_line is just a
        // filler.
        if (c.kind == UucpJob::Illegal) {
            EXPECT_EQ(job.last_line, c.bad_line) << c.text;
        }
    }
    // N and M lines neither end nor spoil a job; they are collected in the order read, so D.x and
    // taro around them still count. A Z line, in the table above, ends in Nothing instead.
    const UucpJob noisy = uucp_parse_job("N\nF D.x\nM\nC rmail taro\n");
    EXPECT_EQ(noisy.ignored, (std::vector<std::string>{"N", "M"}));
    EXPECT_EQ(uucp_parse_job("F D.x\nC rmail " + std::string(50, 'a') + "\n").kind, UucpJob::Illegal);
    // One overlong recipient makes the whole job illegal, even next to taro, who would pass alone.
    EXPECT_EQ(uucp_parse_job("F D.x\nC rmail taro " + std::string(600, 'b') + "\n").kind, UucpJob::Illegal);
}

TEST(UucpJob, RecipientsMustBePlainMailboxes)
{
    // Wraps the address in the smallest complete job, so the F line and the command are known to
    // be good and the kind depends on the recipient alone.
    auto recipient_ok = [](std::string_view to) {
        return uucp_parse_job("F D.x\nC rmail " + std::string(to) + "\n").kind == UucpJob::Rmail;
    };
    for (std::string_view good : {"taro", "taro@kavo.example.jp", "gate!host!user", "a@b"})
        EXPECT_TRUE(recipient_ok(good)) << good;
    for (std::string_view bad : {"-f", "a@b@c", "\x82\xa0@x", "a\x7f", "a\x01", "<a@b>", "a;b"})
        EXPECT_FALSE(recipient_ok(bad)) << bad;
    // The two sides of the length limit: 49 characters pass, 50 do not.
    EXPECT_TRUE(recipient_ok(std::string(49, 'x')));
    EXPECT_FALSE(recipient_ok(std::string(50, 'x')));
}

TEST(UucpJob, KeepsOnlyTheGivenRecipients)
{
    const std::string text = "U news gate\r\nF D.x\r\nC rmail a b c\r\n";
    const UucpJob job = uucp_parse_job(text);
    // The C line is rebuilt with b alone while the U and F lines stay. The CRLF of the input comes
    // out as a plain LF.
    EXPECT_EQ(uucp_job_with_recipients(text, job, {"b"}), "U news gate\nF D.x\nC rmail b\n");
    // The rewritten text has to parse again, because a later delivery reads it back from the spool
    // as an ordinary job.
    EXPECT_EQ(uucp_parse_job(uucp_job_with_recipients(text, job, {"b", "c"})).recipients,
              (std::vector<std::string>{"b", "c"}));
}

// ---- the spool and the area ----

class UucpTest : public AreaTest {
protected:
    // The spool, the area's directory and the server name must agree with the directories made
    // here: "uucp" is both uucp_spool and a.directory, and "gate" is uucp_mserv.
    void SetUp() override
    {
        AreaTest::SetUp();
        fs::create_directories("uucp/gate/X");
        fs::create_directories("uucp/gate/D");
        fs::create_directories("uucp/gate/C");
        uucp_def = UucpDef{};
        uucp_def.uucp_mail = 1;
        uucp_def.uucp_spool = "uucp";
        uucp_def.uucp_mserv = "gate";
        uucp_def.uucp_node = "alpha";
        // A poll is allowed at every hour. The intervals below are in minutes: 180 applies when
        // nothing waits to go out, 30 when something does.
        uucp_def.uucp_hour.fill(1);
        uucp_def.uucp_intvf = 30;
        uucp_def.uucp_intvn = 180;
        BDATA& a = sysareas[SYS_UUCP];
        a.index = SYS_UUCP;
        field_set(a.directory, "uucp");
        // The hooks are global, so the real ones are saved before they are replaced below;
        // TearDown puts them back.
        saved_delivery_ = uucp_delivery;
        saved_names_ = uucp_net_names;
        // Both containers are function statics that outlive a test, so what an earlier test left
        // has to be cleared here.
        received().clear();
        refuse().clear();
        // Stands in for the mail system. A recipient listed in refuse() gets that code back before
        // anything is recorded, so received() holds only accepted mails, each with the text of the
        // data file as it was at that moment.
        uucp_delivery.receive = [](std::string& to, const std::string& path) {
            if (const auto it = refuse().find(to); it != refuse().end())
                return it->second;
            received().emplace_back(to, slurp(path));
            return 0;
        };
        // 0 means an unknown host. This table and host_name below must stay each other's inverse:
        // beta is 7, gamma is 9.
        uucp_net_names.host_id = [](std::string_view name) -> int32_t {
            return name == "beta" ? 7 : name == "gamma" ? 9 : 0;
        };
        uucp_net_names.host_name = [](int32_t id) -> std::string { return id == 7 ? "beta" : id == 9 ? "gamma" : ""; };
        // Replaces message texts by their numbers, so the expected output can tell which message
        // was printed. Message 306 is set again after the loop because its text has to keep a %d.
        for (int n : {218, 306, 307, 311})
            messages[static_cast<std::size_t>(n)] = "[" + std::to_string(n) + "]";
        messages[306] = "[306|%d]";
    }
    void TearDown() override
    {
        uucp_delivery = saved_delivery_;
        uucp_net_names = saved_names_;
        AreaTest::TearDown();
    }

    // Static, because the receive hook captures nothing and could not reach a member of the
    // fixture.
    static std::vector<std::pair<std::string, std::string>>& received()
    {
        static std::vector<std::pair<std::string, std::string>> r;
        return r;
    }
    static std::map<std::string, int>& refuse()
    {
        static std::map<std::string, int> r;
        return r;
    }

    // Puts a job into the spool as the outside program leaves it.
    void job(const std::string& xname, const std::string& text, const std::string& dname, const std::string& mail)
    {
        // The names are mapped to their short spool names first, as the delivery looks for them
        // there. An empty dname writes no data file, which gives a job that arrived ahead of its
        // data.
        spit(*uucp_local_name("uucp", xname), text);
        if (!dname.empty())
            spit(*uucp_local_name("uucp", dname), mail);
    }
    // The log's name carries the year and the month, two digits each, so it is worked out from the
    // current date.
    std::string log_text()
    {
        return slurp(uucp_path(str_format("ulog%02d%02d.txt", this_year2(), this_month())));
    }
    // Throws when the directory does not exist. SetUp does not make uucp/gate/bad, so counting
    // files there also shows that the delivery created it.
    static std::size_t files_in(const std::string& dir)
    {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
            ++n;
        return n;
    }

    UucpDelivery saved_delivery_;
    UucpNetNames saved_names_;
};

// Two recipients share one data file, so it may be removed only after the last of them has been
// served; both must get the same text.
TEST_F(UucpTest, RmailDeliversOneDataFileToEveryRecipient)
{
    const std::string mail = "From gate!someone Thu Dec 17 10:00:00 2026 remote from gate\nSubject: hi\n\nbody\n";
    job("X.gateX0001", "U uucp gate\nF D.gateB0001\nC rmail taro hanako\n", "D.gateB0001", mail);
    uucp_deliver();
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[0], std::make_pair(std::string("taro"), mail));
    EXPECT_EQ(received()[1], std::make_pair(std::string("hanako"), mail));
    EXPECT_EQ(files_in("uucp/gate/X"), 0u);
    EXPECT_EQ(files_in("uucp/gate/D"), 0u);
    const std::string log = log_text();
    EXPECT_NE(log.find("*processing command file uucp/gate/X/"), std::string::npos) << log;
    // "-k&0qt5" is the short name that D.gateB0001 maps to for the server gate.
    EXPECT_NE(log.find(" rmail hanako < uucp/gate/D/-k&0qt5"), std::string::npos) << log;
}

TEST_F(UucpTest, MalformedJobsAreSetAsideAndTheRestDelivered)
{
    // The command is not rmail, which makes the job illegal. The second job shows that the pass
    // goes on after a bad one.
    job("X.gateX0001", "F D.gateB0001\nC sh -c rm%20-rf\n", "D.gateB0001", "evil\n");
    job("X.gateX0002", "F D.gateB0002\nC rmail jiro\n", "D.gateB0002", "good\n");
    uucp_deliver();
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].second, "good\n");
    EXPECT_EQ(files_in("uucp/gate/X"), 0u);
    // Nothing is lost: the bad job and its data wait for the sysop.
    EXPECT_EQ(files_in("uucp/gate/bad"), 2u);
    // The data file keeps its mapped name when it is moved aside.
    EXPECT_EQ(slurp("uucp/gate/bad/" + fs::path(*uucp_local_name("uucp", "D.gateB0001")).filename().string()), "evil\n");
    const std::string log = log_text();
    EXPECT_NE(log.find("!illegal command uucp/gate/X/"), std::string::npos) << log;
    EXPECT_NE(log.find(": C sh -c rm%20-rf"), std::string::npos) << log;
    EXPECT_NE(slurp("errors/errors.txt").find("illegal command"), std::string::npos);
}

TEST_F(UucpTest, FailedRecipientsWaitForTheNextPoll)
{
    // The hook returns 1 for hanako, a failure that may pass, unlike RECEIVE_REFUSED in the next
    // test.
    refuse()["hanako"] = 1;
    job("X.gateX0001", "U uucp gate\nF D.gateB0001\nC rmail taro hanako\n", "D.gateB0001", "mail\n");
    uucp_deliver();
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].first, "taro");
    const std::string x = *uucp_local_name("uucp", "X.gateX0001");
    // The job is rewritten to name only hanako. Left as it was, the next pass would deliver to
    // taro a second time. The data file has to stay for that pass too.
    EXPECT_EQ(slurp(x), "U uucp gate\nF D.gateB0001\nC rmail hanako\n");
    EXPECT_TRUE(fs::exists(*uucp_local_name("uucp", "D.gateB0001")));
    EXPECT_NE(log_text().find("!rmail to hanako failed"), std::string::npos);

    refuse().clear();
    uucp_deliver();
    // received() was not cleared, so two entries mean taro's from the first pass and hanako's from
    // this one.
    ASSERT_EQ(received().size(), 2u);
    EXPECT_EQ(received()[1], std::make_pair(std::string("hanako"), std::string("mail\n")));
    EXPECT_EQ(files_in("uucp/gate/X"), 0u);
    EXPECT_EQ(files_in("uucp/gate/D"), 0u);
}

TEST_F(UucpTest, RecipientRefusedForGoodLeavesTheJob)
{
    // One job with all three outcomes: taro is delivered, hanako is refused for good and jiro is
    // to be tried later.
    refuse()["hanako"] = RECEIVE_REFUSED;
    refuse()["jiro"] = RECEIVE_LATER;
    job("X.gateX0001", "U uucp gate\nF D.gateB0001\nC rmail taro hanako jiro\n", "D.gateB0001", "mail\n");
    uucp_deliver();
    const std::string x = *uucp_local_name("uucp", "X.gateX0001");
    const std::string d = *uucp_local_name("uucp", "D.gateB0001");
    EXPECT_EQ(slurp(x), "U uucp gate\nF D.gateB0001\nC rmail jiro\n");
    // The refused copy waits for the sysop: its job names only hanako.
    const std::string bad = "uucp/gate/bad/";
    EXPECT_EQ(slurp(bad + fs::path(x).filename().string()), "U uucp gate\nF D.gateB0001\nC rmail hanako\n");
    // The data is copied here, not moved: jiro's job still needs the file in the spool.
    EXPECT_EQ(slurp(bad + fs::path(d).filename().string()), "mail\n");
    EXPECT_NE(log_text().find("!rmail to hanako refused"), std::string::npos) << log_text();

    refuse().erase("jiro");
    // The first pass serves jiro and empties the spool; the second must change nothing.
    uucp_deliver();
    uucp_deliver();
    ASSERT_EQ(received().size(), 2u); // taro, then jiro; hanako never again
    EXPECT_EQ(received()[1].first, "jiro");
    EXPECT_EQ(files_in("uucp/gate/X"), 0u);
    EXPECT_EQ(files_in("uucp/gate/D"), 0u);
    EXPECT_EQ(files_in("uucp/gate/bad"), 2u);

    // Refused alone: the job ends at once.
    job("X.gateX0002", "F D.gateB0002\nC rmail hanako\n", "D.gateB0002", "again\n");
    uucp_deliver();
    EXPECT_EQ(files_in("uucp/gate/X"), 0u);
    EXPECT_EQ(files_in("uucp/gate/D"), 0u);
    // hanako is still in refuse(), so this job and its data join the two files already set aside:
    // 2 + 2 = 4.
    EXPECT_EQ(files_in("uucp/gate/bad"), 4u);
}

TEST_F(UucpTest, JobWhoseDataHasNotArrivedIsKept)
{
    // No data file is written. The job is not malformed, so it stays in X for a later pass and is
    // not moved to bad.
    job("X.gateX0001", "F D.gateB0009\nC rmail taro\n", "", "");
    uucp_deliver();
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(files_in("uucp/gate/X"), 1u);
}

TEST_F(UucpTest, PollRunsTheCommandAndDeliversWhatArrived)
{
    // The outside program leaves a job behind; the poll then delivers it.
    const std::string x = *uucp_local_name("uucp", "X.gateX0001");
    const std::string d = *uucp_local_name("uucp", "D.gateB0001");
    // The doubled backslashes leave \n for the shell's printf to turn into line ends. The paths
    // are quoted because mapped names can hold characters the shell would act on, such as the & in
    // "-k&0qt5".
    uucp_def.uucp_cmd = "printf 'F D.gateB0001\\nC rmail taro\\n' > '" + x + "' && echo hello > '" + d + "'";
    // Starting from 0 makes the time set by the poll visible in the check below.
    sysareas[SYS_UUCP].last_write = 0;
    uucp_poll();
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].second, "hello\n");
    EXPECT_GT(sysareas[SYS_UUCP].last_write, 0u);
    EXPECT_NE(log_text().find("-- uucp polling "), std::string::npos);
    EXPECT_NE(output().find("-- UUCP --"), std::string::npos);
}

TEST_F(UucpTest, PollDueFollowsHoursIntervalsAndSettings)
{
    const uint32_t t = 1'000'000;
    BDATA& a = sysareas[SYS_UUCP];
    // 181 minutes is one past the 180 of uucp_intvn, so the poll is due; 179 minutes is one short.
    a.last_write = t - 181 * 60;
    EXPECT_EQ(uucp_poll_due_at(t, 5), 1);
    a.last_write = t - 179 * 60;
    EXPECT_EQ(uucp_poll_due_at(t, 5), 0);
    spit("uucp/gate/C/C.gateN0001", "S D.x D.x taro - D.x 0666\n"); // outgoing work waits
    // Nothing but the waiting file has changed: the same 179 minutes are now measured against the
    // 30 of uucp_intvf.
    EXPECT_EQ(uucp_poll_due_at(t, 5), 1);
    // A closed hour wins over waiting work; hour 6 is still open, so the same state is due there.
    uucp_def.uucp_hour[5] = 0;
    EXPECT_EQ(uucp_poll_due_at(t, 5), 0);
    EXPECT_EQ(uucp_poll_due_at(t, 6), 1);
    // With uucp_intvf at 0 no poll is due, although work waits and the hour is open.
    uucp_def.uucp_intvf = 0;
    EXPECT_EQ(uucp_poll_due_at(t, 6), 0);
    // Set back above 0 so that the next answer comes from uucp_site and not from the interval.
    // Clearing the site below likewise leaves uucp_mail as the only reason for the last one.
    uucp_def.uucp_intvf = 1;
    uucp_def.uucp_site = "beta";
    EXPECT_EQ(uucp_poll_due_at(t, 6), 0);
    uucp_def.uucp_site.clear();
    uucp_def.uucp_mail = 0;
    EXPECT_EQ(uucp_poll_due_at(t, 6), 0);
}

TEST_F(UucpTest, SysopSwitchesHostsOffDeletesAndRestoresThem)
{
    BDATA& a = sysareas[SYS_UUCP];
    uucp_init(&a);
    EXPECT_TRUE(fs::exists("uucp/uucp.dat"));
    EXPECT_EQ(a.end, 0);
    sysop(true);
    EXPECT_EQ(uucp_add(&a, "beta"), 0);
    EXPECT_EQ(uucp_add(&a, "gamma"), 0);
    EXPECT_EQ(a.end, 2);
    EXPECT_EQ(a.next, 2);
    EXPECT_TRUE(uucp_host_allowed(7));
    EXPECT_FALSE(uucp_host_allowed(8));

    // Deleting takes two calls: the first only switches the host off and keeps it in the list,
    // marked with a minus; the second removes it and lowers a.end.
    EXPECT_EQ(uucp_del(&a, "beta"), 0); // switched off
    EXPECT_FALSE(uucp_host_allowed(7));
    // Drops what was printed so far, so that the next check sees the listing alone.
    output();
    uucp_list_hosts(&a, nullptr);
    EXPECT_EQ(output(), "[311]-beta\r\n gamma\r\n");

    EXPECT_EQ(uucp_del(&a, "beta"), 0); // deleted
    EXPECT_EQ(a.end, 1);
    EXPECT_FALSE(uucp_host_allowed(7));
    EXPECT_TRUE(uucp_host_allowed(9));
    EXPECT_EQ(uucp_del(&a, "beta"), 1);
    EXPECT_EQ(output(), "[218]");

    EXPECT_EQ(uucp_add(&a, "beta"), 0); // the old record comes back
    EXPECT_EQ(a.end, 2);
    // Still two records: adding beta again revived the deleted one and appended no third.
    EXPECT_EQ(fs::file_size("uucp/uucp.dat"), 2 * uucphost_size);
    EXPECT_TRUE(uucp_host_allowed(7));

    // The counts come back from the file at the next start.
    a.end = a.next = 0;
    uucp_init(&a);
    EXPECT_EQ(a.end, 2);
    EXPECT_EQ(a.next, 2);

    output();
    EXPECT_EQ(uucp_add(&a, "nowhere"), 1);
    EXPECT_EQ(uucp_add(&a, ""), 1);
    sysop(false);
    EXPECT_EQ(uucp_del(&a, "gamma"), 1);
    EXPECT_EQ(output(), "[218][111][44]");
    // The refused call has not even switched gamma off.
    EXPECT_TRUE(uucp_host_allowed(9));
}

TEST_F(UucpTest, RecordBytesAreFixed)
{
    UUCPHOST h;
    // Every byte of the number differs, so the checks show the order: lowest byte first, 0x04 at
    // offset 0 and 0x01 at offset 3. The two bytes of deleted follow the same order at offsets 6
    // and 7.
    h.host = 0x01020304;
    h.active = 1;
    h.deleted = 0x0102;
    std::array<uint8_t, uucphost_size> b{};
    uucphost_encode(h, b);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(b[6], 0x02);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_TRUE(std::all_of(b.begin() + 8, b.end(), [](uint8_t x) { return x == 0; }));
}

} // namespace
} // namespace kavo
