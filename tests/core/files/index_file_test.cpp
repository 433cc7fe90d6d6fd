// Article index files: the record codec at every offset, file names and
// layouts, creation, reads and writes, appends that leave no torn record,
// damaged files, the walks and searches.
#include "core/files/index_file.h"

#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/text/fixed_str.h"

#include "tests/core/timed_line.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <vector>

using namespace kavo;
namespace fs = std::filesystem;

namespace {

// Takes the bytes unchanged, zero bytes included, which the record tables are full of. A missing
// file reads as an empty string.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the value from the highest byte down: 04 03 02 01 gives 0x01020304. The cast to unsigned
// char keeps a byte such as 0xE2 from being sign-extended over the higher bits. The caller makes
// sure that four bytes exist at off.
uint32_t le32(const std::string& bytes, std::size_t off)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[off + static_cast<std::size_t>(i)]);
    return v;
}

// A fresh working directory (with "errors" for the error log), a line
// record as the current line and short retries.
class IndexFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An array rather than a pointer to a literal, because mkdtemp writes the final name into
        // it.
        char tmpl[] = "/tmp/kavo_idx_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        fs::create_directory("errors");
        fs::create_directory("bd");
        // The current line is a global pointer, so the old one is kept and put back in TearDown,
        // before line_ is destroyed with the fixture.
        saved_task_ = cur_task;
        line_ = std::make_unique<TASK>();
        field_set(line_->tty, "ttyN01");
        cur_task = line_.get();
        saved_policy_ = set_open_retry_policy({2, std::chrono::milliseconds(10)});
        // Kind 1 with serial 5 gives file names that start with "b05_". The tests set next and
        // first_stored themselves where the range matters.
        board_.kind = 1;
        board_.serial = 5;
        board_.directory = "bd";
    }
    void TearDown() override
    {
        cur_task = saved_task_;
        set_open_retry_policy(saved_policy_);
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    // Empty as long as nothing has been reported.
    std::string errors() const { return slurp(dir_ / "errors" / "errors.txt"); }

    // The time follows from the number, so item 149 gets 1149 and records can be told apart. The
    // text offset and length are left for the append to fill in.
    static INDEX article(int32_t n, std::string_view title, int16_t author = 7)
    {
        INDEX r;
        r.number = n;
        r.author = author;
        r.time = 1000u + static_cast<uint32_t>(n);
        field_set(r.title, title);
        field_set(r.author_id, "taro");
        return r;
    }

    fs::path dir_;
    fs::path old_cwd_;
    std::unique_ptr<TASK> line_;
    TASK* saved_task_ = nullptr;
    OpenRetryPolicy saved_policy_;
    IndexArea board_;
};

} // namespace

TEST(IndexCodec, EveryFieldAtItsOffset)
{
    // The values are chosen so that the bytes of the multi-byte fields differ from each other.
    // Swapped bytes or two fields in each other's place then show up at a definite offset.
    INDEX r;
    r.number = 0x01020304;
    r.text_offset = 0x11121314;
    r.author = 0x2122;
    r.mail_no() = 0x3132;
    r.text_length = 0x41424344;
    r.res_count() = 0x51525354;
    r.deleted = -1;
    r.note_status() = 0x61;
    r.binary() = 0xE2;
    r.forwarded() = 0xF3;
    r.time = 0xA1A2A3A4;
    r.last_res_time() = 0xB1B2B3B4;
    r.origin_host = -2;
    // The three text fields are filled to their full width without a closing zero, so the codec
    // has to copy by size and not stop at a string end. They take 64, 10 and 18 bytes, which
    // brings the record to 128.
    std::memset(r.title, 'T', sizeof r.title);
    std::memset(r.author_id, 'I', sizeof r.author_id);
    std::memset(r.author_handle, 'H', sizeof r.author_handle);
    const IndexBytes b = index_encode(r);
    // Pairs of a file offset and the bytes expected from there, lowest byte first. The negative
    // values are stored in two's complement: -2 in four bytes is FE FF FF FF.
    const std::vector<std::pair<std::size_t, std::vector<uint8_t>>> want = {
        {0, {0x04, 0x03, 0x02, 0x01}},   {4, {0x14, 0x13, 0x12, 0x11}},  {8, {0x22, 0x21}},
        {10, {0x32, 0x31}},              {12, {0x44, 0x43, 0x42, 0x41}}, {16, {0x54, 0x53, 0x52, 0x51}},
        {20, {0xFF}},                    {21, {0x61}},                   {22, {0xE2}},
        {23, {0xF3}},                    {24, {0xA4, 0xA3, 0xA2, 0xA1}}, {28, {0xB4, 0xB3, 0xB2, 0xB1}},
        {32, {0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& [off, bytes] : want)
        for (std::size_t i = 0; i < bytes.size(); ++i)
            EXPECT_EQ(b[off + i], bytes[i]) << "offset " << off + i;
    for (std::size_t i = 36; i < 100; ++i)
        EXPECT_EQ(b[i], 'T');
    for (std::size_t i = 100; i < 110; ++i)
        EXPECT_EQ(b[i], 'I');
    for (std::size_t i = 110; i < 128; ++i)
        EXPECT_EQ(b[i], 'H');

    const INDEX back = index_decode(b);
    // Comparing the encoded bytes covers the whole record at once, so a field lost in decoding
    // shows here.
    EXPECT_EQ(index_encode(back), b);
    // Several accessors are different names for one stored field: preserved and downloads both
    // return the 0x3132 that was set through mail_no. A change to one name therefore changes the
    // others.
    INDEX alias = back;
    EXPECT_EQ(alias.preserved(), 0x3132);
    EXPECT_EQ(alias.downloads(), 0x3132);
    EXPECT_EQ(alias.attach_length(), 0x51525354);
    EXPECT_EQ(alias.file_size(), 0x51525354);
    EXPECT_EQ(alias.attached(), 0x61);
    EXPECT_EQ(alias.filemail(), 0xE2);
    EXPECT_EQ(alias.orig_time(), 0xB1B2B3B4u);
    EXPECT_EQ(alias.attach_time(), 0xB1B2B3B4u);
    EXPECT_EQ(back.origin_host, -2);
    EXPECT_EQ(back.deleted, -1);
}

TEST(IndexNames, FileNumberSlotAndKindLetter)
{
    IndexArea a;
    a.serial = 5;
    a.directory = "bd";
    a.kind = 1;
    // A file holds 100 items and counting starts at 1, so the file number is (n - 1) / 100 and the
    // slot (n - 1) % 100. Item 100 is slot 99 of file 0, item 101 slot 0 of file 1, and item 12345
    // falls in file 123.
    EXPECT_EQ(idx_file_name(a, 1), "b05_0000.idx");
    EXPECT_EQ(idx_file_name(a, 100), "b05_0000.idx");
    EXPECT_EQ(idx_slot(100), 99);
    EXPECT_EQ(idx_file_name(a, 101), "b05_0001.idx");
    EXPECT_EQ(idx_slot(101), 0);
    // Item numbers start at 1, so 0 has no file and gives an empty name, as an unknown kind does
    // below.
    EXPECT_EQ(idx_file_name(a, 0), "");
    a.kind = 2;
    EXPECT_EQ(idx_file_name(a, 12345), "p05_0123.idx");
    a.kind = 3;
    a.serial = 12;
    EXPECT_EQ(idx_file_name(a, 1), "s12_0000.idx");
    a.kind = 0;
    EXPECT_EQ(idx_file_name(a, 1), "");
    a.kind = 1;
    a.serial = 5;
    TASK t;
    TASK* saved = cur_task;
    // idx_path also leaves its result in the path field of the current task, so a separate task is
    // put in for the check.
    cur_task = &t;
    EXPECT_EQ(idx_path(a, 101), "bd/b05_0001.idx");
    EXPECT_EQ(field_view(t.path), "bd/b05_0001.idx");
    cur_task = saved;
}

TEST_F(IndexFiles, CreatedFilesHaveTheirLayoutAndEmptyRecords)
{
    struct Case {
        int kind;
        bool mnotes;
        std::size_t size;
        const char* name;
    };
    // The record table takes 100 * 128 = 12800 bytes. A kind 1 area adds 400 bytes, four for each
    // slot, and with mnotes 2000. The other kinds have nothing after the table.
    const Case cases[] = {
        {1, false, 13200, "bd/b05_0000.idx"},
        {1, true, 14800, "bd/b05_0000.idx"},
        {2, false, 12800, "bd/p05_0000.idx"},
        {3, false, 12800, "bd/s05_0000.idx"},
    };
    for (const Case& c : cases) {
        IndexArea a = board_;
        a.kind = c.kind;
        a.mnotes = c.mnotes;
        ASSERT_EQ(idx_create(a), 0);
        const std::string bytes = slurp(c.name);
        ASSERT_EQ(bytes.size(), c.size) << c.name;
        for (int slot = 0; slot < index_slots; ++slot) {
            INDEX r = index_decode(std::span<const uint8_t, 128>(
                reinterpret_cast<const uint8_t*>(bytes.data()) + slot * 128, 128));
            EXPECT_EQ(r.number, slot + 1);
            // An empty slot is numbered by its place in the file and marked deleted, so a walk
            // passes over it like a deleted item.
            EXPECT_EQ(r.deleted, 1);
            EXPECT_EQ(r.time, 0u);
            EXPECT_EQ(r.title[0], '\0');
        }
        // The search starts behind the table. For the kinds without a tail that is the end of the
        // file, and the result is npos as well.
        EXPECT_EQ(bytes.find_first_not_of('\0', 12800), std::string::npos);
        // The first two cases share a name, so the file has to go before the next layout is made.
        fs::remove(c.name);
    }
    // The file of item 101 is the second one.
    board_.next = 101;
    ASSERT_EQ(idx_create(board_), 0);
    EXPECT_TRUE(fs::exists("bd/b05_0001.idx"));
    EXPECT_FALSE(fs::exists(dir_ / "errors" / "errors.txt"));
}

TEST_F(IndexFiles, ReadOutsideTheStoredRangeFailsWithoutReport)
{
    // first_stored is the first readable item and next is one past the last, so just 101 and 102
    // can be read.
    board_.first_stored = 101;
    board_.next = 103;
    ASSERT_EQ(idx_create_for(board_, 101), 0);
    INDEX r;
    EXPECT_EQ(idx_read(board_, 100, r), 1);
    EXPECT_EQ(idx_read(board_, 103, r), 1);
    EXPECT_EQ(idx_read(board_, 102, r), 0);
    EXPECT_EQ(r.number, 102); // forced, although the empty slot holds 2
    EXPECT_EQ(r.deleted, 1);
    EXPECT_FALSE(fs::exists(dir_ / "errors" / "errors.txt"));
    // A missing file within the range is reported.
    board_.first_stored = 1;
    // Item 5 is now inside the range, but its file was never made, which counts as an error and
    // not as a plain miss.
    EXPECT_EQ(idx_read(board_, 5, r), 1);
    EXPECT_NE(errors().find("Read open error"), std::string::npos);
    EXPECT_NE(errors().find("bd/b05_0000.idx"), std::string::npos);
}

TEST_F(IndexFiles, WriteSetsTheRecordAndTheBoardTimeWord)
{
    for (bool mnotes : {false, true}) {
        board_.mnotes = mnotes;
        board_.next = 150;
        ASSERT_EQ(idx_create_for(board_, 101), 0);
        INDEX w = article(149, "hello");
        // Differs from the record's time of 1149, so the check below can tell which of the two was
        // copied into the time word.
        w.last_res_time() = 77777;
        ASSERT_EQ(idx_write(board_, w), 0);
        INDEX r;
        ASSERT_EQ(idx_read(board_, 149, r), 0);
        // The bytes are compared, so every stored field has to survive the write and the read.
        EXPECT_EQ(index_encode(r), index_encode(w));
        const std::string bytes = slurp("bd/b05_0001.idx");
        // Item 149 is in slot 48, so its word is at 12800 + 192 = 12992. With mnotes the word
        // holds the time of the last response, otherwise the time of the article.
        EXPECT_EQ(le32(bytes, 12800 + 48 * 4), mnotes ? 77777u : w.time);
        EXPECT_EQ(bytes.size(), mnotes ? 14800u : 13200u); // nothing added
        // The other layout has to start from a new file, as the tail has a different size.
        fs::remove("bd/b05_0001.idx");
    }
    // A pool has no time words: the texts start at 12800.
    IndexArea pool = board_;
    pool.kind = 2;
    pool.next = 2;
    ASSERT_EQ(idx_create(pool), 0);
    ASSERT_EQ(idx_write(pool, article(1, "x")), 0);
    // A time word written by mistake would have made the file 12804 bytes long.
    EXPECT_EQ(slurp("bd/p05_0000.idx").size(), 12800u);
}

TEST_F(IndexFiles, AppendStoresTextThenRecord)
{
    board_.next = 1;
    INDEX a = article(1, "first");
    ASSERT_EQ(idx_append(board_, a, "line one\n"), 0); // creates the file
    board_.next = 2;
    INDEX b = article(2, "second");
    ASSERT_EQ(idx_append(board_, b, "\nline two\n"), 0);
    // Reads stop below next, so item 2 can be read only from here on.
    board_.next = 3;
    // The append writes offset and length back into the caller's record. The first text begins
    // behind the table and time words at 13200 and is 9 bytes long, so the second begins at 13209.
    EXPECT_EQ(a.text_offset, 13200);
    EXPECT_EQ(a.text_length, 9);
    EXPECT_EQ(b.text_offset, 13209);
    INDEX r;
    std::string text;
    ASSERT_EQ(idx_read(board_, 2, r), 0);
    EXPECT_EQ(r.text_offset, 13209);
    ASSERT_EQ(idx_read_text(board_, r, text), 0);
    EXPECT_EQ(text, "\nline two\n");
    ASSERT_EQ(idx_read(board_, 1, r), 0);
    ASSERT_EQ(idx_read_text(board_, r, text), 0);
    EXPECT_EQ(text, "line one\n");
    EXPECT_EQ(fs::file_size("bd/b05_0000.idx"), 13200u + 9 + 10);

    // Deleting one leaves the other as it was.
    ASSERT_EQ(idx_delete(board_, 1), 0);
    ASSERT_EQ(idx_read(board_, 1, r), 0);
    EXPECT_EQ(r.deleted, 1);
    ASSERT_EQ(idx_read(board_, 2, r), 0);
    EXPECT_EQ(r.deleted, 0);
    EXPECT_STREQ(r.title, "second");
}

TEST_F(IndexFiles, FailedAppendLeavesTheFileAsItWas)
{
    board_.next = 1;
    INDEX a = article(1, "kept");
    ASSERT_EQ(idx_append(board_, a, "kept text\n"), 0);
    board_.next = 2;
    const std::string before = slurp("bd/b05_0000.idx");

    // The file may not grow past a limit: the text write fails part way.
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // return an error that the append can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, because a process without privileges can't raise a lowered
    // hard limit again. About 100 of the 5000 text bytes still fit, so the failure comes in the
    // middle of the text.
    small.rlim_cur = before.size() + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    INDEX b = article(2, "lost");
    const int r = idx_append(board_, b, std::string(5000, 'x'));
    // The limit holds for the whole process, so it is lifted before the files are looked at and
    // results are printed.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(r, 2); // a write failed
    // The part of the text that was written has been cut off again, and no record refers to it.
    EXPECT_EQ(slurp("bd/b05_0000.idx"), before);
    INDEX back;
    // Raising next makes slot 1 readable without writing it, which shows what the failed append
    // left there.
    board_.next = 3;
    ASSERT_EQ(idx_read(board_, 2, back), 0);
    EXPECT_EQ(back.deleted, 1); // the slot is still empty
    EXPECT_NE(errors().find("Write error"), std::string::npos);
}

TEST_F(IndexFiles, DamagedFilesAreReportedNotUsed)
{
    // Set past both items at once, so they can be read and rewritten without raising it after each
    // append.
    board_.next = 3;
    INDEX a = article(1, "a");
    ASSERT_EQ(idx_append(board_, a, "text a\n"), 0);
    INDEX b = article(2, "b");
    ASSERT_EQ(idx_append(board_, b, "text b\n"), 0);
    const fs::path file = "bd/b05_0000.idx";

    // A record whose text runs past the end of the file, and one with a
    // negative length.
    INDEX bad = b;
    bad.text_length = 100000;
    // The write takes the record as given; the text range is checked when the text is read.
    ASSERT_EQ(idx_write(board_, bad), 0);
    std::string text = "untouched";
    EXPECT_EQ(idx_read_text(board_, bad, text), 1);
    // The output is cleared on failure, so a caller who ignores the result doesn't show the text
    // of an earlier article.
    EXPECT_EQ(text, "");
    EXPECT_NE(errors().find("text past end of file"), std::string::npos);
    bad.text_length = -5;
    EXPECT_EQ(idx_read_text(board_, bad, text), 1);
    bad.text_length = 7;
    // The length is valid again here, so the offset alone causes the refusal: a text may not begin
    // before the end of the table.
    bad.text_offset = 100; // inside the record table
    EXPECT_EQ(idx_read_text(board_, bad, text), 1);
    // The good article is still readable.
    INDEX r;
    ASSERT_EQ(idx_read(board_, 1, r), 0);
    ASSERT_EQ(idx_read_text(board_, r, text), 0);
    EXPECT_EQ(text, "text a\n");

    // A file cut short: reads past its end and writes are refused, and the
    // file is not extended by a write.
    fs::resize_file(file, 5000);
    EXPECT_EQ(idx_read(board_, 1, r), 0); // slot 0 is still whole
    EXPECT_EQ(idx_read(board_, 2, r), 0);
    // Items 50 and 59 are brought into the stored range, so the refusals come from the short file
    // and not from the range check.
    board_.next = 60;
    EXPECT_EQ(idx_read(board_, 50, r), 1);
    EXPECT_NE(errors().find("short index file"), std::string::npos);
    EXPECT_EQ(idx_write(board_, article(50, "x")), 1);
    INDEX c = article(59, "c");
    EXPECT_EQ(idx_append(board_, c, "more"), 1);
    // Writing at the slot's offset would have stretched the file and filled the gap with zeros,
    // hiding the damage.
    EXPECT_EQ(fs::file_size(file), 5000u);
}

TEST_F(IndexFiles, CreateKeepsAFileThatHoldsLiveItems)
{
    board_.next = 1;
    INDEX a = article(1, "live");
    ASSERT_EQ(idx_append(board_, a, "keep me\n"), 0);
    board_.next = 2;
    const std::string before = slurp("bd/b05_0000.idx");
    // next is 2, which still belongs to the first file, and item 1 in it is live. Creating it
    // again would wipe that item, so the call is refused and reported.
    EXPECT_EQ(idx_create(board_), 1);
    EXPECT_EQ(slurp("bd/b05_0000.idx"), before);
    EXPECT_NE(errors().find("File data error"), std::string::npos);
    // Once the item is deleted the file may be made again.
    ASSERT_EQ(idx_delete(board_, 1), 0);
    EXPECT_EQ(idx_create(board_), 0);
    // The size is back to table and time words, so the text of the deleted item is gone with the
    // old file.
    EXPECT_EQ(fs::file_size("bd/b05_0000.idx"), 13200u);
}

TEST_F(IndexFiles, WalksSkipDeletedForOthersNotForSigops)
{
    board_.next = 6;
    for (int n = 1; n <= 5; ++n) {
        INDEX r = article(n, n % 2 ? "odd" : "even");
        ASSERT_EQ(idx_append(board_, r, "t\n"), 0);
    }
    // Items 1, 4 and 5 stay live.
    ASSERT_EQ(idx_delete(board_, 2), 0);
    ASSERT_EQ(idx_delete(board_, 3), 0);
    // The first and last item of the walk, and whether deleted items are shown.
    IndexWalk user{1, 5, false};
    IndexWalk sigop{1, 5, true};
    INDEX r;
    // The walk begins at the given item and moves by the last argument. From 2 upwards it passes 2
    // and 3 and stops at 4; from 3 downwards it reaches 1. With deleted items shown it stops at
    // once.
    ASSERT_EQ(idx_skip_deleted(board_, user, 2, r, 1), 0);
    EXPECT_EQ(r.number, 4);
    ASSERT_EQ(idx_skip_deleted(board_, sigop, 2, r, 1), 0);
    EXPECT_EQ(r.number, 2);
    ASSERT_EQ(idx_skip_deleted(board_, user, 3, r, -1), 0);
    EXPECT_EQ(r.number, 1);
    IndexWalk narrow{2, 3, false};
    // Both items in this range are deleted, and the walk may not go on to the live item 4 beyond
    // it.
    EXPECT_EQ(idx_skip_deleted(board_, narrow, 2, r, 1), 1);
    EXPECT_EQ(idx_skip_deleted(board_, user, 6, r, 1), 1); // outside the range
    // Item 1 is live, so only the break flag can end this walk without a result.
    cur_task->break_flag = 1;
    EXPECT_EQ(idx_skip_deleted(board_, user, 1, r, 1), 1);
    cur_task->break_flag = 0;
}

TEST_F(IndexFiles, SearchByTitleAuthorAndPoolComment)
{
    IndexArea pool = board_;
    pool.kind = 2;
    pool.next = 5;
    // Found below with the plain word "line", so the search ignores both character width and case.
    INDEX r1 = article(1, "\x82\x6B\x82\x68\x82\x6D\x82\x64 News", 7); // full-width "LINE"
    INDEX r2 = article(2, "other", 8);
    INDEX r3 = article(3, "net copy", 7);
    r3.origin_host = 12; // written on another host
    INDEX r4 = article(4, "", 9);
    const char file_and_comment[] = "GAME.LZH\0a puzzle game";
    // A pool title holds a file name, a zero byte and then a comment. field_set with a C string
    // would stop at the zero, so the whole array is copied, 23 bytes including the last zero.
    std::memcpy(r4.title, file_and_comment, sizeof file_and_comment);
    for (INDEX* r : {&r1, &r2, &r3, &r4})
        ASSERT_EQ(idx_append(pool, *r, "d\n"), 0);
    IndexWalk all{1, 4, false};
    INDEX r;
    // Author 0 stands for any author, and an empty word, used further down, for any title.
    ASSERT_EQ(idx_search(pool, all, 1, r, 0, "line", 1), 0);
    EXPECT_EQ(r.number, 1);
    ASSERT_EQ(idx_search(pool, all, 1, r, 0, "puzzle", 1), 0);
    EXPECT_EQ(r.number, 4);
    ASSERT_EQ(idx_search(pool, all, 1, r, 0, "game.lzh", 1), 0);
    EXPECT_EQ(r.number, 4);
    // From 2 upwards the authors are 8, 7 and 9. Item 3 has the right number, but its author
    // number belongs to another host, so it doesn't count.
    ASSERT_EQ(idx_search(pool, all, 2, r, 7, "", 1), 1); // item 3 is not local
    // Downwards from 4 the search passes over item 3 for the same reason and ends at item 1.
    ASSERT_EQ(idx_search(pool, all, 4, r, 7, "", -1), 0);
    EXPECT_EQ(r.number, 1);
    ASSERT_EQ(idx_search(pool, all, 1, r, 8, "oth", 1), 0);
    EXPECT_EQ(r.number, 2);
    // Author and word have to fit the same item: "line" is in item 1, which is by author 7.
    EXPECT_EQ(idx_search(pool, all, 1, r, 8, "line", 1), 1);
    // The comment rule holds for pools only.
    IndexArea board = pool;
    board.kind = 1;
    // Another serial gives the board a file name of its own.
    board.serial = 6;
    board.next = 2;
    INDEX b = r4;
    b.number = 1;
    ASSERT_EQ(idx_append(board, b, "d\n"), 0);
    // On a board the title ends at the zero byte, so the word behind it isn't found.
    EXPECT_EQ(idx_search(board, IndexWalk{1, 1, false}, 1, r, 0, "puzzle", 1), 1);
}

TEST_F(IndexFiles, AreaRecordFormsNeedTheAreaLayer)
{
    // The operations are global and shared with the other tests, so they are put back at the end.
    const IndexAreaOps saved = index_area_ops;
    index_area_ops = IndexAreaOps{};
    INDEX r;
    // With no operations set, the form that takes an area record fails before it needs the record,
    // so even a null pointer gives a plain 1.
    EXPECT_EQ(idx_read(static_cast<const BDATA*>(nullptr), 1, r), 1);
    // Static, because a lambda without captures can still refer to it.
    static IndexArea described;
    described = board_;
    described.next = 2;
    index_area_ops.describe = [](const BDATA*) { return described; };
    index_area_ops.is_sigop = [](const BDATA*) { return false; };
    int dummy = 0;
    // The pointer serves as a mere handle. Both callbacks ignore it, so the int behind it is never
    // read as an area record by them.
    const auto* area = reinterpret_cast<const BDATA*>(&dummy);
    INDEX a = article(1, "via record");
    ASSERT_EQ(idx_append(area, a, "x\n"), 0);
    ASSERT_EQ(idx_read(area, 1, r), 0);
    EXPECT_STREQ(r.title, "via record");
    EXPECT_EQ(idx_path(area, 1), "bd/b05_0000.idx");
    index_area_ops = saved;
}

TEST_F(IndexFiles, CreateNewNeverReplacesAFile)
{
    // The default layout is a bare table without time words, so texts begin at 12800.
    const IndexLayout box{};
    ASSERT_EQ(index_file_create_new("bd/box.idx", box), 0);
    EXPECT_EQ(fs::file_size("bd/box.idx"), 12800u);
    INDEX a = article(1, "kept");
    ASSERT_EQ(index_file_append("bd/box.idx", box, a, 0, "kept text\n"), 0);
    const std::string before = slurp("bd/box.idx");
    // An existing file counts as success, so callers can make sure of a file without checking for
    // it first.
    ASSERT_EQ(index_file_create_new("bd/box.idx", box), 0); // there already: left alone
    EXPECT_EQ(slurp("bd/box.idx"), before);
    // Just box.idx may be left in the directory; a temporary name that stayed behind would make it
    // 2.
    EXPECT_EQ(std::distance(fs::directory_iterator("bd"), fs::directory_iterator()), 1); // no leftovers
}

TEST_F(IndexFiles, AFileMadeWithItsFirstTextIsWholeOrNotThere)
{
    const IndexLayout box{};
    StagedAppend first;
    ASSERT_EQ(first.create_with_text("bd/box.idx", box, "first text\n"), 0);
    // The empty table and the text, under the name at once; nothing else.
    ASSERT_EQ(index_file_create_new("bd/empty.idx", box), 0);
    // The text follows the empty table directly. No slot names it yet; that is the work of
    // put_record below.
    EXPECT_EQ(slurp("bd/box.idx"), slurp("bd/empty.idx") + "first text\n");
    fs::remove("bd/empty.idx");
    EXPECT_EQ(std::distance(fs::directory_iterator("bd"), fs::directory_iterator()), 1);
    ASSERT_TRUE(first.same_file());
    INDEX a = article(1, "one");
    // The text is already in place, so this stores its offset and length in slot 0 and makes it
    // reachable.
    ASSERT_EQ(first.put_record(a, 0), 0);
    ASSERT_TRUE(first.flush());
    INDEX r;
    std::string text;
    ASSERT_EQ(index_file_read("bd/box.idx", 0, r), 0);
    ASSERT_EQ(index_file_read_text("bd/box.idx", box, r, text), 0);
    EXPECT_EQ(text, "first text\n");

    // The name taken meanwhile: that file is left as it is.
    const std::string before = slurp("bd/box.idx");
    StagedAppend second;
    // 3 tells the caller that the name is taken. It is kept apart from the error results and isn't
    // reported, as the log check below shows.
    EXPECT_EQ(second.create_with_text("bd/box.idx", box, "second\n"), 3);
    EXPECT_EQ(slurp("bd/box.idx"), before);
    EXPECT_FALSE(fs::exists(dir_ / "errors" / "errors.txt"));
    // Taken back before its record: the file is an empty box again.
    StagedAppend third;
    ASSERT_EQ(third.create_with_text("bd/other.idx", box, "withdrawn\n"), 0);
    // Cuts the text off but keeps the file, since by now others may have found it under its name.
    third.withdraw();
    EXPECT_EQ(fs::file_size("bd/other.idx"), 12800u);
}

TEST_F(IndexFiles, FirstFreeSlotSkipsRecordsInUseAndStopsAtADamagedEnd)
{
    const IndexLayout box{};
    ASSERT_EQ(index_file_create_new("bd/box.idx", box), 0);
    // Leaves a gap at 3 and 4, so a search from 0 has to find the gap and one from 5 has to go on
    // to 6.
    for (int slot : {0, 1, 2, 5}) {
        INDEX a = article(slot + 1, "used");
        ASSERT_EQ(index_file_write("bd/box.idx", box, a, slot), 0);
    }
    struct Case {
        int first;
        int expected;
    };
    // The search begins with the given slot itself: from 3 the answer is 3, and the last slot, 99,
    // is returned when it is free.
    for (const Case c : {Case{0, 3}, Case{3, 3}, Case{5, 6}, Case{99, 99}})
        EXPECT_EQ(index_file_first_free("bd/box.idx", c.first), c.expected) << c.first;
    EXPECT_FALSE(fs::exists(dir_ / "errors" / "errors.txt"));

    // Every slot from 5 on in use: none free.
    for (int slot = 6; slot < index_slots; ++slot) {
        INDEX a = article(slot + 1, "used");
        ASSERT_EQ(index_file_write("bd/box.idx", box, a, slot), 0);
    }
    // A full table gives one past the last slot, so callers have to compare with index_slots
    // before they use the result.
    EXPECT_EQ(index_file_first_free("bd/box.idx", 5), index_slots);
    // A table cut short ends the walk at the first slot not whole (reported).
    fs::resize_file("bd/box.idx", 40 * 128 + 50);
    EXPECT_EQ(index_file_first_free("bd/box.idx", 5), 40);
    EXPECT_NE(errors().find("short index file"), std::string::npos);
    // A file that can't be opened gives -1, which can't be mistaken for a slot.
    EXPECT_EQ(index_file_first_free("bd/none.idx", 0), -1);
}

TEST_F(IndexFiles, StagedAppendNamesTheTextOnlyOnTheSameFile)
{
    const IndexLayout box{};
    ASSERT_EQ(index_file_create_new("bd/box.idx", box), 0);

    // Text first; the slot stays empty until the record is put.
    StagedAppend first;
    ASSERT_EQ(first.put_text("bd/box.idx", box, "first text\n"), 0);
    EXPECT_EQ(fs::file_size("bd/box.idx"), 12800u + 11);
    INDEX r;
    ASSERT_EQ(index_file_read("bd/box.idx", 0, r), 0);
    EXPECT_TRUE(index_slot_unused(r));
    // A second append in between takes the bytes after it.
    StagedAppend second;
    // The 11 bytes of the first text are already in the file, so this one begins at 12811. Neither
    // append waits for the other to put its record.
    ASSERT_EQ(second.put_text("bd/box.idx", box, "second\n"), 0);
    // The text is flushed and the name checked before the record is put, so a record never refers
    // to a text that may be missing from this file.
    ASSERT_TRUE(first.flush());
    ASSERT_TRUE(first.same_file());
    INDEX a = article(1, "one");
    ASSERT_EQ(first.put_record(a, 0), 0);
    ASSERT_TRUE(first.flush());
    // The offset was fixed when the text was put, so the second append hasn't moved it.
    EXPECT_EQ(a.text_offset, 12800);
    std::string text;
    ASSERT_EQ(index_file_read("bd/box.idx", 0, r), 0);
    ASSERT_EQ(index_file_read_text("bd/box.idx", box, r, text), 0);
    EXPECT_EQ(text, "first text\n");

    // Taken back: its slot empty again; the text stays as unnamed bytes
    // when another text follows it, and is cut when it is the last.
    INDEX b = article(2, "two");
    ASSERT_EQ(second.put_record(b, 1), 0);
    second.withdraw();
    ASSERT_EQ(index_file_read("bd/box.idx", 1, r), 0);
    EXPECT_TRUE(index_slot_unused(r));
    // The second text was the last in the file and could be cut. The first, which a record names,
    // ends at 12811 and is untouched.
    EXPECT_EQ(fs::file_size("bd/box.idx"), 12800u + 11);

    // The box renamed over (a compaction) between the stages: the text went
    // with the old file and nothing is written into the new one.
    StagedAppend third;
    ASSERT_EQ(third.put_text("bd/box.idx", box, "lost with the old file\n"), 0);
    ASSERT_EQ(index_file_create_new("bd/new.idx", box), 0);
    const std::string fresh = slurp("bd/new.idx");
    // The name now leads to a new file, while the staged append still belongs to the old one.
    fs::rename("bd/new.idx", "bd/box.idx");
    EXPECT_FALSE(third.same_file());
    // Has to work without reopening by name, or it would cut or change the new file; the
    // comparison below would show that.
    third.withdraw();
    EXPECT_EQ(slurp("bd/box.idx"), fresh);
    fs::remove("bd/box.idx");
    // A name that no longer exists counts as a different file, not as an error.
    EXPECT_FALSE(third.same_file());
}
