// The network record coding: golden byte vectors both ways, the stream
// reader fed whole and byte by byte, damaged frames, and the descriptor
// drivers on a real file.
#include "tests/areas/user_test_support.h"

#include "network/velk/velk_codec.h"
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavo {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes zeros(std::size_t n) { return Bytes(n, 0); }
Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Golden {
    const char* what;
    Bytes record;
    Bytes coded; // header and body
};

std::vector<Golden> goldens()
{
    return {
        {"trailing zero stays apart", {0x41, 0, 0, 0}, {4, 0, 0x41, 0xFF, 2, 0}},
        {"single zero is plain", {0x41, 0, 0x42}, {3, 0, 0x41, 0, 0x42}},
        {"128 zeros", zeros(128), {3, 0, 0xFF, 0x7F, 0}},
        {"run stops at 254, next zero plain", cat(zeros(300), {0x41}), {6, 0, 0xFF, 0xFE, 0, 0xFF, 0x2D, 0x41}},
        {"255 zeros", cat(zeros(255), {0x41}), {4, 0, 0xFF, 0xFE, 0, 0x41}},
        {"0xFF doubles", {0xFF}, {2, 0, 0xFF, 0xFF}},
        {"run between bytes", {1, 0, 0, 2, 0xFF, 0, 3}, {8, 0, 1, 0xFF, 2, 2, 0xFF, 0xFF, 0, 3}},
        {"lone zero record", {0}, {1, 0, 0}},
        {"empty record", {}, {0, 0}},
    };
}

TEST(VelkCodec, GoldenVectorsBothWays)
{
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.what);
        Bytes out;
        ASSERT_TRUE(velk_encode(g.record, out));
        EXPECT_EQ(out, g.coded);
        Bytes back(g.record.size(), 0xAA);
        EXPECT_TRUE(velk_decode_body(std::span(g.coded).subspan(2), back));
        EXPECT_EQ(back, g.record);
    }
}

TEST(VelkCodec, DecoderTakesCodesTheEncoderNeverMakes)
{
    Bytes rec(3, 0xAA);
    // FF 00 is no zeros, FF 01 one zero; a final run past the end is cut.
    EXPECT_TRUE(velk_decode_body(Bytes{0x41, 0xFF, 0, 0xFF, 1, 0x42}, rec));
    EXPECT_EQ(rec, (Bytes{0x41, 0, 0x42}));
    EXPECT_TRUE(velk_decode_body(Bytes{0x41, 0xFF, 9}, rec));
    EXPECT_EQ(rec, (Bytes{0x41, 0, 0}));
}

TEST(VelkCodec, DamagedBodiesAreRefused)
{
    struct Case {
        const char* what;
        Bytes body;
    };
    const Case cases[] = {
        {"ends inside a pair", {0x41, 0x42, 0xFF}},
        {"decodes short", {0x41, 0x42}},
        {"bytes left over", {0x41, 0x42, 0x43, 0x44}},
        {"run cut but body goes on", {0xFF, 9, 0x41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes rec(3);
        EXPECT_FALSE(velk_decode_body(c.body, rec));
    }
}

// A coded file of the golden records of one length, read back whole and one
// byte at a time: the same records and a clean end.
TEST(VelkReader, SameRecordsWholeOrInPieces)
{
    const Bytes r1 = cat(zeros(100), {0x41, 0xFF});
    const Bytes r2(102, 0xFF); // codes longer than itself: still read back
    const Bytes r3 = zeros(102);
    Bytes file{velk_marker};
    for (const Bytes& r : {r1, r2, r3})
        ASSERT_TRUE(velk_encode(r, file));

    auto read_all = [&](std::size_t piece) {
        VelkReader rd(102);
        std::vector<Bytes> got;
        std::size_t at = 0;
        Bytes rec(102);
        for (;;) {
            const bool at_end = at == file.size();
            const VelkStatus st = rd.next(rec, at_end);
            if (st == VelkStatus::record) {
                got.push_back(rec);
            } else if (st == VelkStatus::need_more) {
                const std::size_t n = std::min(piece, file.size() - at);
                rd.feed(std::span(file).subspan(at, n));
                at += n;
            } else {
                EXPECT_EQ(st, VelkStatus::end);
                return got;
            }
        }
    };
    const std::vector<Bytes> want{r1, r2, r3};
    EXPECT_EQ(read_all(file.size()), want);
    EXPECT_EQ(read_all(1), want);
    EXPECT_EQ(read_all(7), want);
}

TEST(VelkReader, PlainFileAndEnds)
{
    // A first byte other than the marker: raw records from offset 0, a
    // short last piece is the end.
    VelkReader plain(2);
    plain.feed(Bytes{1, 2, 3, 4, 5});
    Bytes rec(2);
    ASSERT_EQ(plain.next(rec, true), VelkStatus::record);
    EXPECT_EQ(rec, (Bytes{1, 2}));
    EXPECT_TRUE(plain.plain());
    ASSERT_EQ(plain.next(rec, true), VelkStatus::record);
    EXPECT_EQ(rec, (Bytes{3, 4}));
    EXPECT_EQ(plain.next(rec, true), VelkStatus::end);

    // A coded file cut after one length byte ends cleanly.
    VelkReader cut(2);
    cut.feed(Bytes{velk_marker, 2});
    EXPECT_EQ(cut.next(rec, false), VelkStatus::need_more);
    EXPECT_EQ(cut.next(rec, true), VelkStatus::end);
}

TEST(VelkReader, LengthsPastTheEndAreDamage)
{
    Bytes rec(4);
    // A header longer than the record could ever code to: refused at once,
    // before its body arrives, and the reader stays refused.
    VelkReader big(4);
    big.feed(Bytes{velk_marker, 9, 0});
    EXPECT_EQ(big.next(rec, false), VelkStatus::damage);
    big.feed(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(big.next(rec, true), VelkStatus::damage);

    // A body cut by the end of the file.
    VelkReader cut(4);
    cut.feed(Bytes{velk_marker, 4, 0, 0x41, 0x42});
    EXPECT_EQ(cut.next(rec, false), VelkStatus::need_more);
    EXPECT_EQ(cut.next(rec, true), VelkStatus::damage);

    // A maximal length header with nothing behind it.
    VelkReader huge(4);
    huge.feed(Bytes{velk_marker, 0xFF, 0xFF});
    EXPECT_EQ(huge.next(rec, false), VelkStatus::damage);
}

class VelkFile : public ::testing::Test {
protected:
    test::UserDir dir;
    FileHandle open_file(int flags) { return FileHandle(::open("spool.dat", flags | O_CLOEXEC, 0600)); }
};

TEST_F(VelkFile, WriteThenReadOnADescriptor)
{
    const Bytes a = cat(zeros(40), {0x41, 0x42, 0, 0, 0, 0, 0, 0});
    const Bytes b(48, 0xFF);
    {
        FileHandle fd = open_file(O_RDWR | O_CREAT | O_TRUNC);
        ASSERT_TRUE(fd.ok());
        ASSERT_TRUE(fd_write_at(fd.get(), &velk_marker, 1, 0));
        ASSERT_TRUE(fd_seek(fd.get(), 1));
        EXPECT_EQ(velkwrite(fd.get(), a), 0);
        EXPECT_EQ(velkwrite(fd.get(), b), 0);
    }
    FileHandle fd = open_file(O_RDONLY);
    uint8_t mode = 0;
    ASSERT_EQ(fd_read_some(fd.get(), reinterpret_cast<char*>(&mode), 1), 1u);
    Bytes rec(48);
    EXPECT_EQ(velkread(fd.get(), rec, mode), 0);
    EXPECT_EQ(rec, a);
    EXPECT_EQ(velkread(fd.get(), rec, mode), 0);
    EXPECT_EQ(rec, b);
    EXPECT_EQ(velkread(fd.get(), rec, mode), 1);
}

TEST_F(VelkFile, DamageAndPlainOnADescriptor)
{
    {
        FileHandle fd = open_file(O_RDWR | O_CREAT | O_TRUNC);
        const Bytes bytes{velk_marker, 0x30, 0, 0x41};
        ASSERT_TRUE(fd_write_at(fd.get(), bytes.data(), bytes.size(), 0));
    }
    FileHandle fd = open_file(O_RDONLY);
    ASSERT_TRUE(fd_seek(fd.get(), 1));
    Bytes rec(4);
    EXPECT_EQ(velkread(fd.get(), rec, velk_marker), -1); // 48 > 2 x 4
    Bytes big(48);
    ASSERT_TRUE(fd_seek(fd.get(), 1));
    EXPECT_EQ(velkread(fd.get(), big, velk_marker), -1); // body cut short

    // Plain mode: raw pieces from where the caller put the position.
    ASSERT_TRUE(fd_seek(fd.get(), 0));
    Bytes two(2);
    EXPECT_EQ(velkread(fd.get(), two, 0x30), 0);
    EXPECT_EQ(two, (Bytes{velk_marker, 0x30}));
    EXPECT_EQ(velkread(fd.get(), two, 0x30), 0);
    EXPECT_EQ(velkread(fd.get(), two, 0x30), 1);
}

} // namespace
} // namespace kavo
