// Token expansion: the date and time names, width and flags, the host name
// and the addresses, and the texts of a failed lookup.
#include "tools/tokmill/token_expand.h"

#include <gtest/gtest.h>

#include <string>

namespace kavo {
namespace {

// Wednesday, 6 March 2024, 09:05:07, day 66 of the year.
std::tm moment()
{
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 6;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    t.tm_wday = 3;
    // Counted from 0: 31 days of January, 29 of February and 5 of March make 65. The expander adds
    // one, as it does for the weekday, hence 66 and 4 below.
    t.tm_yday = 65;
    return t;
}

// Gives a canned answer and counts how often it is fetched. The function from fn() points back to
// this object, which must therefore outlive the expander and stay in place.
struct FakeLookup {
    LocalHost answer;
    int calls = 0;
    std::function<LocalHost()> fn()
    {
        return [this] {
            ++calls;
            return answer;
        };
    }
};

LocalHost two_addresses()
{
    LocalHost h;
    h.name = "kavo-box";
    h.addresses = {0xC0A80102, 0x0A000001}; // 192.168.1.2, 10.0.0.1
    return h;
}

TEST(TokenExpand, DateTimeNamesWithWidthAndFlags)
{
    FakeLookup lookup;
    TokenExpander ex(moment(), lookup.fn());
    struct Case {
        std::string token;
        std::string want;
    };
    // The last two rows pin the widest field: 507 blanks and 4 digits, or 510 and 1, make 511
    // characters. The 20-digit width does not fit 64 bits, so it has to be clamped, not wrapped.
    const Case cases[] = {
        {"year", "2024"},
        {"shortyear", "24"},
        {"month", "3"},
        {"mday", "6"},
        {"hour", "9"},
        {"min", "5"},
        {"sec", "7"},
        {"yday", "66"},
        {"wday", "4"},
        {"day", "Wed"},
        {"-10day", "Wed       "},
        {"10day", "       Wed"},
        {"010day", "       Wed"}, // zero padding is for numbers only
        {"05hour", "00009"},
        {"5hour", "    9"},
        {"-05hour", "9    "},     // left alignment wins over zero padding
        {"03shortyear", "024"},
        {"2year", "2024"},         // a width never cuts
        {"1000year", std::string(507, ' ') + "2024"},
        {"99999999999999999999min", std::string(510, ' ') + "5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ex.expand(c.token), c.want) << c.token;
    EXPECT_EQ(lookup.calls, 0); // dates need no address lookup
}

TEST(TokenExpand, UnknownNamesStayAsWritten)
{
    FakeLookup lookup;
    TokenExpander ex(moment(), lookup.fn());
    // Names match whole and by case. A rejected token gets back its flags, width and percent
    // signs, so -05, which has no name, returns as %-05%.
    for (std::string t : {"", "5", "-", "Year", "years", "foo", "ipx", "ip1x", "-05", "host"})
        EXPECT_EQ(ex.expand(t), "%" + t + "%") << t;
    EXPECT_EQ(lookup.calls, 0);
}

TEST(TokenExpand, HostNameAndAddressesLookedUpOnce)
{
    FakeLookup lookup{two_addresses()};
    TokenExpander ex(moment(), lookup.fn());
    struct Case {
        std::string token;
        std::string want;
    };
    // Zero padding fills each part of an address to three digits, while a width pads the address
    // as one text: 11 characters and 5 blanks for -16ip.
    const Case cases[] = {
        {"hostname", "kavo-box"},
        {"-10hostname", "kavo-box  "},
        {"ip", "192.168.1.2"},
        {"ip0", "192.168.1.2"},
        {"ip1", "10.0.0.1"},
        {"0ip1", "010.000.000.001"},
        {"-16ip", "192.168.1.2     "},
        {"ip2", "!Illegal IP number!"},  // no third address: 0.0.0.0
        {"ip9", "!Illegal IP number!"},
        {"ip10", "!Illegal IP number!"},
        {"ip99999999999999999999", "!Illegal IP number!"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ex.expand(c.token), c.want) << c.token;
    // The expander keeps the first answer for all later host and address tokens.
    EXPECT_EQ(lookup.calls, 1);
}

TEST(TokenExpand, FailedLookupNamesItsCauseOnceThenSaysError)
{
    struct Case {
        LocalHostError error;
        std::string want;
    };
    const Case cases[] = {
        {LocalHostError::not_found, "!host not found!"},
        {LocalHostError::dns_down, "!DNS is down!"},
        {LocalHostError::unrecoverable, "!unrecoverable error!"},
        {LocalHostError::no_data, "!no data!"},
        {LocalHostError::other, "!unknwon error!"},
        {LocalHostError::no_name, "!unknwon error!"},
    };
    // Each cause needs a fresh expander, since one that has already told its cause only says
    // !error! afterwards.
    for (const auto& c : cases) {
        FakeLookup lookup;
        lookup.answer.error = c.error;
        TokenExpander ex(moment(), lookup.fn());
        EXPECT_EQ(ex.expand("hostname"), c.want);
        EXPECT_EQ(ex.expand("ip"), "!error!");
        EXPECT_EQ(ex.expand("-9hostname"), "!error!  ");
        // A failure is remembered like a success and not looked up again.
        EXPECT_EQ(lookup.calls, 1);
    }
}

} // namespace
} // namespace kavo
