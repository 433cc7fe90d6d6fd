// Base64: the standard vectors, the coreutils encoder as a second opinion,
// and the lenient decoding rules used inside encoded words.
#include "core/text/base64.h"
#include "tests/core/nkf_helper.h"

#include <gtest/gtest.h>

#include <array>

namespace kavo {
namespace {

TEST(Base64, StandardVectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(base64_encode(plain), coded);
        EXPECT_EQ(base64_decode(coded), plain);
    }
}

TEST(Base64, EveryByteValueMatchesCoreutils)
{
    std::string bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            bytes.push_back(static_cast<char>(b * 7 + round));
    for (std::size_t len : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
        std::string part = bytes.substr(0, len);
        texttest::TempDir dir;
        auto in = dir.path() / "in.bin";
        texttest::write_file(in, part);
        std::string cmd = "base64 -w0 '" + in.string() + "'";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ASSERT_EQ(pclose(p), 0);
        EXPECT_EQ(base64_encode(part), out);
        EXPECT_EQ(base64_decode(out), part);
    }
}

TEST(Base64, LenientDecoding)
{
    EXPECT_EQ(base64_decode("Zm9v\r\nYmFy"), "foobar");   // line breaks skipped
    EXPECT_EQ(base64_decode("Zg==Zm8="), "ffo");          // padding ends a group
    EXPECT_EQ(base64_decode("Zg=xZm9v"), "ffoo");          // the character after '=' is skipped
    EXPECT_EQ(base64_decode("Z==="), "");                 // a group of one gives nothing
    EXPECT_EQ(base64_decode("QQ==?= QQ=="), "AA");        // "?=" and the blank after it
    EXPECT_EQ(base64_decode("QUJD?=  QQ=="), "ABCA");
    EXPECT_EQ(base64_decode("QUJD?Q"), "ABC");             // '?' takes the character after it
    EXPECT_EQ(base64_decode("Zm9"), "");                  // an unfinished group
    EXPECT_EQ(base64_decode("?"), "");
    EXPECT_EQ(base64_decode("Zg="), "f");                 // second '=' missing at the end
    EXPECT_EQ(base64_decode(std::string("\0\xff\x80Zm9v", 7)), "foo");
}

TEST(Base64, BoundedDecodeStopsAtTheEndOfTheBuffer)
{
    std::array<char, 4> small{};
    EXPECT_EQ(base64_decode(small, "Zm9vYmFy"), 4u);
    EXPECT_EQ(std::string(small.data(), 4), "foob");
    EXPECT_EQ(base64_decode(std::span<char>(), "Zm9v"), 0u);
}

} // namespace
} // namespace kavo
