// Mnotes files: the RES and NOTEID codecs, the response file layout of the
// first response and of a new group, cutting the last response back off,
// replacing it, the first new response by time, the response limit, and
// damaged response and index files.
#include "core/files/locks.h"
#include "tests/messages/mnotes/mnotes_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

using MnotesFile = MnotesTest;

// The records are packed little-endian: with the numbers below, a swapped, shifted or narrowed
// field shows in a byte compared here. A change of offset would make response files already on
// disk unreadable.
TEST_F(MnotesFile, ResAndNoteIdCodecsKeepTheirOffsets)
{
    RES r;
    r.note = 0x01020304;
    r.number = 7;
    r.text_offset = 1264;
    r.author = -2;
    r.text_length = 0x11223344;
    r.time = 0xA0B0C0D0;
    r.deleted = 1;
    field_set(r.author_id, "taro");
    field_set(r.author_handle, "Taro");
    r.origin_host = 9;
    r.origin_time = 0x55667788;
    ResBytes b{};
    res_encode(r, b);
    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[4], 7);
    // 1264 is 0x04F0, so both bytes are needed: 0xF0 + 4 * 256.
    EXPECT_EQ(b[8] | (b[9] << 8), 1264);
    // The author is a signed 16-bit field, since the text length starts two bytes on at 14; -2 is
    // stored as FE FF and has to come back negative.
    EXPECT_EQ(b[12], 0xFE);
    EXPECT_EQ(b[14], 0x44);
    EXPECT_EQ(b[18], 0xD0);
    EXPECT_EQ(b[22], 1);
    EXPECT_EQ(b[24], 't');
    EXPECT_EQ(b[34], 'T');
    EXPECT_EQ(b[52], 9);
    EXPECT_EQ(b[56], 0x88);
    // The record is 64 bytes long; its last four belong to no field and are written as zero.
    EXPECT_EQ(b[60] | b[61] | b[62] | b[63], 0);
    const RES back = res_decode(b);
    EXPECT_EQ(back.number, 7u);
    EXPECT_EQ(back.author, -2);
    EXPECT_EQ(back.text_length, 0x11223344u);
    EXPECT_EQ(field_view(back.author_handle), "Taro");
    EXPECT_EQ(back.origin_time, 0x55667788u);

    // A 2-byte board, then note at 2 and time at 6, with no padding between them.
    NOTEID id{3, 0x01020304, 0xCAFEBABE};
    NoteIdBytes nb{};
    noteid_encode(id, nb);
    EXPECT_EQ(nb[0], 3);
    EXPECT_EQ(nb[2], 0x04);
    EXPECT_EQ(nb[6], 0xBE);
    const NOTEID nback = noteid_decode(nb);
    EXPECT_EQ(nback.note, 0x01020304);
    EXPECT_EQ(nback.time, 0xCAFEBABEu);
}

TEST_F(MnotesFile, FirstResponseCreatesTheFileItsLayoutNames)
{
    ASSERT_EQ(post("note", "\nbody\n"), 1);
    // A note without responses has no response file; the first store creates it.
    EXPECT_FALSE(fs::exists(res_file(1)));
    // An index file has fixed tables before its texts: 100 note records of 128 bytes (12800), 100
    // time words (400) and 100 origins of 16 bytes (1600), 14800 in all. The 6 is the length of
    // the posted text.
    EXPECT_EQ(slurp(idx_file()).size(), 14800u + 6);

    INDEX n = respond(1, "\nreply\n");
    EXPECT_EQ(n.res_count(), 1);
    const std::string f = slurp(res_file(1));
    // Group table of 400 bytes, one TABLE of 800 (100 times, then 100 offsets), the 64-byte
    // response header and 7 bytes of text. The TABLE thus starts at 400, its offsets at 800 and
    // the header at 1200.
    ASSERT_EQ(f.size(), 400u + 800 + 64 + 7);
    EXPECT_EQ(le32(f, 0), 400);
    // Zero marks a group that has not been started.
    EXPECT_EQ(le32(f, 4), 0);
    EXPECT_EQ(le32(f, 800), 1200); // TABLE.offset[0]
    RES r;
    ASSERT_EQ(mn_get_res(&board(), 1, 1, r), 0);
    // The text follows its header directly: 1200 + 64.
    EXPECT_EQ(r.text_offset, 1264u);
    EXPECT_EQ(r.text_length, 7u);
    EXPECT_EQ(r.author, 3);
    EXPECT_EQ(field_view(r.author_id), "taro");
    EXPECT_EQ(static_cast<uint32_t>(le32(f, 400)), r.time); // TABLE.time[0]
    std::string text;
    ASSERT_EQ(mn_read_res_text(&board(), r, text), 0);
    EXPECT_EQ(text, "\nreply\n");

    // The note record and its time word carry the response's time.
    INDEX rec = read(1);
    EXPECT_EQ(rec.last_res_time(), r.time);
    EXPECT_EQ(static_cast<uint32_t>(le32(slurp(idx_file()), 12800)), r.time);
    EXPECT_EQ(board().last_write, r.time);
}

TEST_F(MnotesFile, ResponseAfterAHundredStartsAGroupAndItsRemovalUndoesIt)
{
    ASSERT_EQ(post("note", "\nbody\n"), 1);
    for (int i = 1; i <= 100; ++i)
        respond(1, "\nr" + std::to_string(i) + "\n");
    const std::string after100 = slurp(res_file(1));
    INDEX n = respond(1, "\nr101\n");
    EXPECT_EQ(n.res_count(), 101);
    const std::string f = slurp(res_file(1));
    // Entry 1 of the group table stays zero until response 101 needs it, so groups need not lie at
    // fixed distances from each other.
    EXPECT_EQ(le32(f, 4), static_cast<int32_t>(after100.size())); // the second TABLE follows response 100
    RES r;
    ASSERT_EQ(mn_get_res(&board(), 1, 101, r), 0);
    EXPECT_EQ(r.text_offset, after100.size() + 800 + 64);

    // Response numbers are found through their groups.
    ASSERT_EQ(mn_get_res(&board(), 1, 57, r), 0);
    std::string text;
    ASSERT_EQ(mn_read_res_text(&board(), r, text), 0);
    EXPECT_EQ(text, "\nr57\n");

    {
        // The cut runs with the memory lock held by its caller; the braces end the hold before the
        // checks that follow.
        MemLock hold = lock_mem();
        n = read(1);
        ASSERT_EQ(mn_cut_last(&board(), n), 0);
    }
    EXPECT_EQ(n.res_count(), 100);
    EXPECT_EQ(read(1).res_count(), 100);
    // Equal to the last byte: the cut shortens the file by the response and its new TABLE, and
    // also clears the group table entry that pointed there.
    EXPECT_EQ(slurp(res_file(1)), after100);
}

TEST_F(MnotesFile, RemovingTheOnlyResponseLeavesTheGroupTableAndNumbersStartOver)
{
    ASSERT_EQ(post("note", "\nbody\n"), 1);
    respond(1, "\nonly\n");
    INDEX n = read(1);
    {
        MemLock hold = lock_mem();
        ASSERT_EQ(mn_cut_last(&board(), n), 0);
    }
    EXPECT_EQ(read(1).res_count(), 0);
    // The file is kept, not removed, and entry 0 is zero again, so the next store builds group 0
    // afresh at offset 400.
    EXPECT_EQ(slurp(res_file(1)), std::string(400, '\0'));

    n = respond(1, "\nagain\n");
    EXPECT_EQ(n.res_count(), 1);
    EXPECT_EQ(le32(slurp(res_file(1)), 800), 1200);
}

TEST_F(MnotesFile, ReplacingTheLastResponseKeepsItsNumberAndRefusesAStaleCopy)
{
    ASSERT_EQ(post("note", "\nbody\n"), 1);
    respond(1, "\nfirst\n");
    respond(1, "\nsecond text\n");
    RES old;
    ASSERT_EQ(mn_get_res(&board(), 1, 2, old), 0);
    const std::size_t before = slurp(res_file(1)).size();

    // The old text is 13 bytes; the replacements are 7 and 32, so both a shrinking and a growing
    // text are tried.
    for (const std::string text : {"\nshort\n", "\na much longer text than before\n"}) {
        INDEX n = read(1);
        RES cur;
        // Read again in each pass, because the replacement before it changed the header that is
        // handed over for comparison.
        ASSERT_EQ(mn_get_res(&board(), 1, 2, cur), 0);
        ASSERT_EQ(mn_replace_last(&board(), n, cur, text), 0);
        EXPECT_EQ(n.res_count(), 2);
        RES r;
        ASSERT_EQ(mn_get_res(&board(), 1, 2, r), 0);
        std::string got;
        ASSERT_EQ(mn_read_res_text(&board(), r, got), 0);
        EXPECT_EQ(got, text);
        EXPECT_EQ(r.number, 2u);
    }
    // The shorter text was moved down over the old one.
    EXPECT_LT(slurp(res_file(1)).size(), before + 64 + 40);

    // A copy read before a newer response arrived is refused.
    RES stale;
    ASSERT_EQ(mn_get_res(&board(), 1, 2, stale), 0);
    respond(1, "\nthird\n");
    INDEX n = read(1);
    // Result 2 sets a stale copy apart from the 1 that refused stores return: the copy names
    // response 2 while the last is now 3.
    EXPECT_EQ(mn_replace_last(&board(), n, stale, "\nlost?\n"), 2);
    RES r;
    ASSERT_EQ(mn_get_res(&board(), 1, 3, r), 0);
    std::string got;
    ASSERT_EQ(mn_read_res_text(&board(), r, got), 0);
    EXPECT_EQ(got, "\nthird\n");
}

// The result is the number of the first response strictly later than the given time, count + 1
// when there is none, and 0 when there is nothing to search.
TEST_F(MnotesFile, FirstNewResponseByTime)
{
    ASSERT_EQ(post("a", "\nx\n"), 1);
    const uint32_t base = 1000000;
    struct Case {
        int count;
        uint32_t t;
        int32_t want;
    };
    // Response n has time base + n, so 250 responses fill groups 0 and 1 and half of group 2. The
    // 50 unused slots there hold time 0, and the answer 251 comes from the count, not from them.
    const Case cases[] = {
        {50, base, 1},             // older than all, one group
        {250, base, 1},            // older than all: walks back to group 0
        {250, base + 101, 102},    // equal to a group's first time: only newer counts
        {250, base + 100, 101},    // the last of group 0
        {250, base + 180, 181},
        {250, base + 250, 251},    // nothing newer: count + 1
        {250, base + 999, 251},
    };
    for (const Case& c : cases) {
        write_times(1, c.count, base);
        EXPECT_EQ(mn_first_new(&board(), 1, c.count, c.t), c.want) << c.count << " " << c.t - base;
    }
    EXPECT_EQ(mn_first_new(&board(), 1, 0, base), 0);
    fs::remove(res_file(1));
    // The count claims five responses, but without a file the answer is 0, as for an empty note.
    EXPECT_EQ(mn_first_new(&board(), 1, 5, base), 0);
}

TEST_F(MnotesFile, AFullNoteAndDamagedRecordsRefuseTheStore)
{
    ASSERT_EQ(post("a", "\nx\n"), 1);
    // One count exactly at the limit and one outside the range on either side.
    for (const int32_t count : {MN_MAX_RES, -1, MN_MAX_RES + 1}) {
        INDEX n = read(1);
        n.res_count() = count;
        ASSERT_EQ(idx_write(&board(), n), 0);
        EXPECT_EQ(mn_store_res_text(&board(), n, "\nmore\n"), 1);
        EXPECT_EQ(read(1).res_count(), count);
    }
    // The count is checked before the file is created, so a refused store leaves nothing behind.
    EXPECT_FALSE(fs::exists(res_file(1)));
}

TEST_F(MnotesFile, DamagedResponseFilesAreReportedNotRead)
{
    ASSERT_EQ(post("a", "\nx\n"), 1);
    respond(1, "\nreply\n");
    const std::string good = slurp(res_file(1));
    struct Case {
        const char* what;
        std::size_t off;
        uint32_t value;
    };
    // Offsets follow the one-response layout: 0 is group 0's entry, 800 the first response offset,
    // 1200 the header with its number at 4 and text length at 14. In the last case the text would
    // end at 1264 + 4000, far beyond the file's 1271 bytes.
    const Case cases[] = {
        {"group table points past the end", 0, 99999},
        {"TABLE offset inside the group table", 800, 8},
        {"header names another number", 1200 + 4, 5},
        {"text runs past the end", 1200 + 14, 4000},
    };
    for (const Case& c : cases) {
        // Starting from the good bytes keeps the damage to one field per case.
        std::string bad = good;
        put32(bad, c.off, c.value);
        spit(res_file(1), bad);
        RES r;
        EXPECT_EQ(mn_get_res(&board(), 1, 1, r), 1) << c.what;
    }
    // A store needs the group's TABLE: it is refused, the count kept.
    std::string bad = good;
    put32(bad, 0, 99999);
    spit(res_file(1), bad);
    INDEX n = read(1);
    EXPECT_EQ(mn_store_res_text(&board(), n, "\nmore\n"), 1);
    EXPECT_EQ(read(1).res_count(), 1);
    spit(res_file(1), good.substr(0, 300)); // short group table
    RES r;
    EXPECT_EQ(mn_get_res(&board(), 1, 1, r), 1);
    // Damage is also logged under the response file's name.
    EXPECT_NE(slurp("errors/errors.txt").find("n01_0001.mn"), std::string::npos);
}

TEST_F(MnotesFile, NoteOriginsAreReadBackAndDamagedOnesRefused)
{
    ASSERT_EQ(post("a", "\nx\n"), 1);
    ASSERT_EQ(post("b", "\ny\n"), 2);
    NOTEID id;
    // An all-zero entry reads back as success: it stands for a note posted here.
    ASSERT_EQ(mn_read_noteid(&board(), 2, id), 0);
    EXPECT_EQ(id.board, 0);
    EXPECT_EQ(id.note, 0);

    ASSERT_EQ(mn_write_noteid(&board(), 2, NOTEID{4, 77, 123456}), 0);
    const std::string f = slurp(idx_file());
    // Origins start at 13200, 16 bytes apart, so note 2 has the second entry.
    EXPECT_EQ(static_cast<uint8_t>(f[13200 + 16]), 4);
    EXPECT_EQ(le32(f, 13200 + 16 + 2), 77);
    ASSERT_EQ(mn_read_noteid(&board(), 2, id), 0);
    EXPECT_EQ(id.time, 123456u);
    ASSERT_EQ(mn_read_noteid(&board(), 1, id), 0);
    EXPECT_EQ(id.note, 0);

    // An entry with a time but no board or note is damaged data.
    ASSERT_EQ(mn_write_noteid(&board(), 1, NOTEID{0, 5, 99}), 0);
    // The write stored the entry without complaint; the check is made on reading. Board 0 with
    // note 5 and time 99 fails it, while all zeros pass.
    EXPECT_EQ(mn_read_noteid(&board(), 1, id), 1);
}

} // namespace
} // namespace kavo::test
