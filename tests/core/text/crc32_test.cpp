// CRC-32 of mail journal records.
#include "core/text/crc32.h"

#include <gtest/gtest.h>

namespace kavo {
namespace {

TEST(Crc32, CheckValueAndPieces)
{
    EXPECT_EQ(crc32_update(0, "123456789"), 0xCBF43926u);
    EXPECT_EQ(crc32_update(0, ""), 0u);
    EXPECT_EQ(crc32_update(crc32_update(0, "1234"), "56789"), 0xCBF43926u);
}

} // namespace
} // namespace kavo
