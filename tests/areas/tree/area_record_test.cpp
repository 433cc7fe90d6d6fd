// The area record's stored form, the tree node's form, blanking, range
// repair and the whole-file record writer.
#include "areas/tree/area_record.h"

#include "tests/areas/area_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>

namespace kavo::test {
namespace {

// Checks how an area record is turned into its 256 stored bytes and back, and how such records are
// read from and written to a file as a whole. The codec tests compare raw bytes at fixed offsets,
// so they pin the layout itself and not just a round trip. The range test feeds made-up articles
// through a callback and a global map that is refilled for each case. The file tests write known
// bytes to disk first, then compare what is left there with what memory encodes to.
int16_t i16_at(const std::array<uint8_t, 256>& b, std::size_t off)
{
    return static_cast<int16_t>(b[off] | (b[off + 1] << 8));
}

int32_t i32_at(const std::array<uint8_t, 256>& b, std::size_t off)
{
    // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more, such
    // as the 0xF1 of last_write, would not fit a signed int once shifted by 24.
    return static_cast<int32_t>(b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) |
                                (static_cast<uint32_t>(b[off + 3]) << 24));
}

// Each number has bytes that differ from each other and from its neighbours, so swapped byte order
// or a field read at the wrong offset shows up as a mismatch.
BDATA sample()
{
    BDATA a;
    a.serial = 0x0102;
    field_set(a.name, "general");
    field_set(a.title, "\x8c\x66\x8e\xa6\x94\xc2"); // 掲示板
    for (int i = 0; i < 10; ++i)
        a.flag[static_cast<std::size_t>(i)] = static_cast<int16_t>(0x0300 + i);
    a.mnotes = 0x0405;
    a.first_stored = 0x11121314;
    a.start = 0x21222324;
    a.end = 0x31323334;
    a.next = 0x41424344;
    // Above the largest signed 32-bit value, so a codec that treated the time as signed and
    // widened it would be noticed.
    a.last_write = 0xF1F2F3F4u;
    field_set(a.directory, "board/general");
    a.empty = 0x0506;
    a.sigop_group = 0x0607;
    a.readonly_group = 0x0708;
    a.rw_group = 0x0809;
    a.ish_os = 0x30;
    a.node = 0xD5;
    a.auto_delete = 0x0A0B;
    a.createnote_group = 0x0B0C;
    a.kind = 0x0C0D;
    a.index = 0x0D0E;
    for (std::size_t i = 0; i < a.reserved.size(); ++i)
        a.reserved[i] = static_cast<uint8_t>(0x80 + i);
    return a;
}

TEST(BdataCodec, EveryFieldLiesAtItsOffset)
{
    BDATA a = sample();
    a.read = area_typeoff_read; // slots never reach the file
    a.www = area_www_default;
    std::array<uint8_t, 256> b{};
    // A non-zero fill shows any byte the encoder leaves untouched; with a zeroed buffer the checks
    // for zero padding and zero slot bytes would prove nothing.
    b.fill(0xEE);
    bdata_encode(a, b);

    EXPECT_EQ(i16_at(b, 0), 0x0102);
    // Eight bytes are compared so that the terminator after the seven letters counts too.
    EXPECT_EQ(std::memcmp(b.data() + 2, "general\0", 8), 0);
    EXPECT_EQ(b[23], 0);
    EXPECT_EQ(std::memcmp(b.data() + 24, "\x8c\x66\x8e\xa6\x94\xc2\0", 7), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(i16_at(b, 56 + 2 * static_cast<std::size_t>(i)), 0x0300 + i);
    EXPECT_EQ(i16_at(b, 76), 0x0405);
    EXPECT_EQ(i32_at(b, 78), 0x11121314);
    EXPECT_EQ(i32_at(b, 82), 0x21222324);
    EXPECT_EQ(i32_at(b, 86), 0x31323334);
    EXPECT_EQ(i32_at(b, 90), 0x41424344);
    EXPECT_EQ(static_cast<uint32_t>(i32_at(b, 94)), 0xF1F2F3F4u);
    EXPECT_EQ(std::memcmp(b.data() + 98, "board/general\0", 14), 0);
    EXPECT_EQ(b[163], 0);
    EXPECT_EQ(i16_at(b, 164), 0x0506);
    EXPECT_EQ(i16_at(b, 166), 0x0607);
    EXPECT_EQ(i16_at(b, 168), 0x0708);
    EXPECT_EQ(i16_at(b, 170), 0x0809);
    EXPECT_EQ(b[172], 0x30);
    EXPECT_EQ(b[173], 0xD5);
    EXPECT_EQ(i16_at(b, 174), 0x0A0B);
    EXPECT_EQ(i16_at(b, 176), 0x0B0C);
    EXPECT_EQ(i16_at(b, 178), 0x0C0D);
    EXPECT_EQ(i16_at(b, 180), 0x0D0E);
    // The reserved bytes run from 182 to 211, which puts the first slot byte at 212.
    for (std::size_t i = 0; i < 30; ++i)
        EXPECT_EQ(b[182 + i], 0x80 + i);
    for (std::size_t i = 212; i < 256; ++i)
        ASSERT_EQ(b[i], 0) << "slot byte " << i;

    // Back again: every stored field returns; the slot bytes are ignored and
    // the record's slots stay as they were.
    std::fill(b.begin() + 212, b.end(), uint8_t{0xFF});
    // Only save is set before decoding. It must survive the 0xFF slot bytes, and read must stay
    // null even though the encoded record had one; the stored-field comparison therefore has to
    // disregard slots.
    BDATA c;
    c.save = area_typeoff_save;
    bdata_decode(b, c);
    EXPECT_TRUE(bdata_same_stored(a, c));
    EXPECT_EQ(c.save, &area_typeoff_save);
    EXPECT_EQ(c.read, nullptr);
    EXPECT_EQ(c.last_write, 0xF1F2F3F4u);
}

TEST(BdataCodec, TextFillingItsFieldIsCutAtACharacterBoundary)
{
    // The name field is 22 bytes at offset 2. Keeping 21 of them plus a terminator would leave the
    // lead byte 0x82 on its own, so the whole pair goes and 20 letters remain. The single-byte
    // title and directory lose just one byte: 32 gives 31, 66 gives 65.
    std::array<uint8_t, 256> b{};
    // 20 ASCII bytes, then the lead byte of a double-byte character at the
    // field's last two bytes: no terminator in the field.
    std::memset(b.data() + 2, 'a', 20);
    b[22] = 0x82;
    b[23] = 0xa0;
    std::memset(b.data() + 24, 'T', 32);
    std::memset(b.data() + 98, 'd', 66);
    BDATA a;
    bdata_decode(b, a);
    EXPECT_EQ(field_view(a.name), std::string(20, 'a'));
    EXPECT_EQ(field_view(a.title), std::string(31, 'T'));
    EXPECT_EQ(field_view(a.directory), std::string(65, 'd'));
}

TEST(LinkCodec, EightBytesLittleEndian)
{
    std::array<uint8_t, 8> b{};
    // The order on disk is parent, child, prev, next, two bytes each. -1 becomes FF FF and must
    // come back negative.
    link_encode(LINK{-1, 0x0102, 219, 0}, b);
    EXPECT_EQ(b, (std::array<uint8_t, 8>{0xFF, 0xFF, 0x02, 0x01, 219, 0, 0, 0}));
    const LINK l = link_decode(b);
    EXPECT_EQ(l.parent, -1);
    EXPECT_EQ(l.child, 0x0102);
    EXPECT_EQ(l.prev, 219);
    EXPECT_EQ(l.next, 0);
}

TEST(AreaRecord, ClearBlanksTheStoredPartAndKeepsTheSlots)
{
    BDATA a = sample();
    a.list = area_typeoff_list;
    area_clear(a);
    std::array<uint8_t, 256> b{};
    bdata_encode(a, b);
    EXPECT_EQ(a.start, 1);
    EXPECT_EQ(a.next, 1);
    EXPECT_EQ(a.empty, 1);
    // Start, next and empty are the fields that clearing sets to 1. With them zeroed by hand,
    // every other stored byte must already be zero, including end, so a cleared record has the
    // empty range 1 to 0.
    a.start = a.next = a.empty = 0;
    bdata_encode(a, b);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; }));
    EXPECT_EQ(a.list, &area_typeoff_list);
}

// Articles for the range repair: number -> state (-1 absent, 0 deleted,
// 1 live); numbers not listed do not read.
std::map<int32_t, int> g_articles;
// Uses find, not the index operator, so asking for an unlisted number does not add it to the map
// as 0, which would mean deleted.
int probe(BDATA*, int32_t n)
{
    auto it = g_articles.find(n);
    return it == g_articles.end() ? -1 : it->second;
}

TEST(AreaRecord, FixRangeFollowsTheArticlesFound)
{
    struct Case {
        const char* what;
        std::map<int32_t, int> articles;
        int32_t first_stored, next;
        int low, high;
        int32_t want_first, want_start, want_end;
    };
    // Low and high count blocks of 100 articles, -1 meaning none. First becomes the first number
    // of the low block, even if that article is missing: low 2 with first_stored 1000001 gives
    // 1000000 + 2 * 100 + 1 = 1000201. In the last case 2147000000 + 9999901 would exceed the int
    // range, and 9999901 is expected without the millions. No live article gives start 1 and end
    // 0.
    const std::vector<Case> cases = {
        {"none found", {}, 2000101, 50, -1, -1, 1, 1, 0},
        {"deleted at both ends skipped", {{101, 0}, {102, 1}, {103, 1}, {104, 0}}, 1, 105, 1, 1, 101, 102, 103},
        {"millions kept", {{1000201, 1}}, 1000001, 1000202, 2, 2, 1000201, 1000201, 1000201},
        {"upward scan runs off the files", {{1, 0}, {2, 0}}, 1, 3, 0, 0, 1, 1, 0},
        {"numbers past the articles do not read", {{1, 1}, {2, 1}}, 1, 10, 0, 0, 1, 1, 2},
        {"a missing file between two others", {{1, 1}, {250, 0}, {251, 1}}, 1, 252, 0, 2, 1, 1, 251},
        {"the oldest file missing", {{150, 1}, {151, 1}}, 1, 152, 0, 1, 1, 150, 151},
        {"first number near the largest int", {{9999901, 1}}, 2147483600, 9999902, 99999, 99999, 9999901, 9999901,
         9999901},
    };
    for (const Case& c : cases) {
        g_articles = c.articles;
        BDATA a;
        a.first_stored = c.first_stored;
        a.next = c.next;
        // A stale 77 matches no expected value, so start and end must really be assigned, also
        // when nothing is found.
        a.start = 77;
        a.end = 77;
        area_fix_range(&a, c.low, c.high, probe);
        EXPECT_EQ(a.first_stored, c.want_first) << c.what;
        EXPECT_EQ(a.start, c.want_start) << c.what;
        EXPECT_EQ(a.end, c.want_end) << c.what;
    }
}

class RecordFileTest : public AreaTest {};

TEST_F(RecordFileTest, WritingPastTheEndFillsTheGapFromMemoryAndKeepsTheFile)
{
    std::array<BDATA, 20> table{};
    // Distinct serials make each record's bytes unique, so one written to the wrong position fails
    // the comparison.
    for (int i = 0; i < 20; ++i) {
        area_clear(table[static_cast<std::size_t>(i)]);
        table[static_cast<std::size_t>(i)].serial = static_cast<int16_t>(i + 1);
    }
    // Three records on disk whose bytes differ from memory, plus a torn tail.
    std::string disk(3 * 256, '\x5a');
    // The file is now 772 bytes: records 0 to 2 and four bytes that belong to no whole record,
    // which record 3 must overwrite.
    disk += "torn";
    spit("bbsdata/x.dat", disk);

    // Record 12 ends at 13 * 256 bytes, so 3 to 11 have to be filled from the table, while 0 to 2
    // keep their disk bytes although memory differs.
    ASSERT_EQ(area_file_write("bbsdata/x.dat", table, 12), 0);
    const std::string got = slurp("bbsdata/x.dat");
    ASSERT_EQ(got.size(), 13u * 256);
    EXPECT_EQ(got.substr(0, 768), std::string(768, '\x5a'));
    for (int i = 3; i <= 12; ++i) {
        std::array<uint8_t, 256> want{};
        bdata_encode(table[static_cast<std::size_t>(i)], want);
        EXPECT_EQ(std::memcmp(got.data() + i * 256, want.data(), 256), 0) << "record " << i;
    }
    // A record inside the file is replaced in place; the rest stays.
    field_set(table[1].name, "one");
    ASSERT_EQ(area_file_write("bbsdata/x.dat", table, 1), 0);
    const std::string again = slurp("bbsdata/x.dat");
    ASSERT_EQ(again.size(), 13u * 256);
    EXPECT_EQ(again.substr(0, 256), std::string(256, '\x5a'));
    // Record 1 starts at 256 and its name two bytes later, at 258. The explicit length 4 keeps the
    // terminator in the expected string.
    EXPECT_EQ(again.substr(258, 4), std::string("one\0", 4));
    EXPECT_EQ(again.substr(512), got.substr(512));
    // No temporary file is left behind.
    int files = 0;
    for (const auto& e : fs::directory_iterator("bbsdata"))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST_F(RecordFileTest, ReadingTakesWholeRecordsOnly)
{
    std::array<BDATA, 5> table{};
    // A missing file counts as zero records, not as a failure; -1 is kept for a path that exists
    // but can't be read, as with the directory below.
    EXPECT_EQ(area_file_read("bbsdata/none.dat", table), 0);

    BDATA a;
    field_set(a.name, "first");
    std::array<uint8_t, 256> b{};
    bdata_encode(a, b);
    std::string disk(reinterpret_cast<const char*>(b.data()), 256);
    disk += std::string(100, 'x'); // a second record cut short
    spit("bbsdata/short.dat", disk);
    // 356 bytes hold one whole record; the 100 left over must not reach the second table entry,
    // whose name stays empty.
    EXPECT_EQ(area_file_read("bbsdata/short.dat", table), 1);
    EXPECT_EQ(field_view(table[0].name), "first");
    EXPECT_EQ(field_view(table[1].name), "");

    // Unreadable: a directory in the file's place.
    fs::create_directory("bbsdata/dir.dat");
    EXPECT_EQ(area_file_read("bbsdata/dir.dat", table), -1);
    EXPECT_NE(area_file_write("bbsdata/dir.dat", table, 0), 0);
}

} // namespace
} // namespace kavo::test
