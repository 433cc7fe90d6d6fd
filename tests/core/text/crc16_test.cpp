// CRC-16 of mail records and transfer blocks.
#include "core/text/crc16.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace kavo {
namespace {

// crc16 starts from 0xFFFF and inverts the result, while crc16_update takes the running value and
// returns it unaltered. Only the second form can therefore be chained over pieces.
TEST(Crc16, CheckValues)
{
    EXPECT_EQ(crc16("123456789"), 0xD64E);
    EXPECT_EQ(crc16_update(0, "123456789"), 0x31C3);
    EXPECT_EQ(crc16(""), 0x0000); // 0xFFFF inverted
    // Continuing over pieces gives the CRC of the whole.
    uint16_t part = crc16_update(0, "1234");
    EXPECT_EQ(crc16_update(part, "56789"), 0x31C3);
}

TEST(Crc16, PutAndCheck)
{
    // Nine data bytes plus two for the CRC, which goes in high byte first: 0xD64E becomes 0xD6,
    // 0x4E.
    std::array<uint8_t, 11> buf{};
    std::memcpy(buf.data(), "123456789", 9);
    ASSERT_EQ(crc16_put(buf, 9), 0);
    EXPECT_EQ(buf[9], 0xD6);
    EXPECT_EQ(buf[10], 0x4E);
    EXPECT_EQ(crc16_check(buf, 9), 0);
    // The loop also covers bytes 9 and 10, so damage to the stored CRC must be noticed as well as
    // damage to the data.
    for (std::size_t i = 0; i < buf.size(); ++i) {
        for (uint8_t flip : {0x01, 0x80}) {
            auto bad = buf;
            bad[i] ^= flip;
            EXPECT_EQ(crc16_check(bad, 9), 1) << i;
        }
    }
    std::array<char, 4> text{'a', 'b', 0, 0};
    ASSERT_EQ(crc16_put(text, 2), 0);
    EXPECT_EQ(crc16_check(std::string_view(text.data(), 4), 2), 0);
}

TEST(Crc16, NoRoomIsAnError)
{
    // Ten bytes hold at most eight of data, since 8 + 2 = 10. Lengths 11 and 100 already lie past
    // the end, where an unsigned size minus length would wrap.
    std::array<uint8_t, 10> buf{};
    EXPECT_EQ(crc16_put(buf, 9), 1);
    EXPECT_EQ(crc16_put(buf, 11), 1);
    EXPECT_EQ(crc16_check(buf, 9), 1);
    EXPECT_EQ(crc16_check(buf, 100), 1);
    EXPECT_EQ(crc16_put(buf, 8), 0);
    EXPECT_EQ(crc16_check(buf, 8), 0);
}

} // namespace
} // namespace kavo
