// The fixed-record codec: each width at its offset, little-endian, signed
// values through their two's-complement bytes, and fixed character fields.
#include "core/text/le_record.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kavo {
namespace {

TEST(LeRecord, FieldsAtTheirOffsetsLittleEndian)
{
    // The fields follow each other without padding at 0, 1, 3, 5 and 9, so the wider ones sit at
    // odd offsets. They end at byte 12, and the last three bytes must stay zero.
    std::array<uint8_t, 16> b{};
    RecordPut p(b);
    p.u8(0, 0xAB);
    p.i16(1, -2);
    p.u16(3, 0x1234);
    // In two's complement this is 0xEDCBA988, stored as 88 A9 CB ED.
    p.i32(5, -0x12345678);
    p.u32(9, 0xDEADBEEF);
    const std::array<uint8_t, 16> want = {0xAB, 0xFE, 0xFF, 0x34, 0x12, 0x88, 0xA9, 0xCB,
                                          0xED, 0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0};
    EXPECT_EQ(b, want);
    RecordGet g(b);
    EXPECT_EQ(g.u8(0), 0xAB);
    EXPECT_EQ(g.i16(1), -2);
    EXPECT_EQ(g.u16(3), 0x1234);
    EXPECT_EQ(g.i32(5), -0x12345678);
    EXPECT_EQ(g.u32(9), 0xDEADBEEFu);
    EXPECT_EQ(get_le32(b, 9), 0xDEADBEEFu);

    std::vector<uint8_t> img(8, 0);
    put_le32(img, 4, 0x01020304);
    EXPECT_EQ(img, (std::vector<uint8_t>{0, 0, 0, 0, 4, 3, 2, 1}));
}

TEST(LeRecord, CharacterFieldsAreCopiedWhole)
{
    std::array<uint8_t, 8> b{};
    // The NUL in the middle must not end the copy: 'z' is element 3, so it lands at 2 + 3 = 5.
    const std::array<char, 4> name = {'a', 'b', '\0', 'z'};
    RecordPut(b).chars(2, name);
    std::array<char, 4> back{};
    RecordGet(b).chars(2, back);
    EXPECT_EQ(back, name);
    EXPECT_EQ(b[5], 'z');
}

} // namespace
} // namespace kavo
