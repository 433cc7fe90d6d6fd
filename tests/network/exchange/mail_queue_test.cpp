// Network mail: the hand-off into a neighbour's coded spool, and the queue
// processing of a received file (delivery here, relay on, loops, damage).
#include "tests/areas/user_test_support.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "network/exchange/mail_queue.h"
#include "network/internet/mail_handoff.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_frame.h"
#include "network/mail/mail_route.h"
#include "network/mail/mailbox.h"
#include "network/velk/host_records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kavo {
namespace {

using namespace kavo::test;

// This host "home" (100) has the neighbour "b" (201), which links "c" (301).
class NetMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These globals outlive the test object, so copies are taken before the first change and
        // put back in TearDown.
        saved_velk_ = velk_def;
        saved_velk_area_ = sysareas[SYS_VELK];
        saved_mbox_ = sysareas[SYS_MBOX];
        sysareas[SYS_VELK].flag.fill(FLAG_WRITE);
        fs::create_directory("velk");
        fs::create_directory("mbox");
        field_set(sysareas[SYS_VELK].directory, "velk");
        BDATA& m = sysareas[SYS_MBOX];
        field_set(m.directory, "mbox");
        m.flag.fill(FLAG_WRITE);
        // The serials 1, 2 and 3 are also the mailbox numbers in box_text: 1 is the network
        // master, 2 alice, 3 bob.
        write_users("user/user.dat", {make_user(1, "velk", "Master", 9), make_user(2, "alice", "Alice", 5),
                                       make_user(3, "bob", "Bob", 5)});
        ASSERT_EQ(user_load("user"), 0);
        be_host(100, "home");
        // This must be the ID of a user in user.dat: looped mail and dead mail are looked for in
        // that user's box, number 1.
        velk_def.velk_master = "velk";
        velk_def.velk_logdir = "velk";
        velk_def.velk_limit.fill(0);
        velk_tables_clear();
        velk_load();
        // The links decide who can be reached from 100: b names 100 and 301, so c (301) lies
        // behind b, while d (401) names nobody and is known but has no route.
        for (VLINK v : {link(1, 201, "b", {100, 301}), link(2, 301, "c", {201}), link(3, 401, "d", {})})
            ASSERT_EQ(vlink_write(v), 0);
        // The one neighbour record points at link entry 1, which is b. Mail for b and for c
        // therefore meets in a single spool, velk/snd001.dat.
        HOST h{};
        h.serial = 1;
        h.vlink_index = 1;
        h.level = 1;
        h.version = host_version;
        std::strcpy(h.command, "127.0.0.1:2323");
        ASSERT_EQ(host_write(h), 0);
        // Sorting comes after the link and host records are written, so that it works on the
        // complete tables.
        velk_sort();
        TASK& t = *cur_task;
        ASSERT_EQ(user_get(2, &t.user), 0);
        t.login_serial = 2;
        t.login_level = 9;
        // A test that sends more than once on this task empties the path again before the next
        // mail_sendremote, so that a send starts without an earlier one's path.
        t.mail_path[0] = '\0';
    }
    void TearDown() override
    {
        velk_tables_clear();
        velk_def = saved_velk_;
        sysareas[SYS_VELK] = saved_velk_area_;
        sysareas[SYS_MBOX] = saved_mbox_;
    }
    // Only the identity changes here. Link table, host records, users and mailboxes stay as SetUp
    // made them, so both hosts share one set of files.
    static void be_host(int32_t id, const char* name)
    {
        velk_def.velk_id = id;
        velk_def.velk_name = name;
    }
    static VLINK link(int index, int32_t id, const char* name, std::initializer_list<int32_t> links)
    {
        VLINK v{};
        v.index = static_cast<int16_t>(index);
        v.host_id = id;
        std::strcpy(v.name, name);
        v.updated = v.changed = now();
        int n = 0;
        // Link slots count from 0 in the order of the list; v{} has zeroed whatever the list does
        // not fill.
        for (int32_t l : links)
            vlink_set_link(v, n++, l);
        return v;
    }
    // A mail alice writes here.
    static INDEX written(const char* title)
    {
        INDEX rec;
        // Author 2 is alice's serial in user.dat. The origin host is not set here; tests that play
        // received mail set it to 201 themselves.
        rec.author = 2;
        field_set(rec.author_id, "alice");
        field_set(rec.author_handle, "Alice");
        field_set(rec.title, title);
        rec.time = now();
        return rec;
    }
    static MailBody composed(std::string text)
    {
        MailBody b;
        b.text = std::move(text);
        return b;
    }
    // Walks a coded mail file from frame to frame, taking the start of the next one from the end
    // of the last. It serves both the outgoing spool and the frames that mail_processqueue keeps.
    std::vector<MailFrame> frames(const std::string& path)
    {
        const std::string f = slurp(path);
        std::vector<MailFrame> out;
        EXPECT_FALSE(f.empty());
        // Offset 1 steps over the single marker byte at the start of the file, the 0xFF that
        // coded_file writes too.
        std::size_t pos = 1;
        MailFrame fr;
        std::string why;
        FrameRead r;
        while ((r = mail_frame_read(f, pos, fr, why, true)) == FrameRead::ok) {
            out.push_back(fr);
            pos = fr.end;
        }
        // The loop also stops at a damaged frame, so only the result "end" proves that the whole
        // file was readable.
        EXPECT_EQ(r, FrameRead::end) << why;
        return out;
    }
    std::string box_text(int serial, int n)
    {
        // The record's offset counts from the start of the file named by mail_idxpath, which holds
        // the texts as well as the index.
        INDEX r;
        EXPECT_EQ(mail_getindex(serial, n, r), 0);
        const std::string f = slurp(mail_idxpath(serial));
        return f.substr(static_cast<std::size_t>(r.text_offset), static_cast<std::size_t>(r.text_length));
    }

    // Members are constructed before SetUp and destroyed after TearDown in reverse order, so dir
    // is there before lines and msgs and goes after them.
    UserDir dir;
    TestLines lines;
    MessageTexts msgs;
    VelkDef saved_velk_;
    BDATA saved_velk_area_, saved_mbox_;
};

TEST_F(NetMail, HandOffQueuesACodedFrameThatTheNextHostDelivers)
{
    INDEX rec = written("hello");
    MailBody body = composed("line one\r\nline two\r\n");
    // The length is given because the first byte is NUL: without it the string would end there and
    // be empty.
    body.attach = std::string("\0\x01\x02", 3);
    ASSERT_EQ(mail_sendremote(body, "bob@b", {}, rec), 0);
    INDEX second = written("again");
    cur_task->mail_path[0] = '\0';
    ASSERT_EQ(mail_sendremote(composed("more\r\n"), "alice@c", {}, second), 0);
    // The count must be raised in the session's user and in the stored record alike, hence the
    // second look through user_get.
    EXPECT_EQ(cur_task->user.velk_mails, 2u);
    USER stored{};
    ASSERT_EQ(user_get(2, &stored), 0);
    EXPECT_EQ(stored.velk_mails, 2u);
    EXPECT_GT(stored.velk_week_bytes, 0u);

    const std::vector<MailFrame> out = frames("velk/snd001.dat");
    // Both mails are in b's spool although the second is for c, because b is the next host on the
    // way there.
    ASSERT_EQ(out.size(), 2u);
    MailFrame f = out[0];
    EXPECT_EQ(f.header.kind, 1);
    EXPECT_EQ(f.header.to_host, 201);
    EXPECT_EQ(f.header.from_host, 100);
    EXPECT_EQ(field_view(f.header.to_user), "bob");
    EXPECT_EQ(f.header.crc, wheader_crc(f.header));
    EXPECT_EQ(f.path, "From: home");
    EXPECT_EQ(f.rec.origin_host, 100);
    EXPECT_EQ(f.rec.attached(), 1);
    // An attachment has no place of its own in the frame: it follows the text directly, and the
    // record's attached() tells that it is there.
    EXPECT_EQ(f.text, body.text + body.attach);
    EXPECT_EQ(out[1].header.to_host, 301);

    // On host b: the first is delivered to bob, the second relayed on.
    fs::copy_file("velk/snd001.dat", "velk/k_rm.tmp");
    // From here the same process plays host b. It works on a copy, since the relayed mail is
    // appended to snd001.dat, which still holds what home queued.
    be_host(201, "b");
    mail_processqueue("velk/k_rm.tmp");
    EXPECT_FALSE(fs::exists("velk/k_rm.tmp"));
    // Delivery puts the path line in front of the text and does not add b to it; b adds its own
    // name only to mail it passes on.
    EXPECT_EQ(box_text(3, 1), "From: home\n" + body.text + body.attach);
    INDEX got;
    ASSERT_EQ(mail_getindex(3, 1, got), 0);
    EXPECT_EQ(field_view(got.author_id), "alice");
    EXPECT_EQ(field_view(got.title), "hello");
    // b's route to c is its neighbour slot 1 as well in this table.
    const std::vector<MailFrame> relayed = frames("velk/snd001.dat");
    // Two frames from home plus the one relayed by b make three, so the relayed frame has index 2.
    ASSERT_EQ(relayed.size(), 3u);
    EXPECT_EQ(relayed[2].path, "From: home!b");
    EXPECT_EQ(relayed[2].header.to_host, 301);
    // The checksum has to fit the header as it was relayed, or the next host could not check it.
    EXPECT_EQ(relayed[2].header.crc, wheader_crc(relayed[2].header));
    EXPECT_EQ(relayed[2].text, "more\r\n");
}

TEST_F(NetMail, WeeklyAllowanceAndUnknownHostsRefuse)
{
    velk_def.velk_limit.fill(1);
    cur_task->user.velk_week = now();
    // With a limit of 1 and 1025 bytes counted in a window that starts now, even this three-byte
    // mail is refused with 3.
    cur_task->user.velk_week_bytes = 1025;
    INDEX rec = written("big");
    EXPECT_EQ(mail_sendremote(composed("x\r\n"), "bob@b", {}, rec), 3);
    cur_task->mail_path[0] = '\0';
    EXPECT_EQ(mail_sendremote(composed("x\r\n"), "bob@nowhere", {}, rec), 3);
    // A refusal must come before anything is queued, so not even an empty spool file may appear.
    EXPECT_FALSE(fs::exists("velk/snd001.dat"));
    // A new window starts after seven days.
    cur_task->user.velk_week = now() - 604801;
    cur_task->mail_path[0] = '\0';
    EXPECT_EQ(mail_sendremote(composed("x\r\n"), "bob@b", {}, rec), 0);
    // The old 1025 bytes are dropped with the old window (604801 is seven days and one second), so
    // what is counted now is this mail alone.
    EXPECT_LT(cur_task->user.velk_week_bytes, 1024u);
}

TEST_F(NetMail, AddressWordsNameReachableHosts)
{
    // A result of 0 means the words were accepted, 1 that they were refused. The two counts are
    // the sizes of the recipient lists afterwards; a refused word adds to neither.
    struct Case {
        const char* words;
        int result;
        std::size_t local, remote;
    } cases[] = {
        {"bob@b alice@c", 0, 0, 2},  // a neighbour and a host behind it
        {"bob@home", 0, 1, 0},       // this host: a local user
        {"bob@nowhere", 1, 0, 0},    // no such host
        {"bob@d", 1, 0, 0},          // known, but no route to it
    };
    for (const Case& c : cases) {
        // A fresh list for each case, since the counts are those of the whole list.
        MailRecipients to;
        EXPECT_EQ(select_mailgroup(c.words, to, true, access_subject()), c.result) << c.words;
        EXPECT_EQ(to.local.size(), c.local) << c.words;
        EXPECT_EQ(to.remote.size(), c.remote) << c.words;
    }
    sysareas[SYS_VELK].flag.fill(FLAG_READ); // no write right on the network area
    MailRecipients to;
    EXPECT_EQ(select_mailgroup("bob@b", to, true, access_subject()), 1);
}

// The address rules while Internet mail goes by UUCP or POP: the own
// domain is this host, a host under it is a network host, the UUCP site
// takes the own domain's mail, anything else with a "." leaves as Internet
// mail by the gate area's rights and only under a printable-ASCII ID.
TEST_F(NetMail, InternetAddressWordsFollowTheOwnDomainAndTheSite)
{
    // TearDown does not restore the UUCP and POP settings; the end of this test does. Use EXPECT
    // in between: a failing ASSERT returns at once and would leave the changed globals to later
    // tests.
    const UucpDef saved_uucp = uucp_def;
    const PopDef saved_pop = pop_def;
    const BDATA saved_uucp_area = sysareas[SYS_UUCP];
    const BDATA saved_pop_area = sysareas[SYS_POP];
    const std::string saved_id(field_view(cur_task->user.id));
    struct Case {
        const char* gate; // "uucp", "uucp site b", "uucp site d", "pop"
        const char* words;
        int result;
        std::size_t local;
        const char* remote; // the remote address, "" for none
        bool gate_write = true;
        const char* id = "alice";
    } cases[] = {
        {"uucp", "bob@home.example.jp", 0, 1, ""},          // the own domain is this host
        {"uucp", "bob@b.home.example.jp", 0, 0, "bob@b"},   // a host under it: network mail
        {"uucp", "bob@home.home.example.jp", 0, 1, ""},     // this host by its own name
        {"uucp", "bob@d.home.example.jp", 1, 0, ""},        // a host without a route
        {"uucp", "bob@e.home.example.jp", 1, 0, ""},        // no such host
        {"uucp", "bob@x.example.org", 0, 0, "bob@x.example.org"},
        {"uucp", "bob@x.example.org", 1, 0, "", false},     // no write right on the UUCP area
        {"uucp", "bob@x.example.org", 1, 0, "", true, "\x82\xa0"}, // an ID that cannot go out
        {"uucp site b", "bob@home.example.jp", 0, 0, "bob@b"}, // the site takes the own domain
        {"uucp site b", "bob@x.example.org", 0, 0, "bob@x.example.org"},
        {"uucp site d", "bob@x.example.org", 1, 0, ""},     // the site has no route
        {"pop", "bob@mail.example.jp", 0, 1, ""},           // the own POP domain is this host
        {"pop", "bob@x.example.org", 0, 0, "bob@x.example.org"},
        {"pop", "bob@x.example.org", 1, 0, "", false},
        {"pop", "bob@x.example.org", 1, 0, "", true, "\x82\xa0"},
        {"pop", "bob@b", 0, 0, "bob@b"},                    // a name without "." is a network host
    };
    for (const Case& c : cases) {
        const std::string_view gate(c.gate);
        // Both gates are reset for each row, so a domain or site set by one row cannot decide the
        // next.
        uucp_def = UucpDef{};
        pop_def = PopDef{};
        if (gate.starts_with("uucp")) {
            uucp_def.uucp_mail = 1;
            uucp_def.uucp_domain = "home.example.jp";
            // "uucp" alone has four characters. A longer gate text ends with the site's one-letter
            // name: "uucp site b" gives "b".
            if (gate.size() > 4)
                uucp_def.uucp_site = std::string(gate.substr(gate.size() - 1));
        } else {
            pop_def.pop_mail = 1;
            pop_def.pop_domain = "mail.example.jp";
        }
        // Both areas get the row's right, whichever gate is on; for plain network addresses it
        // makes no difference.
        sysareas[SYS_UUCP].flag.fill(c.gate_write ? FLAG_WRITE : FLAG_READ);
        sysareas[SYS_POP].flag.fill(c.gate_write ? FLAG_WRITE : FLAG_READ);
        field_set(cur_task->user.id, c.id);
        MailRecipients to;
        const std::string what = std::string(c.gate) + ": " + c.words;
        EXPECT_EQ(select_mailgroup(c.words, to, true, access_subject()), c.result) << what;
        EXPECT_EQ(to.local.size(), c.local) << what;
        // An empty list reads as "", which is how a row says that it expects no remote address.
        EXPECT_EQ(to.remote.empty() ? std::string() : to.remote[0], c.remote) << what;
    }
    {   // the caller is told why an ID cannot send Internet mail
        // The last row has left the POP gate on with the write right given, so only the ID can be
        // the reason for the refusal. The text shown is uucp_badid under POP too.
        MessageTexts texts;
        texts.set("uucp_badid", "no Internet mail for this ID\n");
        TestLines shown;
        field_set(cur_task->user.id, "\x82\xa0");
        cur_task->login_level = 9;
        MailRecipients to;
        // Here the third argument is false, where the rows above pass true, and the reason is
        // expected on the caller's line.
        EXPECT_EQ(select_mailgroup("bob@x.example.org", to, false, access_subject()), 1);
        EXPECT_NE(shown.out.find("no Internet mail for this ID"), std::string::npos) << shown.out;
    }
    uucp_def = saved_uucp;
    pop_def = saved_pop;
    sysareas[SYS_UUCP] = saved_uucp_area;
    sysareas[SYS_POP] = saved_pop_area;
    field_set(cur_task->user.id, saved_id);
}

// A received coded file with the given frames.
std::string coded_file(const std::vector<std::tuple<WHEADER, std::string, INDEX, std::string>>& parts)
{
    // The marker stands once at the head of the file, not before each frame. To join two such
    // files, a test drops the first byte of the second with substr(1).
    std::string f = "\xFF";
    // The parts are copied, not referenced, because the record's length is changed below.
    for (auto [h, path, rec, text] : parts) {
        // The length always matches the text given, so a test that wants a damaged file cuts bytes
        // off the result.
        rec.text_length = static_cast<int32_t>(text.size());
        f += mail_frame_encode_coded(h, path, rec) + text;
    }
    return f;
}

WHEADER to(int32_t host, const char* user, int32_t from)
{
    WHEADER h;
    h.kind = 1;
    h.to_host = host;
    h.from_host = from;
    field_set(h.to_user, user);
    return h;
}

TEST_F(NetMail, LoopsAndForgedSendersGoToTheMaster)
{
    INDEX rec = written("x");
    rec.origin_host = 201;
    // The first frame names this host (100) as its sender although it came in from b. The second
    // has "home" in its path already, so it passed here once. The third is ordinary mail and shows
    // that the other two do not hold it up.
    const std::string f = coded_file({
        {to(100, "alice", 100), "From: b", rec, "claims to be ours\r\n"},
        {to(301, "bob", 201), "From: b!home!b", rec, "was here before\r\n"},
        {to(100, "bob", 201), "From: b", rec, "fine\r\n"},
    });
    ASSERT_TRUE(mail_write_file("k_rm.tmp", f));
    mail_processqueue("k_rm.tmp");
    EXPECT_FALSE(fs::exists("k_rm.tmp"));
    EXPECT_NE(box_text(1, 1).find("claims to be ours"), std::string::npos);
    EXPECT_NE(box_text(1, 1).find(">looped mail to 'alice'"), std::string::npos);
    EXPECT_NE(box_text(1, 2).find("was here before"), std::string::npos);
    EXPECT_EQ(box_text(3, 1), "From: b\nfine\r\n");
    // Alice gets no box file: the mail addressed to her went to the master instead. The looped
    // mail for c is not relayed either, so there is no spool.
    EXPECT_FALSE(fs::exists(mail_idxpath(2)));
    EXPECT_FALSE(fs::exists("velk/snd001.dat"));
}

TEST_F(NetMail, AFailedDeliveryIsReportedWithTheMailsHeaderAndLogged)
{
    // The bars keep the header's fields apart, so the expected text below shows an empty or
    // misplaced field.
    msgs.set("mail_header", "[%d|%d|%s|%s|%s|%s|%s|%d]\n");
    INDEX rec = written("lost one");
    rec.origin_host = 201;
    // "line one\n" has 9 bytes and "end\n" has 4, which gives the 13 at the end of the header line
    // expected below.
    rec.text_length = 13;
    ASSERT_TRUE(mail_write_file("k_rm.tmp", coded_file({{to(100, "nobody", 201), "From: b", rec, "line one\nend\n"}})));
    mail_processqueue("k_rm.tmp");
    const std::vector<MailFrame> out = frames("velk/snd001.dat");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(field_view(out[0].header.to_user), "alice");
    EXPECT_EQ(field_view(out[0].rec.title), "report mail");
    const std::string head = str_format("[0|0|lost one|%s||alice@b|Alice|13]\n", time_format(rec.time, 1));
    // The report is the reason, then the lost mail's header, then its text. The writer appears as
    // alice@b because origin host 201 is looked up as b.
    EXPECT_EQ(out[0].text, "\nno such user 'nobody'\n" + head + "line one\nend\n");
    const std::string log = slurp(str_format("velk/vlog%02d%02d.txt", this_year2(), this_month()));
    EXPECT_NE(log.find("!no such user 'nobody'\n from alice@b\n"), std::string::npos) << log;
}

TEST_F(NetMail, DamageKeepsTheFramesBeforeAndFailuresStay)
{
    INDEX rec = written("x");
    rec.origin_host = 201;
    const std::string good = coded_file({{to(100, "alice", 201), "From: b", rec, "first\r\n"}});
    // The leading marker is cut off because this frame is to follow the good one, whose file
    // already begins with it.
    std::string second = coded_file({{to(100, "bob", 201), "From: b", rec, "second, cut short\r\n"}}).substr(1);
    // The header still announces 19 bytes of text but only 14 are left, so the frame runs past the
    // end of the file.
    second.resize(second.size() - 5);
    ASSERT_TRUE(mail_write_file("k_rm.tmp", good + second));
    mail_processqueue("k_rm.tmp");
    EXPECT_FALSE(fs::exists("k_rm.tmp"));
    EXPECT_EQ(box_text(2, 1), "From: b\nfirst\r\n");
    EXPECT_FALSE(fs::exists(mail_idxpath(3)));
    // The bytes from the damaged frame on are set aside unchanged, without a marker. The queue
    // file itself is gone, so the first mail is not delivered again by the next run.
    EXPECT_EQ(slurp(mail_path("velkmail.bad")), second);
    EXPECT_NE(slurp("errors/errors.txt").find("data error 'k_rm.tmp'"), std::string::npos);

    // No route to a far host: the frame stays for the next run.
    const std::string far = coded_file({{to(999, "bob", 201), "From: b", rec, "nowhere\r\n"}});
    // The frame without a route comes first, to show that one that has to wait does not block
    // those behind it.
    ASSERT_TRUE(mail_write_file("k_rm.tmp", far + good.substr(1)));
    mail_processqueue("k_rm.tmp");
    const std::vector<MailFrame> kept = frames("k_rm.tmp");
    // The file is written anew with only the waiting frame, so the delivered one is not repeated.
    // It is alice's second mail, after the one from the first half.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, "nowhere\r\n");
    EXPECT_EQ(box_text(2, 2), "From: b\nfirst\r\n");
}

TEST_F(NetMail, UnreachableFramesWaitTheirDaysThenGoBack)
{
    velk_def.velk_holddays = 7;
    INDEX rec = written("to d");
    rec.origin_host = 201;
    INDEX report = rec;
    report.author = 0; // a report itself gets no report
    // Taken before the run, so that the stamp can be checked between two readings of the clock and
    // a passing second does no harm.
    const uint32_t start = now();
    ASSERT_TRUE(mail_write_file("k_rm.tmp", coded_file({{to(401, "bob", 201), "From: b", rec, "for d\r\n"}})));
    mail_processqueue("k_rm.tmp");
    // Kept, stamped with the time it was first kept; the stamp stays put.
    std::vector<MailFrame> kept = frames("k_rm.tmp");
    ASSERT_EQ(kept.size(), 1u);
    const uint32_t stamp = kept[0].header.held_since;
    EXPECT_GE(stamp, start);
    EXPECT_LE(stamp, now());
    mail_processqueue("k_rm.tmp");
    kept = frames("k_rm.tmp");
    ASSERT_EQ(kept.size(), 1u);
    // A stamp renewed by each run would start the days over again, and the frame would never be
    // given up.
    EXPECT_EQ(kept[0].header.held_since, stamp);
    // While a frame waits, the master hears nothing of it.
    EXPECT_FALSE(fs::exists(mail_idxpath(1)));

    // Past the days: the master keeps each as dead mail and the writer gets
    // a report with the mail through the neighbour; a younger one waits.
    WHEADER old = to(401, "bob", 201);
    // With seven days allowed, eight days is past the limit and six is not.
    old.held_since = now() - 8 * 86400;
    WHEADER young = old;
    young.held_since = now() - 6 * 86400;
    ASSERT_TRUE(mail_write_file("k_rm.tmp", coded_file({{old, "From: b", rec, "for d\r\n"},
                                                        {old, "From: b", report, "a report\r\n"},
                                                        {young, "From: b", rec, "still waits\r\n"}})));
    mail_processqueue("k_rm.tmp");
    kept = frames("k_rm.tmp");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, "still waits\r\n");
    EXPECT_EQ(kept[0].header.held_since, young.held_since);
    EXPECT_NE(box_text(1, 1).find(">can't relay to 'bob@d'"), std::string::npos) << box_text(1, 1);
    EXPECT_NE(box_text(1, 1).find("for d"), std::string::npos);
    EXPECT_NE(box_text(1, 2).find("a report"), std::string::npos);
    const std::vector<MailFrame> out = frames("velk/snd001.dat");
    // Two frames were given up, but only one report goes out: the mail with author 0 is itself a
    // report, and answering it could send reports back and forth. The master still gets both.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(field_view(out[0].header.to_user), "alice");
    EXPECT_EQ(out[0].header.to_host, 201);
    EXPECT_EQ(out[0].header.held_since, 0u); // the stamp never travels
    EXPECT_EQ(field_view(out[0].rec.title), "report mail");
    EXPECT_NE(out[0].text.find("can't relay mail (from alice@b to bob@d)"), std::string::npos) << out[0].text;
    EXPECT_NE(out[0].text.find("for d"), std::string::npos);
}

} // namespace
} // namespace kavo
