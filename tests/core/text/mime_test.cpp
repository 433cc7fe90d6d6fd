// MIME encoded words of mail headers: decoding of B and Q words, encoding of
// Japanese header text, checked against nkf's MIME coder over every defined
// character.
#include "core/text/base64.h"
#include "core/text/jis.h"
#include "core/text/mime.h"
#include "tests/core/nkf_helper.h"

#include <gtest/gtest.h>

namespace kavo {
namespace {

using namespace texttest;

// Every defined character, in header values of 30 characters each.
std::vector<std::string> header_values()
{
    std::vector<std::string> out(1);
    for (uint16_t c : all_defined()) {
        if (out.back().size() >= 60)
            out.emplace_back();
        out.back() += code_bytes(c);
    }
    return out;
}

TEST(Mime, DecodesWhatNkfEncodesForEveryCharacter)
{
    std::vector<std::string> values = header_values();
    std::string text;
    for (const std::string& v : values)
        text += v + "\n";
    auto encoded = run_nkf("-Sj -M", text);
    ASSERT_TRUE(encoded.has_value());
    // Unfold: a line that starts with a blank continues the previous one.
    std::vector<std::string> headers;
    std::size_t pos = 0;
    for (std::size_t lf; (lf = encoded->find('\n', pos)) != std::string::npos; pos = lf + 1) {
        std::string line = encoded->substr(pos, lf - pos);
        if (!headers.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
            headers.back() += "\n" + line;
        else
            headers.push_back(line);
    }
    ASSERT_EQ(headers.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(mime_decode_header(headers[i]), values[i]) << headers[i];
}

TEST(Mime, NkfDecodesWhatIsEncodedForEveryCharacter)
{
    std::vector<std::string> values = header_values();
    std::string text;
    for (const std::string& v : values)
        text += mime_encode_header(v) + "\n";
    auto decoded = run_nkf("-Js -m", text);
    ASSERT_TRUE(decoded.has_value());
    std::string expect;
    for (const std::string& v : values)
        expect += v + "\n";
    EXPECT_EQ(*decoded, expect);
}

TEST(Mime, EncodeHeader)
{
    EXPECT_EQ(mime_b_encode("A"), "=?ISO-2022-JP?B?QQ==?=");
    EXPECT_EQ(mime_b_encode(sjis_to_jis("\x82\xa0")), "=?ISO-2022-JP?B?GyRCJCIbKEI=?=");
    EXPECT_EQ(mime_encode_header("plain subject"), "plain subject");
    EXPECT_EQ(mime_encode_header("\x82\xa0"), "=?ISO-2022-JP?B?GyRCJCIbKEI=?=");
}

TEST(Mime, DecodeHeaderCases)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        // Two words separated by a blank: no blank between the texts.
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?= =?ISO-2022-JP?B?GyRCJCIbKEI=?=", "\x82\xa0\x82\xa0"},
        {"=?ISO-2022-JP?B?GyRCJCIbKEI=?=\r\n\t=?iso-2022-jp?b?GyRCJCIbKEI=?=", "\x82\xa0\x82\xa0"},
        // A blank between a word and plain text stays.
        {"Re: =?ISO-2022-JP?B?GyRCJCIbKEI=?= again", "Re: \x82\xa0 again"},
        {"=?ISO-2022-JP?Q?=41_b?=", "A b"},
        {"=?us-ascii?q?caf=E9?=", "caf\xe9"},
        {"=?x?Q?=4?=", "=4"},                             // '=' without two hex digits
        {"no words here", "no words here"},
        {"a =? b", "a =? b"},                             // not an encoded word
        {"=?ISO-2022-JP?X?abc?= z", "=?ISO-2022-JP?X?abc?= z"}, // unknown kind: left alone
        {"=?ISO-2022-JP?B?QUJD", "ABC"},                  // no closing "?=": to the end
        {"=?ISO-2022-JP?B?", ""},
        {"=?", "=?"},
        {"=?a?B", "=?a?B"},
        {"x=?a?B?QQ==?=y", "xAy"},
        {"\x1b$B\x24\x22\x1b(B raw JIS", "\x82\xa0 raw JIS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mime_decode_header(c.in), c.out) << c.in;
}

TEST(Mime, WordsOfOtherCharacterSetsBecomeShiftJis)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"=?UTF-8?B?5pel5pys?=", "\x93\xfa\x96\x7b"},                     // 日本
        {"=?utf-8?q?=E2=91=A0_=E3=88=B1?=", "\x87\x40 \x87\x8a"},        // ① ㈱: code page 932
        {"=?UTF-8?B?44Cc?=", "\x81\x60"},                                 // the wave dash U+301C
        {"=?UTF-8?B?8J+YgA==?=x", "\x81\xacx"},                           // no such character: 〓
        {"=?ISO-8859-1?Q?caf=E9?=", "caf\x81\xac"},
        {"=?UTF-8*ja?B?5pel?= =?ISO-2022-JP?B?GyRCJCIbKEI=?=", "\x93\xfa\x82\xa0"},
        {"=?UTF-8//TRANSLIT?B?QQ==?=", "A"},                                // no options in a name
        {"=?UTF-8?B?/w==?=", "\x81\xac"},                                   // a byte that is no UTF-8
        {"=?JP?B?GyRCJCIbKIE=?=", "$B$\"(\x81\xac"},                         // a set that keeps ESC
    };
    for (const Case& c : cases)
        EXPECT_EQ(mime_decode_header(c.in), c.out) << c.in;
}

TEST(Mime, BodyTransferEncodings)
{
    EXPECT_EQ(mime_decode_body("base64", "5pel5pys\r\nCg==\n"), "\xe6\x97\xa5\xe6\x9c\xac\n");
    EXPECT_EQ(mime_decode_body("Quoted-Printable", "a=3Db =\r\ncontinued=\nhere\nx=E3=81=82  \n"),
              "a=b continuedhere\nx\xe3\x81\x82\n");
    EXPECT_EQ(mime_decode_body("quoted-printable", "bad =ZZ and = end"), "bad =ZZ and = end");
    EXPECT_EQ(mime_decode_body("8bit", "as it is\n"), "as it is\n");
    EXPECT_EQ(mime_to_sjis("iso-2022-jp", "\x1b$B\x24\x22\x1b(B"), "\x82\xa0");
    EXPECT_EQ(mime_to_sjis("no-such-set", "\x82\xa0"), "\x82\xa0");
}

TEST(Mime, DecodedBytesAreNotDecodedAgain)
{
    // The JIS bytes of a word may themselves spell "=?...?=".
    std::string inner = "=?x?B?QQ==?=";
    std::string word = "=?x?B?" + base64_encode(inner) + "?=";
    EXPECT_EQ(mime_decode_header(word), inner);
}

} // namespace
} // namespace kavo
