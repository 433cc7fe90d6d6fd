// The 8.3 names of the UUCP spool: the mapping of UUCP file names, the short
// name rules and the number arithmetic behind them.
#include "network/internet/uucp_names.h"

#include <gtest/gtest.h>

namespace kavo {
namespace {

TEST(UucpNames, MapsUucpNamesWithServerAndNodePrefixes)
{
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"D.gateB0001", "spool/gate/D/-k&0qt5"},  // server prefix folded in (32)
        {"D.alphaA00F2", "spool/gate/D/#`-)cj)"}, // node prefix (5)
        {"X.gateX0001", "spool/gate/X/-nfjsk$"},
    };
    for (const Case& c : cases) {
        auto got = uucp_map_name("spool", "gate", "alpha", c.name);
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(*got, c.path) << c.name;
    }
}

TEST(UucpNames, MappedNamesNeverLeaveTheServerDirectory)
{
    // Whatever a received job names, the result is one file under
    // root/server/[letter/]; a name with '/' cannot be mapped at all.
    for (std::string_view name : {"../../etc/passwd", "D./../x", "..", "D.\x01\xff-x y", "C.~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~~"}) {
        auto got = uucp_map_name("spool", "gate", "alpha", name);
        ASSERT_TRUE(got.has_value()) << name;
        const std::string& p = *got;
        std::string rest = p.substr(std::string("spool/gate/").size());
        ASSERT_EQ(p.rfind("spool/gate/", 0), 0u) << p;
        if (rest.size() > 2 && rest[1] == '/')
            rest = rest.substr(2);
        EXPECT_EQ(rest.find('/'), std::string::npos) << p;
        EXPECT_NE(rest, "..") << p;
        EXPECT_TRUE(uucp_valid_dos_name(rest)) << p;
    }
}

TEST(UucpNames, DosNameRules)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"readme.txt", "readme.txt"},
        {"longfilename.text", "longfile.tex"},
        {"abcdefghij", "abcdefgh.ij"},
        {"abcdefghijklm", "abcdefgh.klm"},
        {"Ab+c", "Ab-c"},
        {"abc.defgh", "abc.fgh"},
        {"abc.", "abc."},    // already valid
        {"abcdefghi.", "abcdefgh.i"},
        {"abc+.", "abc-"},
        {"a b\x01\xe8", "a{b9i"}, // blank, a control byte and a high byte map into the alphabet
    };
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(uucp_dos_name(out, c.in, 52), 0) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
        EXPECT_TRUE(uucp_valid_dos_name(out)) << c.in;
    }
    // Short names whose first dot leads keep the extension's dot where it lands.
    for (const std::string_view in : {std::string_view(".\0.\0\0.\0", 7), std::string_view(".ab.c")}) {
        std::string mapped;
        ASSERT_EQ(uucp_dos_name(mapped, in, 52), 0);
        EXPECT_TRUE(uucp_valid_dos_name(mapped)) << mapped;
    }
    std::string out = "kept";
    EXPECT_EQ(uucp_dos_name(out, "", 52), 1);
    EXPECT_EQ(uucp_dos_name(out, "a/b", 52), 1);
    EXPECT_EQ(uucp_dos_name(out, ".", 52), 1);
    EXPECT_EQ(out, "kept");
}

TEST(UucpNames, ValidDosNames)
{
    for (std::string_view good : {"a", "abcdefgh", "abcdefgh.ijk", "A.B", "~{}.`^_"})
        EXPECT_EQ(uucp_valid_dos_name(good), 1) << good;
    for (std::string_view bad : {"", ".ab", "abcdefghi", "abc.defg", "a.b.c", "a+b", "a b", "abcdefghi.j"})
        EXPECT_EQ(uucp_valid_dos_name(bad), 0) << bad;
}

TEST(UucpNames, BignumArithmetic)
{
    UucpNumber n{};
    uint32_t rem = 99;
    EXPECT_EQ(uucp_bignum_div(n, 52, rem), 0);
    EXPECT_EQ(rem, 0u);

    uucp_bignum_add(n, 0xFFFFFFFFu);
    uucp_bignum_add(n, 1); // carries into the fifth byte from the end
    EXPECT_EQ(n[15], 1);
    EXPECT_EQ(n[19], 0);
    uucp_bignum_mul(n, 3);
    EXPECT_EQ(n[15], 3);
    EXPECT_EQ(uucp_bignum_div(n, 7, rem), 1);
    // 3 * 2^32 = 12884901888 = 7 * 1840700269 + 5
    EXPECT_EQ(rem, 5u);
    UucpNumber q{};
    uucp_bignum_add(q, 1840700269u);
    EXPECT_EQ(n, q);
}

} // namespace
} // namespace kavo
