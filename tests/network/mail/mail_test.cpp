// Mail: the WHEADER codec and frame reader, the compaction plan, delivery
// into boxes and spools, forward chains, compaction and the spool flush.
#include "tests/areas/user_test_support.h"

#include "areas/tree/area_tree.h"
#include "areas/users/group_file.h"
#include "areas/tree/system_areas.h"
#include "core/base/fault_points.h"
#include "core/files/paths.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_frame.h"
#include "network/mail/mail_journal.h"
#include "network/mail/mail_reader.h"
#include "network/mail/mail_route.h"
#include "network/mail/mail_writer.h"
#include "network/mail/mailbox.h"
#include "network/mail/mailbox_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

namespace kavo {
namespace {

using namespace kavo::test;

// ---- WHEADER and frames ----

TEST(MailFrame, HeaderBytesAreFixed)
{
    WHEADER h;
    h.kind = 2;
    h.to_host = 0x01020304;
    std::strcpy(h.to_user, "alice");
    h.trail_length = 0x0506;
    h.from_host = -1;
    h.data_length = 0x0A0B0C0D;
    h.crc = 0xBEEF;
    const WheaderBytes b = wheader_encode(h);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 2);
    EXPECT_EQ(b[2], 0x04);
    EXPECT_EQ(b[5], 0x01);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[6]), 6), std::string("alice\0", 6));
    EXPECT_EQ(b[24], 0x06);
    EXPECT_EQ(b[25], 0x05);
    EXPECT_EQ(b[26], 0xFF);
    EXPECT_EQ(b[30], 0x0D);
    for (int i = 34; i < 46; ++i)
        EXPECT_EQ(b[static_cast<std::size_t>(i)], 0);
    EXPECT_EQ(b[46], 0xBE); // CRC high byte first
    EXPECT_EQ(b[47], 0xEF);
    const WHEADER d = wheader_decode(b);
    EXPECT_EQ(d.to_host, h.to_host);
    EXPECT_EQ(d.from_host, -1);
    EXPECT_EQ(d.trail_length, 0x0506);
    EXPECT_EQ(d.data_length, h.data_length);
    EXPECT_EQ(d.crc, 0xBEEF);
    EXPECT_STREQ(d.to_user, "alice");
}

std::string one_frame(std::string_view path, std::string_view text)
{
    INDEX rec;
    std::strcpy(rec.title, "hello");
    rec.text_length = static_cast<int32_t>(text.size());
    WHEADER h;
    h.kind = 1;
    return mail_frame_encode(h, path, rec, text);
}

TEST(MailFrame, FramesFollowEachOther)
{
    const std::string file = one_frame("From: a@x", "one\n") + one_frame("", "two!\n");
    MailFrame f;
    std::string why;
    ASSERT_EQ(mail_frame_read(file, 0, f, why), FrameRead::ok);
    EXPECT_EQ(f.path, "From: a@x");
    EXPECT_EQ(f.text, "one\n");
    EXPECT_STREQ(f.rec.title, "hello");
    ASSERT_EQ(mail_frame_read(file, f.end, f, why), FrameRead::ok);
    EXPECT_EQ(f.path, "");
    EXPECT_EQ(f.text, "two!\n");
    EXPECT_EQ(mail_frame_read(file, f.end, f, why), FrameRead::end);
}

TEST(MailFrame, DamagedFramesAreRefused)
{
    const std::string good = one_frame("From: a", "text\n");
    auto with = [&](std::size_t off, std::string bytes) {
        std::string s = good;
        s.replace(off, bytes.size(), bytes);
        return s;
    };
    const std::size_t rec_at = wheader_size + 8;
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"short header", good.substr(0, 20)},
        {"path over the limit", with(24, std::string("\x01\x08", 2))},         // 2049
        {"path past the end", with(24, std::string("\xF0\x00", 2))},
        {"short record", good.substr(0, rec_at + 100)},
        {"text past the end", with(rec_at + 12, std::string("\x00\x10\x00\x00", 4))},
        {"negative text", with(rec_at + 12, std::string("\xFF\xFF\xFF\xFF", 4))},
        {"attachment longer than text", with(rec_at + 16, std::string("\x50\x00\x00\x00\x00\x01", 6))},
    };
    for (const Case& c : cases) {
        MailFrame f;
        std::string why;
        EXPECT_EQ(mail_frame_read(c.file, 0, f, why), FrameRead::damaged) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
}

TEST(MailFrame, StringsReadFromAFrameEndInNul)
{
    std::string file = one_frame("", "x");
    const std::size_t rec_at = wheader_size;
    std::memset(file.data() + rec_at + index_off::title, 'A', 64);
    std::memset(file.data() + rec_at + index_off::author_id, 'B', 10);
    std::memset(file.data() + 6, 'C', 18); // to_user
    MailFrame f;
    std::string why;
    ASSERT_EQ(mail_frame_read(file, 0, f, why), FrameRead::ok);
    EXPECT_EQ(std::strlen(f.rec.title), 63u);
    EXPECT_EQ(std::strlen(f.rec.author_id), 9u);
    EXPECT_EQ(std::strlen(f.header.to_user), 17u);
}

// ---- The compaction plan ----

std::vector<INDEX> box_of(int count, std::initializer_list<int> deleted)
{
    std::vector<INDEX> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        v[static_cast<std::size_t>(i)].number = i + 1;
    for (int d : deleted)
        v[static_cast<std::size_t>(d - 1)].deleted = 1;
    return v;
}

TEST(FitPlan, ExpiresOnlyReadMails)
{
    struct Case {
        const char* name;
        std::vector<INDEX> box;
        int32_t read;
        int keep;
        std::size_t kept;
        int expired;
        int32_t new_read;
    };
    std::initializer_list<int> twenty_low = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const Case cases[] = {
        {"30 mails, 25 read, keep 20", box_of(30, {}), 25, 20, 30, 10, 15},
        // 5 read mails survive below mail_read; only they may go.
        {"deleted mails below the mark", box_of(50, twenty_low), 25, 20, 30, 5, 0},
        {"full box, nothing read", box_of(100, {}), 0, 20, 100, 0, 0},
        {"deleted mails above the mark", box_of(10, {8, 9}), 5, 20, 8, 0, 5},
        {"mark 0 with a deleted mail", box_of(3, {2}), 0, 20, 2, 0, 0},
        {"everything deleted", box_of(4, {1, 2, 3, 4}), 4, 20, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const FitPlan p = fit_plan(c.box, c.read, c.keep);
        EXPECT_EQ(p.kept.size(), c.kept) << c.name;
        EXPECT_EQ(p.expired, c.expired) << c.name;
        EXPECT_EQ(p.new_read, c.new_read) << c.name;
    }
}

// ---- Delivery, compaction and the spool ----

class MailBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory("mbox");
        write_users("user/user.dat", {make_user(1, "root", "boss", 9), make_user(2, "alice", "Alice", 5),
                                       make_user(3, "bob", "Bob", 5), make_user(4, "carol", "Carol", 5),
                                       make_user(5, "guest", "Guest", 0)});
        ASSERT_EQ(user_load("user"), 0);
        saved_ = sysareas[SYS_MBOX];
        BDATA& m = sysareas[SYS_MBOX];
        field_set(m.directory, "mbox");
        m.flag.fill(FLAG_WRITE);
        m.auto_delete = 20;
        velk_def.velk_name = "kavo";
        mail_journal_start();
        login(2);
    }
    void TearDown() override { sysareas[SYS_MBOX] = saved_; }

    void login(int serial)
    {
        TASK& t = *cur_task;
        ASSERT_EQ(user_get(serial, &t.user), 0);
        t.login_serial = serial;
        t.login_level = t.user.level;
    }
    USER user(int serial)
    {
        USER u{};
        EXPECT_EQ(mail_user_get_for_test(serial, u), 0);
        return u;
    }
    static int mail_user_get_for_test(int serial, USER& u) { return user_get(serial, &u); }

    int send(int to, std::string_view text, std::string_view title = "subj")
    {
        INDEX rec;
        field_set(rec.title, title);
        field_set(rec.author_id, "alice");
        rec.author = 2;
        MailBody body;
        body.text = std::string(text);
        body.count_sender = 2;
        WHEADER h;
        cur_task->mail_path[0] = '\0';
        return mail_put(body, to, rec, h, {});
    }
    std::string text_of(int serial, int n)
    {
        INDEX r;
        EXPECT_EQ(mail_getindex(serial, n, r), 0);
        const std::string f = slurp(mail_idxpath(serial));
        if (r.text_offset < 0 || static_cast<std::size_t>(r.text_offset + r.text_length) > f.size())
            return "<out of file>";
        return f.substr(static_cast<std::size_t>(r.text_offset), static_cast<std::size_t>(r.text_length));
    }

    UserDir dir;
    TestLines lines{2};
    MessageTexts msgs;
    EnvVar pw{"KAVOBBS_ROOT_PASSWORD", "r00tpw"};
    ConsoleAnswers console{answer_yes, no_secret};
    BDATA saved_;
};

TEST_F(MailBox, DeliveryAppendsAndCounts)
{
    ASSERT_EQ(send(3, "first\n"), 0);
    ASSERT_EQ(send(3, "second\n"), 0);
    const USER b = user(3);
    EXPECT_EQ(int32_t{b.mail_last}, 2);
    EXPECT_EQ(int32_t{b.mail_next}, 3);
    EXPECT_EQ(slurp("mbox/mail0003.idx").size(), 12800u + 13u);
    EXPECT_EQ(text_of(3, 1), "first\n");
    EXPECT_EQ(text_of(3, 2), "second\n");
    EXPECT_EQ(uint32_t{user(2).mail_count}, 2u); // the writer counts each mail delivered
    INDEX r;
    ASSERT_EQ(mail_getindex(3, 3, r), 0);
    EXPECT_EQ(r.deleted, 1); // the empty slots of a new box
}

// Both ways a box is made (empty, or by its first delivery with the text in
// it) number every empty record by its slot in INDEX.number and mail_no, as
// does a slot a withdrawn delivery gave back.
TEST_F(MailBox, NewBoxNumbersEveryEmptyRecord)
{
    auto check_empty_records = [](int serial, int from) {
        const std::string f = slurp(mail_idxpath(serial));
        ASSERT_GE(f.size(), 12800u);
        for (int k = from; k <= 100; ++k) {
            const char* r = f.data() + (k - 1) * 128;
            int32_t number = 0;
            int16_t mail_no = 0;
            std::memcpy(&number, r, sizeof number);
            std::memcpy(&mail_no, r + 10, sizeof mail_no);
            EXPECT_EQ(number, k) << serial;
            EXPECT_EQ(mail_no, k) << serial;
            EXPECT_EQ(r[20], 1) << serial << " " << k; // deleted
        }
    };
    ASSERT_EQ(mail_initbox(3), 0);
    EXPECT_EQ(fs::file_size(mail_idxpath(3)), 12800u);
    check_empty_records(3, 1);
    ASSERT_EQ(send(3, "first\n"), 0); // a box that is there stays as it is
    EXPECT_EQ(text_of(3, 1), "first\n");
    ASSERT_EQ(mail_initbox(3), 0);
    EXPECT_EQ(text_of(3, 1), "first\n");

    ASSERT_FALSE(fs::exists(mail_idxpath(4)));
    ASSERT_EQ(send(4, "made with me\n"), 0);
    EXPECT_EQ(text_of(4, 1), "made with me\n");
    check_empty_records(4, 2);

    StagedAppend staged; // a delivery taken back gives its slot back empty
    ASSERT_EQ(staged.put_text(mail_idxpath(4), mail_layout, "gone\n"), 0);
    INDEX rec;
    field_set(rec.title, "gone");
    ASSERT_EQ(staged.put_record(rec, 1), 0);
    staged.withdraw();
    check_empty_records(4, 2);
}

TEST_F(MailBox, WorkFileIsEmptiedInPlaceAndAMissingOneStaysAway)
{
    { std::ofstream("work.tmp") << "old text"; }
    const auto inode = [] {
        struct stat st {};
        return ::stat("work.tmp", &st) == 0 ? st.st_ino : 0;
    };
    const auto before = inode();
    mail_empty_file("work.tmp");
    EXPECT_EQ(slurp("work.tmp"), "");
    EXPECT_EQ(inode(), before); // the same file, not a new one
    std::remove("work.tmp");
    mail_empty_file("work.tmp");
    EXPECT_FALSE(mail_file_exists("work.tmp"));
}

// Two lines delivering at once, into one box or into two: every mail lands
// once, whole, at its own number, and the box holds no byte besides them.
TEST_F(MailBox, TwoLinesDeliveringAtOnceLoseNothing)
{
    constexpr int rounds = 40;
    for (const auto& [to_a, to_b] : {std::pair{3, 3}, std::pair{3, 4}}) {
        SCOPED_TRACE(str_format("boxes %d and %d", to_a, to_b));
        for (int s : {3, 4}) {
            std::filesystem::remove(mail_idxpath(s));
            ASSERT_EQ(user_update(s, [](USER& u) { u.mail_first = 1, u.mail_last = 0, u.mail_next = 1; }), 0);
        }
        auto worker = [&](int line, int to) {
            cur_task = &lines.line(line);
            for (int i = 0; i < rounds; ++i) {
                INDEX rec;
                field_set(rec.title, str_format("l%d-%d", line, i));
                MailBody body;
                body.announce = false;
                body.text = str_format("line %d mail %d%s\n", line, i, std::string(static_cast<std::size_t>(i), 'x'));
                WHEADER h;
                cur_task->mail_path[0] = '\0';
                ASSERT_EQ(mail_put(body, to, rec, h, {}), 0);
            }
        };
        std::thread a(worker, 0, to_a);
        std::thread b(worker, 1, to_b);
        a.join();
        b.join();

        for (int s : {3, 4}) {
            const int expected = (to_a == s ? rounds : 0) + (to_b == s ? rounds : 0);
            EXPECT_EQ(int32_t{user(s).mail_last}, expected);
            EXPECT_EQ(int32_t{user(s).mail_next}, expected + 1);
            std::map<std::string, int> seen;
            std::size_t text_bytes = 0;
            for (int n = 1; n <= expected; ++n) {
                INDEX r;
                ASSERT_EQ(mail_getindex(s, n, r), 0);
                int line = 0, i = 0;
                ASSERT_EQ(std::sscanf(r.title, "l%d-%d", &line, &i), 2) << n;
                const std::string want =
                    str_format("line %d mail %d%s\n", line, i, std::string(static_cast<std::size_t>(i), 'x'));
                EXPECT_EQ(text_of(s, n), want) << n;
                text_bytes += want.size();
                ++seen[r.title];
            }
            EXPECT_EQ(seen.size(), static_cast<std::size_t>(expected));
            if (expected > 0) {
                EXPECT_EQ(slurp(mail_idxpath(s)).size(), 12800u + text_bytes);
            }
        }
    }
}

TEST_F(MailBox, GuestsAndUnknownUsersGetNothing)
{
    EXPECT_EQ(send(5, "x\n"), MAIL_NO_RIGHT);
    EXPECT_EQ(send(77, "x\n"), 1);
    EXPECT_FALSE(fs::exists("mbox/mail0005.idx"));
    EXPECT_EQ(uint32_t{user(2).mail_count}, 0u);
}

TEST_F(MailBox, SlotWrittenWithoutItsCounterIsNotReused)
{
    ASSERT_EQ(send(3, "kept\n"), 0);
    // A crash after the append, before the counters: the counters lag.
    USER b = user(3);
    b.mail_last = 0;
    b.mail_next = 1;
    ASSERT_EQ(user_put(&b), 0);
    ASSERT_EQ(send(3, "new\n"), 0);
    EXPECT_EQ(text_of(3, 1), "kept\n");
    EXPECT_EQ(text_of(3, 2), "new\n");
    EXPECT_EQ(int32_t{user(3).mail_next}, 3);
}

TEST_F(MailBox, FullBoxSpoolsAndLogoutFlushesBack)
{
    for (int i = 1; i <= 100; ++i)
        ASSERT_EQ(send(3, str_format("mail %d\n", i)), 0);
    EXPECT_EQ(int32_t{user(3).mail_next}, 101);
    ASSERT_EQ(send(3, "overflow one\n", "ov1"), 0);
    ASSERT_EQ(send(3, "overflow two\n", "ov2"), 0);
    ASSERT_TRUE(fs::exists("mbox/mail0003.spl"));
    EXPECT_EQ(slurp("mbox/mail0003.spl")[0], '\0'); // a raw spool starts with byte 0
    EXPECT_EQ(uint32_t{user(2).mail_count}, 102u);    // spooled mails count too

    login(3);
    USER& u = cur_task->user;
    ASSERT_EQ(user_update(3, [](USER& x) { x.mail_read = 100; }), 0);
    u.mail_read = 100;
    fit_mail();
    EXPECT_EQ(int32_t{u.mail_last}, 20);
    EXPECT_EQ(int32_t{u.mail_read}, 20);
    EXPECT_EQ(text_of(3, 1), "mail 81\n");
    mail_flushspool();
    EXPECT_FALSE(fs::exists("mbox/mail0003.spl"));
    EXPECT_EQ(int32_t{u.mail_last}, 22);
    EXPECT_EQ(text_of(3, 21), "overflow one\n");
    EXPECT_EQ(text_of(3, 22), "overflow two\n");
    INDEX r;
    ASSERT_EQ(mail_getindex(3, 22, r), 0);
    EXPECT_STREQ(r.title, "ov2");
}

// A kill after a spooled mail went into the box, before the spool let it
// go (the seam throws there, as a kill would stop the flush). The start, or
// the next logout with its compaction first, finds the mail in the box and
// takes it off the spool: each mail is in the box once.
TEST_F(MailBox, SpoolMoveCutByAKillIsNotDoneTwice)
{
    for (const bool restart : {true, false}) {
        SCOPED_TRACE(restart ? "the start" : "the next logout");
        fs::remove("mbox/mail0003.idx");
        fs::remove("mbox/mail0003.spl");
        ASSERT_EQ(user_update(3, [](USER& x) { x.mail_first = 1, x.mail_last = 0, x.mail_next = 1, x.mail_read = 0; }),
                  0);
        login(2);
        for (int i = 1; i <= 100; ++i)
            ASSERT_EQ(send(3, str_format("mail %d\n", i)), 0);
        ASSERT_EQ(send(3, "overflow one\n", "ov1"), 0);
        ASSERT_EQ(send(3, "overflow two\n", "ov2"), 0);
        login(3);
        ASSERT_EQ(user_update(3, [](USER& x) { x.mail_read = 100; }), 0);
        fit_mail();
        ASSERT_EQ(int32_t{cur_task->user.mail_last}, 20);

        mail_spool_hooks.moved = [] { throw std::runtime_error("killed"); };
        EXPECT_THROW(mail_flushspool(), std::runtime_error);
        mail_spool_hooks.moved = nullptr;
        ASSERT_EQ(text_of(3, 21), "overflow one\n"); // in the box, and still in the spool
        if (restart) {
            mail_journal_start();
            mail_start_check();
        } else {
            cur_task->mail_dirty = 1;
            fit_mail(); // expires one read mail: the moved one becomes mail 20
        }
        mail_flushspool();
        EXPECT_FALSE(fs::exists("mbox/mail0003.spl"));
        EXPECT_FALSE(fs::exists("mbox/mail0003.mov"));
        std::map<std::string, int> seen;
        const int32_t last = cur_task->user.mail_last;
        for (int32_t n = 1; n <= last; ++n)
            ++seen[text_of(3, n)];
        EXPECT_EQ(seen["overflow one\n"], 1);
        EXPECT_EQ(seen["overflow two\n"], 1);
        EXPECT_EQ(last, restart ? 22 : 21);
        EXPECT_NE(slurp("errors/errors.txt").find("was in the box already"), std::string::npos);
    }
}

TEST_F(MailBox, CompactionKeepsUnreadAndReadMarks)
{
    for (int i = 1; i <= 6; ++i)
        ASSERT_EQ(send(2, str_format("m%d\n", i)), 0);
    login(2);
    USER& u = cur_task->user;
    ASSERT_EQ(user_update(2, [](USER& x) { x.mail_read = 3; }), 0);
    INDEX r;
    ASSERT_EQ(mail_getindex(2, 2, r), 0);
    r.deleted = 1;
    ASSERT_EQ(mail_putindex(2, r), 0);
    ASSERT_EQ(mail_getindex(2, 5, r), 0);
    r.deleted = 1;
    ASSERT_EQ(mail_putindex(2, r), 0);
    fit_mail();
    EXPECT_EQ(int32_t{u.mail_last}, 4);
    EXPECT_EQ(int32_t{u.mail_next}, 5);
    EXPECT_EQ(int32_t{u.mail_read}, 2); // mails 1 and 3 were read; 4 and 6 were not
    EXPECT_EQ(text_of(2, 1), "m1\n");
    EXPECT_EQ(text_of(2, 2), "m3\n");
    EXPECT_EQ(text_of(2, 3), "m4\n");
    EXPECT_EQ(text_of(2, 4), "m6\n");
    EXPECT_EQ(int32_t{user(2).mail_last}, 4); // stored, not only the live copy
}

TEST_F(MailBox, CompactionLeavesACompactBoxInPlace)
{
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(send(2, str_format("m%d\n", i)), 0);
    // Texts out of number order (deliveries that overlapped) are compact too.
    std::string box = slurp("mbox/mail0002.idx");
    std::swap_ranges(box.begin(), box.begin() + 128, box.begin() + 128);
    std::ofstream("mbox/mail0002.idx", std::ios::binary | std::ios::trunc) << box;
    login(2);
    fs::create_hard_link("mbox/mail0002.idx", "mbox/before");
    cur_task->mail_dirty = 1;
    fit_mail();
    EXPECT_TRUE(fs::equivalent("mbox/before", "mbox/mail0002.idx")); // not rewritten
    EXPECT_EQ(cur_task->mail_dirty, 0);
    EXPECT_EQ(text_of(2, 1), "m2\n");

    // Bytes after the last text (a delivery's, not yet named by its record)
    // leave it in place; between texts (a withdrawn one) they make it
    // rewrite the box.
    std::ofstream("mbox/mail0002.idx", std::ios::binary | std::ios::app) << "junk";
    fit_mail();
    EXPECT_TRUE(fs::equivalent("mbox/before", "mbox/mail0002.idx"));
    ASSERT_EQ(send(2, "m4\n"), 0);
    fit_mail();
    EXPECT_FALSE(fs::equivalent("mbox/before", "mbox/mail0002.idx"));
    EXPECT_EQ(fs::file_size("mbox/mail0002.idx"), 12800u + 12u);
    EXPECT_EQ(text_of(2, 1), "m2\n");
    EXPECT_EQ(text_of(2, 3), "m3\n");
    EXPECT_EQ(text_of(2, 4), "m4\n");
    EXPECT_EQ(int32_t{user(2).mail_last}, 4);
}

TEST_F(MailBox, StaleCountersNeverDropAMail)
{
    ASSERT_EQ(send(2, "a\n"), 0);
    const USER stale = user(2);
    ASSERT_EQ(send(2, "b\n"), 0);
    USER old = stale; // a whole-record write of a copy taken before the delivery
    ASSERT_EQ(user_put(&old), 0);
    login(2);
    fit_mail();
    EXPECT_EQ(int32_t{cur_task->user.mail_last}, 2);
    EXPECT_EQ(text_of(2, 2), "b\n");
}

TEST_F(MailBox, CrashBetweenBoxAndCountersIsFinishedLater)
{
    for (int i = 1; i <= 30; ++i)
        ASSERT_EQ(send(2, str_format("m%d\n", i)), 0);
    ASSERT_EQ(user_update(2, [](USER& x) { x.mail_read = 25; }), 0);
    const USER before = user(2);
    const std::string old_box = slurp("mbox/mail0002.idx");
    login(2);
    fit_mail();
    const USER after = user(2);
    ASSERT_EQ(int32_t{after.mail_last}, 20);
    const std::string new_box = slurp("mbox/mail0002.idx");
    auto le = [](int32_t v) {
        std::string b(4, '\0');
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    const std::string journal = le(1) + le(20) + le(21) + le(15) + new_box.substr(0, 12800);

    // The new box went in place, the counters did not follow.
    USER stale = before;
    ASSERT_EQ(user_put(&stale), 0);
    std::ofstream("mbox/mail0002.fit", std::ios::binary) << journal;
    mail_fit_recover(2);
    EXPECT_EQ(int32_t{user(2).mail_last}, 20);
    EXPECT_EQ(int32_t{user(2).mail_read}, 15);
    EXPECT_FALSE(fs::exists("mbox/mail0002.fit"));

    // The crash came before the new box went in place: the journal goes.
    std::ofstream("mbox/mail0002.idx", std::ios::binary | std::ios::trunc) << old_box;
    stale = before;
    ASSERT_EQ(user_put(&stale), 0);
    std::ofstream("mbox/mail0002.fit", std::ios::binary) << journal;
    mail_fit_recover(2);
    EXPECT_EQ(int32_t{user(2).mail_last}, 30);
    EXPECT_EQ(int32_t{user(2).mail_read}, 25);
    EXPECT_FALSE(fs::exists("mbox/mail0002.fit"));
}

// A kill between two steps of the logout's compaction: the fault point
// throws there, so the steps stop as a kill stops them.
class KillAt {
public:
    explicit KillAt(std::string_view point)
    {
        where() = point;
        fault_hook = [](std::string_view p) {
            if (p == where())
                throw std::runtime_error("killed");
        };
    }
    ~KillAt() { fault_hook = nullptr; }
    KillAt(const KillAt&) = delete;
    KillAt& operator=(const KillAt&) = delete;

private:
    static std::string& where()
    {
        static std::string w;
        return w;
    }
};

// The titles of the undeleted mails of a box up to its mail_last, split at
// the read mark.
struct BoxView {
    std::vector<std::string> read, unread;
};

// A kill at each step of the compaction, then a start: the start finishes
// the compaction (the new box in place) or undoes it (the old one still
// is), with a notice, so the box and the counters agree and the unread
// mails stay unread; the next logout compacts as if nothing had happened.
TEST_F(MailBox, AKillAtAnyStepOfTheCompactionIsFinishedOrUndoneAtTheStart)
{
    struct Case {
        const char* point;
        const char* notice; // nullptr: nothing was left to settle
    } cases[] = {
        {"fit.plan", nullptr},
        {"fit.journal", "compaction cut short before the new box went in place, undone"},
        {"fit.mark", "compaction cut short before the new box went in place, undone"},
        {"fit.box", "compaction cut short, finished: the counters follow the new box (last 20, read 15)"},
        {"fit.counters", "compaction cut short, finished"},
    };
    auto view = [this]() {
        BoxView v;
        const USER u = user(2);
        for (int32_t n = 1; n <= u.mail_last; ++n) {
            INDEX r;
            EXPECT_EQ(mail_getindex(2, n, r), 0);
            if (r.deleted != 1)
                (n <= u.mail_read ? v.read : v.unread).push_back(r.title);
        }
        return v;
    };
    const std::vector<std::string> unread = {"m26", "m27", "m28", "m29", "m30"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        fs::remove(mail_idxpath(2));
        fs::remove("errors/errors.txt");
        ASSERT_EQ(user_update(2, [](USER& x) { x.mail_first = 1, x.mail_last = 0, x.mail_next = 1, x.mail_read = 0; }),
                  0);
        for (int i = 1; i <= 30; ++i)
            ASSERT_EQ(send(2, str_format("text %d\n", i), str_format("m%d", i)), 0);
        ASSERT_EQ(user_update(2, [](USER& x) { x.mail_read = 25; }), 0);
        login(2);
        cur_task->mail_dirty = 1;
        {
            KillAt kill(c.point);
            EXPECT_THROW(fit_mail(), std::runtime_error);
        }
        // The start after the kill, with the records as user.dat holds them.
        cur_task->user = USER{};
        cur_task->login_serial = 0;
        ASSERT_EQ(user_load("user"), 0);
        mail_journal_start();
        mail_start_check();
        EXPECT_FALSE(fs::exists("mbox/mail0002.fit"));
        BoxView v = view();
        EXPECT_EQ(v.unread, unread);
        ASSERT_FALSE(v.read.empty());
        EXPECT_EQ(v.read.back(), "m25");
        EXPECT_EQ(v.read.front(), c.notice != nullptr && std::strstr(c.notice, "finished") ? "m11" : "m1");
        const std::string errors = fs::exists("errors/errors.txt") ? slurp("errors/errors.txt") : "";
        if (c.notice != nullptr)
            EXPECT_NE(errors.find("mbox/mail0002.fit " + std::string(c.notice)), std::string::npos) << errors;
        else
            EXPECT_EQ(errors.find("compaction"), std::string::npos) << errors;

        login(2);
        cur_task->mail_dirty = 1;
        fit_mail();
        v = view();
        EXPECT_EQ(v.unread, unread);
        EXPECT_EQ(v.read.size(), 15u);
        EXPECT_EQ(text_of(2, 16), "text 26\n");
    }
}

// The same for a compaction that removes the box (every mail deleted): a
// kill before the removal leaves the box and its counters, one after it
// leaves no box, and the start sets the counters of an empty box.
TEST_F(MailBox, AKillInACompactionThatRemovesTheBoxIsSettledAtTheStart)
{
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "after the removal" : "before the removal");
        for (int i = 1; i <= 3; ++i)
            ASSERT_EQ(send(2, str_format("text %d\n", i)), 0);
        for (int n = 1; n <= 3; ++n) {
            INDEX r;
            ASSERT_EQ(mail_getindex(2, n, r), 0);
            r.deleted = 1;
            ASSERT_EQ(mail_putindex(2, r), 0);
        }
        ASSERT_EQ(user_update(2, [](USER& x) { x.mail_read = 3; }), 0);
        login(2);
        cur_task->mail_dirty = 1;
        {
            KillAt kill(removed ? "fit.box" : "fit.mark");
            EXPECT_THROW(fit_mail(), std::runtime_error);
        }
        cur_task->user = USER{};
        cur_task->login_serial = 0;
        ASSERT_EQ(user_load("user"), 0);
        mail_journal_start();
        mail_start_check();
        EXPECT_FALSE(fs::exists("mbox/mail0002.fit"));
        EXPECT_EQ(fs::exists("mbox/mail0002.idx"), !removed);
        const USER a = user(2);
        EXPECT_EQ(int32_t{a.mail_last}, removed ? 0 : 3);
        EXPECT_EQ(int32_t{a.mail_next}, removed ? 1 : 4);
        EXPECT_EQ(int32_t{a.mail_read}, removed ? 0 : 3);
        fs::remove("mbox/mail0002.idx");
        ASSERT_EQ(user_update(2, [](USER& x) { x.mail_first = 1, x.mail_last = 0, x.mail_next = 1, x.mail_read = 0; }),
                  0);
    }
}

// The reader takes its start from the read mark only once the box is
// settled: with a compaction cut short and no start or login since (a
// session that reached the box another way), it still starts at the first
// unread mail.
TEST_F(MailBox, TheReaderStartsAtTheFirstUnreadMailOfASettledBox)
{
    for (int i = 1; i <= 30; ++i)
        ASSERT_EQ(send(2, str_format("text %d\n", i), str_format("m%d", i)), 0);
    ASSERT_EQ(user_update(2, [](USER& x) { x.mail_read = 25; }), 0);
    login(2);
    cur_task->mail_dirty = 1;
    {
        KillAt kill("fit.box");
        EXPECT_THROW(fit_mail(), std::runtime_error);
    }
    ASSERT_EQ(int32_t{cur_task->user.mail_read}, 25); // the counters did not follow the new box
    msgs.set("mail_header", "[mail %d of %d: %s]");
    lines.take();
    cur_task->typeahead = "q";
    mail_read(&sysareas[SYS_MBOX], nullptr);
    const std::string out = lines.take();
    EXPECT_NE(out.find("[mail 16 of 20: m26]"), std::string::npos) << out;
    EXPECT_EQ(int32_t{cur_task->user.mail_read}, 16);
}

// What a crash can leave of the files, put in place as the start finds them.
void put_file(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(MailBox, JournalPutsBackWhatTheBoxesLost)
{
    ASSERT_EQ(send(4, "old\n"), 0);
    const std::string old_jnl = slurp("mbox/mail.jnl");
    ASSERT_TRUE(mail_journal_checkpoint());
    EXPECT_EQ(fs::file_size("mbox/mail.jnl"), 16u); // its head alone
    const std::string carol_on_disk = slurp("mbox/mail0004.idx");
    ASSERT_EQ(send(3, "to bob 1\n"), 0); // makes bob's box
    ASSERT_EQ(send(3, "to bob 2\n"), 0);
    ASSERT_EQ(send(4, "to carol\n"), 0);
    const USER bob_before = user(3);
    const std::string jnl = slurp("mbox/mail.jnl");

    // Bob's new box never reached the disk, carol's lost its last mail, and
    // after the journal's last record come old bytes: a record of the
    // journal before it was emptied, then part of one.
    fs::remove("mbox/mail0003.idx");
    put_file("mbox/mail0004.idx", carol_on_disk);
    const std::string stale = old_jnl.substr(16) + jnl.substr(16, 40);
    put_file("mbox/mail.jnl", jnl + stale);
    USER lagging = bob_before;
    lagging.mail_last = 0;
    lagging.mail_next = 1;
    ASSERT_EQ(user_put(&lagging), 0);
    mail_journal_start();

    EXPECT_EQ(text_of(3, 1), "to bob 1\n");
    EXPECT_EQ(text_of(3, 2), "to bob 2\n");
    EXPECT_EQ(text_of(4, 1), "old\n");
    EXPECT_EQ(text_of(4, 2), "to carol\n");
    EXPECT_EQ(fs::file_size("mbox/mail.jnl"), 16u);
    EXPECT_NE(slurp("errors/errors.txt").find(str_format("%d bytes after its last whole record ignored",
                                                         static_cast<int>(stale.size()))),
              std::string::npos);
    mail_reconcile(3); // the counters follow the box
    EXPECT_EQ(int32_t{user(3).mail_last}, 2);
    ASSERT_EQ(send(3, "to bob 3\n"), 0);
    EXPECT_EQ(text_of(3, 3), "to bob 3\n");
}

// A box emptied while the journal still holds its last deliveries: the
// start sets the box aside first and puts the deliveries back into a new
// one, whose counters follow. A journal put back twice (a kill before it was
// emptied) doubles nothing; deliveries that cannot be put back stay in it,
// and the next start puts them back beside the mail that came meanwhile.
TEST_F(MailBox, ABoxEmptiedBesideTheJournalIsBuiltAgainFromIt)
{
    ASSERT_EQ(send(3, "one\n", "t1"), 0);
    ASSERT_TRUE(mail_journal_checkpoint()); // mail 1 is out of the journal
    for (int i = 2; i <= 4; ++i)
        ASSERT_EQ(send(3, str_format("mail %d\n", i), str_format("t%d", i)), 0);
    const std::string jnl = slurp("mbox/mail.jnl");
    auto present = [this] {
        std::vector<std::string> texts;
        for (int32_t n = 1; n <= 100; ++n) {
            INDEX r;
            if (mail_getindex(3, n, r) != 0)
                break; // no box: nothing
            if (r.deleted != 1)
                texts.push_back(text_of(3, n));
        }
        return texts;
    };
    const std::vector<std::string> back = {"mail 2\n", "mail 3\n", "mail 4\n"};

    put_file("mbox/mail0003.idx", "");
    mail_journal_start();
    EXPECT_TRUE(fs::exists("mbox/mail0003.cut"));
    EXPECT_EQ(present(), back); // mail 1 went with the box
    EXPECT_EQ(text_of(3, 4), "mail 4\n");
    EXPECT_EQ(int32_t{user(3).mail_last}, 4);
    EXPECT_EQ(int32_t{user(3).mail_next}, 5);
    EXPECT_EQ(fs::file_size("mbox/mail.jnl"), 16u);
    std::string errors = slurp("errors/errors.txt");
    EXPECT_NE(errors.find("mbox/mail0003.idx cut inside its record table: set aside as mbox/mail0003.cut"),
              std::string::npos);
    EXPECT_EQ(errors.find("Write open error"), std::string::npos) << errors;

    const std::string rebuilt = slurp("mbox/mail0003.idx");
    put_file("mbox/mail.jnl", jnl);
    mail_journal_start();
    EXPECT_EQ(slurp("mbox/mail0003.idx"), rebuilt);

    put_file("mbox/mail.jnl", jnl);
    fs::remove("mbox/mail0003.idx");
    fs::create_directory("mbox/mail0003.idx"); // the box cannot be opened
    mail_journal_start();
    EXPECT_NE(slurp("errors/errors.txt")
                  .find("mbox/mail0003.idx 3 deliveries of the journal could not be put back: kept in mbox/mail.jnl"),
              std::string::npos);
    fs::remove("mbox/mail0003.idx");
    ASSERT_EQ(send(3, "after\n", "t5"), 0);
    EXPECT_EQ(present(), std::vector<std::string>{"after\n"});
    mail_journal_start();
    std::vector<std::string> all = present();
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"after\n", "mail 2\n", "mail 3\n", "mail 4\n"}));
    EXPECT_EQ(int32_t{user(3).mail_last}, 5);
    ASSERT_TRUE(mail_journal_checkpoint());
    EXPECT_EQ(fs::file_size("mbox/mail.jnl"), 16u);
}

// A box that cannot take its mail back at the start (here it cannot be
// opened) keeps exactly its deliveries in the journal, through every
// checkpoint, while every other box takes mail; deliveries to it are
// refused. The next start that can open it puts them back.
TEST_F(MailBox, ABoxThatCannotTakeItsMailBackStopsNoOtherBox)
{
    ASSERT_EQ(send(3, "to bob 1\n", "b1"), 0);
    ASSERT_EQ(send(3, "to bob 2\n", "b2"), 0);
    ASSERT_EQ(send(4, "to carol\n", "c1"), 0);
    fs::remove("mbox/mail0004.idx"); // never reached the disk
    fs::remove("mbox/mail0003.idx");
    fs::create_directory("mbox/mail0003.idx"); // cannot be opened
    mail_journal_start();
    EXPECT_EQ(text_of(4, 1), "to carol\n");
    EXPECT_NE(slurp("errors/errors.txt")
                  .find("mbox/mail0003.idx 2 deliveries of the journal could not be put back: kept in mbox/mail.jnl"),
              std::string::npos);
    // The head, then bob's two deliveries (record head, record, text) alone.
    const std::uintmax_t kept = 16 + 2 * (28 + 128 + 9);
    EXPECT_EQ(fs::file_size("mbox/mail.jnl"), kept);

    EXPECT_NE(send(3, "to bob 3\n", "b3"), 0);
    for (int i = 2; i <= 3; ++i) {
        ASSERT_EQ(send(4, str_format("carol %d\n", i)), 0);
        EXPECT_EQ(text_of(4, i), str_format("carol %d\n", i));
        ASSERT_TRUE(mail_journal_checkpoint());
        EXPECT_EQ(fs::file_size("mbox/mail.jnl"), kept) << i;
    }

    fs::remove("mbox/mail0003.idx");
    mail_journal_start();
    EXPECT_EQ(text_of(3, 1), "to bob 1\n");
    EXPECT_EQ(text_of(3, 2), "to bob 2\n");
    EXPECT_EQ(int32_t{user(3).mail_last}, 2);
    EXPECT_EQ(int32_t{user(4).mail_last}, 3);
    EXPECT_EQ(fs::file_size("mbox/mail.jnl"), 16u);
}

// A kill while the journal is written again around what it keeps leaves
// the old journal with part of the new one under a temporary name, or the
// new one alone: the start removes the temporary file and puts back what
// the journal holds once more, doubling nothing, and mail flows again.
TEST_F(MailBox, AKillWhileTheJournalIsWrittenAgainLeavesTheOldOrTheNew)
{
    ASSERT_EQ(send(3, "to bob\n"), 0);
    ASSERT_EQ(send(4, "to carol\n"), 0);
    const std::string old_jnl = slurp("mbox/mail.jnl");
    const std::string carol = slurp("mbox/mail0004.idx");
    fs::remove("mbox/mail0003.idx");
    fs::create_directory("mbox/mail0003.idx");
    mail_journal_start(); // bob's delivery is kept
    const std::string new_jnl = slurp("mbox/mail.jnl");
    ASSERT_LT(new_jnl.size(), old_jnl.size());

    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "after the rename" : "before the rename");
        put_file("mbox/mail.jnl", renamed ? new_jnl : old_jnl);
        if (!renamed)
            put_file("mbox/.mail.jnl.Q7w2Ze", new_jnl.substr(0, new_jnl.size() / 2));
        put_file("mbox/mail0004.idx", carol);
        mail_journal_start();
        mail_start_check();
        EXPECT_FALSE(fs::exists("mbox/.mail.jnl.Q7w2Ze"));
        EXPECT_EQ(slurp("mbox/mail0004.idx"), carol);
        EXPECT_EQ(int32_t{user(4).mail_last}, 1);
        EXPECT_EQ(fs::file_size("mbox/mail.jnl"), new_jnl.size());
        ASSERT_EQ(send(4, "after\n"), 0);
        EXPECT_EQ(text_of(4, 2), "after\n");
        ASSERT_EQ(user_update(4, [](USER& x) { x.mail_last = 1, x.mail_next = 2; }), 0);
    }
    fs::remove("mbox/mail0003.idx");
    mail_journal_start();
    EXPECT_EQ(text_of(3, 1), "to bob\n");
}

// A box with one free place and two logged deliveries whose places hold
// other mail: the first goes into the free place, the second is kept in the
// journal. Compacted by its user (also after a delivery the journal holds),
// the box is still owed it: a start right after (a kill before the next
// checkpoint) puts it back into a free slot. Removed with its user, the box
// takes it along, also from the journal that the next checkpoint writes.
TEST_F(MailBox, KeptMailOutlastsACompactionAndGoesWithItsUser)
{
    for (int i = 1; i <= 99; ++i)
        ASSERT_EQ(send(4, str_format("c%d\n", i), str_format("c%d", i)), 0);
    const std::string others = slurp("mbox/mail0004.idx");
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "user removed" : "box compacted");
        fs::remove("mbox/mail0003.idx");
        ASSERT_EQ(user_update(3, [](USER& x) { x.mail_first = 1, x.mail_last = 0, x.mail_next = 1, x.mail_read = 0; }),
                  0);
        ASSERT_EQ(send(3, "owed 1\n", "o1"), 0);
        ASSERT_EQ(send(3, "owed 2\n", "o2"), 0);
        put_file("mbox/mail0003.idx", others);
        ASSERT_EQ(user_update(3, [](USER& x) { x.mail_last = 99, x.mail_next = 100, x.mail_read = 99; }), 0);
        mail_journal_start();
        ASSERT_EQ(text_of(3, 100), "owed 1\n");
        ASSERT_NE(slurp("errors/errors.txt").find("mbox/mail0003.idx 1 deliveries of the journal could not be put back"),
                  std::string::npos);
        if (removed) {
            mail_remove(3);
            ASSERT_TRUE(mail_journal_checkpoint());
        } else {
            for (const char* text : {"", "new\n"}) { // compacted, then again after a delivery
                if (*text != '\0') {
                    ASSERT_EQ(send(3, text, "n"), 0);
                }
                login(3);
                cur_task->mail_dirty = 1;
                fit_mail();
            }
            ASSERT_EQ(text_of(3, 19), "owed 1\n");
            ASSERT_EQ(text_of(3, 20), "new\n");
        }
        mail_journal_start();
        EXPECT_EQ(fs::file_size("mbox/mail.jnl"), 16u);
        if (removed) {
            EXPECT_FALSE(fs::exists("mbox/mail0003.idx"));
        } else {
            EXPECT_EQ(text_of(3, 21), "owed 2\n");
            EXPECT_EQ(int32_t{user(3).mail_last}, 21);
        }
        fs::remove("errors/errors.txt");
    }
}

TEST_F(MailBox, JournalLeavesChangedRecordsAndRewrittenBoxesAlone)
{
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(send(2, str_format("m%d\n", i)), 0);
    ASSERT_EQ(send(3, "b\n"), 0);
    const std::string jnl = slurp("mbox/mail.jnl");
    INDEX r;
    ASSERT_EQ(mail_getindex(3, 1, r), 0);
    r.deleted = 1; // bob deleted his mail after it was logged
    ASSERT_EQ(mail_putindex(3, r), 0);
    ASSERT_EQ(user_update(2, [](USER& x) { x.mail_read = 4; }), 0);
    ASSERT_EQ(mail_getindex(2, 2, r), 0);
    r.deleted = 1;
    ASSERT_EQ(mail_putindex(2, r), 0);
    login(2);
    cur_task->mail_dirty = 1;
    fit_mail(); // compacts alice's box: its logged deliveries are marked done with
    const std::string compacted = slurp("mbox/mail0002.idx");
    ASSERT_EQ(text_of(2, 2), "m3\n");
    ASSERT_EQ(send(2, "after\n"), 0);
    const std::string jnl_marked = slurp("mbox/mail.jnl");
    ASSERT_EQ(jnl_marked.substr(0, jnl.size()), jnl);

    // Alice's box as compacted, without the mail that came after.
    put_file("mbox/mail0002.idx", compacted);
    mail_journal_start();
    INDEX b;
    ASSERT_EQ(mail_getindex(3, 1, b), 0);
    EXPECT_EQ(b.deleted, 1); // not brought back
    EXPECT_EQ(text_of(2, 1), "m1\n");
    EXPECT_EQ(text_of(2, 2), "m3\n");
    EXPECT_EQ(text_of(2, 3), "m4\n");
    EXPECT_EQ(text_of(2, 4), "after\n"); // the old texts were not written over the new box
    EXPECT_EQ(fs::file_size("mbox/mail0002.idx"), compacted.size() + 6);
    EXPECT_EQ(slurp("errors/errors.txt").find("journal"), std::string::npos);

    // A killed box stays away.
    ASSERT_EQ(send(3, "c\n"), 0);
    const std::string bob_box = slurp("mbox/mail0003.idx");
    login(3);
    cur_task->newmail_pending = 0;
    cur_task->typeahead = "y";
    ASSERT_EQ(mail_killbox(&sysareas[SYS_MBOX], nullptr), 0);
    const std::string jnl_killed = slurp("mbox/mail.jnl");
    put_file("mbox/mail0003.idx", bob_box); // the removal had not reached the disk: the mark holds
    fs::remove("mbox/mail0003.idx");
    put_file("mbox/mail.jnl", jnl_killed);
    mail_journal_start();
    EXPECT_FALSE(fs::exists("mbox/mail0003.idx"));
}

TEST_F(MailBox, DamagedBoxIsLeftAsItIs)
{
    ASSERT_EQ(send(2, "a\n"), 0);
    ASSERT_EQ(send(2, "b\n"), 0);
    login(2);
    INDEX r;
    ASSERT_EQ(mail_getindex(2, 2, r), 0);
    r.text_length = 1 << 20; // past the end of the file
    ASSERT_EQ(mail_putindex(2, r), 0);
    const std::string before = slurp("mbox/mail0002.idx");
    fit_mail();
    EXPECT_EQ(slurp("mbox/mail0002.idx"), before);
    EXPECT_EQ(int32_t{cur_task->user.mail_last}, 2);
    EXPECT_NE(slurp("errors/errors.txt").find("text past end of file"), std::string::npos);

    std::string shortbox = before.substr(0, 5000);
    std::ofstream("mbox/mail0002.idx", std::ios::binary | std::ios::trunc) << shortbox;
    fit_mail();
    EXPECT_EQ(slurp("mbox/mail0002.idx"), shortbox);
    EXPECT_NE(slurp("errors/errors.txt").find("short mailbox index"), std::string::npos);
}

// A box emptied or cut inside its record table is set aside with a notice
// and its user's counters start again, so mail is delivered again: at the
// start, which also removes the temporary files of interrupted rewrites,
// and at a delivery that finds it so.
TEST_F(MailBox, ABoxThatCannotBeReadIsSetAsideAndMailArrivesAgain)
{
    ASSERT_EQ(send(2, "a\n"), 0);
    ASSERT_EQ(send(3, "b\n"), 0);
    ASSERT_EQ(send(4, "c\n"), 0);
    put_file("mbox/.mail0003.spl.Ab12Cd", "half a spool");
    put_file("mbox/.mail0002.idx.x9Y8z7", "half a box");
    const std::string alice = slurp("mbox/mail0002.idx");
    put_file("mbox/mail0002.idx", alice.substr(0, 5000)); // cut inside its record table
    put_file("mbox/mail0004.idx", "");                     // emptied
    put_file("mbox/mail0004.cut", "an older one");         // the name is taken

    mail_start_check();
    EXPECT_FALSE(fs::exists("mbox/.mail0003.spl.Ab12Cd"));
    EXPECT_FALSE(fs::exists("mbox/.mail0002.idx.x9Y8z7"));
    EXPECT_TRUE(slurp("mbox/mail0002.cut") == alice.substr(0, 5000));
    EXPECT_EQ(slurp("mbox/mail0004.cut"), "an older one");
    EXPECT_TRUE(fs::exists("mbox/mail0004.cut1"));
    EXPECT_EQ(text_of(3, 1), "b\n"); // a whole box stays
    const std::string errors = slurp("errors/errors.txt");
    EXPECT_NE(errors.find("mbox/mail0002.idx cut inside its record table: set aside as mbox/mail0002.cut"),
              std::string::npos);
    EXPECT_NE(errors.find("set aside as mbox/mail0004.cut1"), std::string::npos);
    EXPECT_NE(errors.find("2 temporary files of interrupted rewrites removed"), std::string::npos);
    for (int s : {2, 4}) {
        EXPECT_EQ(int32_t{user(s).mail_last}, 0) << s;
        ASSERT_EQ(send(s, "again\n"), 0) << s;
        EXPECT_EQ(text_of(s, 1), "again\n") << s;
    }

    // Cut while the host runs: the delivery sets it aside, the journal puts
    // back the mail it still holds for the box, and the delivery goes on.
    put_file("mbox/mail0003.idx", slurp("mbox/mail0003.idx").substr(0, 100));
    ASSERT_EQ(send(3, "later\n"), 0);
    EXPECT_TRUE(fs::exists("mbox/mail0003.cut"));
    EXPECT_EQ(text_of(3, 1), "b\n");
    EXPECT_EQ(text_of(3, 2), "later\n");
    EXPECT_EQ(int32_t{user(3).mail_last}, 2);
}

// The box is full and the disk takes no spool: the writer is told the disk
// is full, not that the box is.
TEST_F(MailBox, FullBoxOnAFullDiskSaysTheDiskIsFull)
{
    msgs.set("mail_full", "[box full %s]");
    msgs.set("diskfull", "[disk full]");
    for (int i = 1; i <= 100; ++i)
        ASSERT_EQ(send(3, "x\n"), 0);
    lines.take();
    // Files may grow no more (the spool's temporary file fails as on a full disk).
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    INDEX rec;
    field_set(rec.title, "late");
    MailBody body;
    body.text = "late\n";
    body.announce = false;
    const int r = mail_deliver_one(3, rec, body);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(r, 0);
    const std::string out = lines.take();
    EXPECT_NE(out.find("[disk full]"), std::string::npos) << out;
    EXPECT_EQ(out.find("box full"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists("mbox/mail0003.spl"));
}

TEST_F(MailBox, DamagedSpoolIsKeptAside)
{
    for (int i = 1; i <= 100; ++i)
        ASSERT_EQ(send(3, "x\n"), 0);
    ASSERT_EQ(send(3, "spooled\n"), 0);
    {
        std::ofstream out("mbox/mail0003.spl", std::ios::binary | std::ios::app);
        out << std::string(30, '\0'); // a torn frame after the good one
    }
    login(3);
    ASSERT_EQ(user_update(3, [](USER& x) { x.mail_read = 100; }), 0);
    cur_task->user.mail_read = 100;
    fit_mail();
    mail_flushspool();
    EXPECT_EQ(text_of(3, cur_task->user.mail_last), "spooled\n");
    EXPECT_FALSE(fs::exists("mbox/mail0003.spl"));
    EXPECT_EQ(slurp("mbox/mail0003.bad").size(), 30u);
}

TEST_F(MailBox, ForwardChainFollowsAndLoopsStay)
{
    auto forward = [&](int serial, const char* to) {
        ASSERT_EQ(user_update(serial, [to](USER& u) { field_set(u.forward, to); }), 0);
    };
    forward(2, "bob");
    forward(3, "carol");
    ASSERT_EQ(send(2, "chain\n"), 0);
    EXPECT_EQ(text_of(4, 1), "From: alice@kavo!bob@kavo\nchain\n");
    INDEX r;
    ASSERT_EQ(mail_getindex(4, 1, r), 0);
    EXPECT_EQ(r.forwarded(), 1);

    forward(4, "alice"); // alice -> bob -> carol -> alice
    ASSERT_EQ(send(2, "loop\n"), 0);
    EXPECT_EQ(text_of(2, 1), "From: alice@kavo!bob@kavo!carol@kavo>looped address 'alice@kavo'\nloop\n");
    EXPECT_FALSE(fs::exists("mbox/mail0003.idx"));

    forward(4, "alice bob"); // two targets: not followed
    ASSERT_EQ(send(4, "two\n"), 0);
    EXPECT_NE(text_of(4, 2).find(">can't forward to 'alice bob'"), std::string::npos);
}

TEST_F(MailBox, AddressWordsGroupsAndLimits)
{
    const BDATA saved_group = sysareas[SYS_GROUP];
    BDATA& ga = sysareas[SYS_GROUP];
    fs::create_directory("group");
    field_set(ga.directory, "group");
    ga.flag.fill(FLAG_WRITE);
    ASSERT_EQ(group_load(&ga), 0);
    auto make_group = [](int n, const char* name, int flag, std::initializer_list<int16_t> members) {
        USERGROUP g{};
        g.serial = static_cast<int16_t>(n);
        field_set(g.name, name);
        field_set(g.comment, "the staff");
        g.flag = static_cast<int16_t>(flag);
        std::size_t i = 0;
        for (int16_t m : members)
            g.members[i++] = m;
        ASSERT_EQ(group_put(&g), 0);
    };
    make_group(1, "staff", 0, {3, 4, 3, 0, 2});
    make_group(2, "secret", GROUP_HIDDEN, {3});
    ga.end = 2; // the group dialog keeps the range
    ga.next = 3;
    MailRecipients to;
    login(2);
    EXPECT_EQ(select_mailgroup("staff alice", to, true, access_subject()), 0);
    EXPECT_EQ(to.local, (std::vector<int>{3, 4, 2})); // each once; members end at 0
    EXPECT_EQ(select_mailgroup("secret", to, true, access_subject()), 1);
    login(1);
    EXPECT_EQ(select_mailgroup("secret", to, true, access_subject()), 0); // a sysop may
    login(2);
    ga.flag.fill(FLAG_READ); // no write right on the group area: not a group
    EXPECT_EQ(select_mailgroup("staff", to, true, access_subject()), 1);
    ga.flag.fill(FLAG_WRITE);
    EXPECT_EQ(select_mailgroup("bob nobody", to, true, access_subject()), 1);
    EXPECT_EQ(select_mailgroup("@kavo", to, true, access_subject()), 1);
    EXPECT_EQ(select_mailgroup("bob@elsewhere", to, true, access_subject()), 1);
    EXPECT_EQ(select_mailgroup("bob@KAVO", to, true, access_subject()), 0); // this host's own name
    EXPECT_EQ(to.local, (std::vector<int>{3}));
    group_reset();
    sysareas[SYS_GROUP] = saved_group;
}

TEST_F(MailBox, LoopTestComparesWholeElements)
{
    EXPECT_TRUE(mail_path_has("From: a@h!bob@h", "bob@h"));
    EXPECT_FALSE(mail_path_has("From: a@h!bigbob@h", "bob@h"));
    EXPECT_FALSE(mail_path_has("From: bob@hh", "bob@h"));
}

TEST_F(MailBox, ForwardUsesTheRecipientsRights)
{
    uucp_def.uucp_mail = 1;
    sysareas[SYS_UUCP].flag.fill(FLAG_HIDDEN);
    sysareas[SYS_UUCP].flag[9] = FLAG_WRITE;
    ASSERT_EQ(user_update(3, [](USER& u) { field_set(u.forward, "x@outside.example"); }), 0);
    login(1); // a sysop sends; bob may not use the gateway
    ASSERT_EQ(send(3, "stay\n"), 0);
    uucp_def.uucp_mail = 0;
    EXPECT_NE(text_of(3, 1).find(">can't forward to 'x@outside.example'"), std::string::npos);
}

TEST_F(MailBox, KillBoxUnderTheLock)
{
    ASSERT_EQ(send(2, "a\n"), 0);
    login(2);
    cur_task->newmail_pending = 1; // mail arrived after the question
    cur_task->typeahead = "y";
    EXPECT_EQ(mail_killbox(&sysareas[SYS_MBOX], nullptr), 1);
    EXPECT_TRUE(fs::exists("mbox/mail0002.idx"));
    cur_task->newmail_pending = 0;
    cur_task->typeahead = "y";
    EXPECT_EQ(mail_killbox(&sysareas[SYS_MBOX], nullptr), 0);
    EXPECT_FALSE(fs::exists("mbox/mail0002.idx"));
    EXPECT_EQ(int32_t{user(2).mail_last}, 0);
    EXPECT_EQ(int32_t{user(2).mail_next}, 1);
}

} // namespace
} // namespace kavo
