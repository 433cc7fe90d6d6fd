// The pure parts of the information, topic, profile, sign-up and journal
// modules: menu lines as page links, the topic range repair after a
// delete, the journal page start, posted profile fields, entry values and
// the per-address sign-up limit.
#include "areas/community/info_pages.h"
#include "areas/community/journal_web.h"
#include "areas/community/profiles.h"
#include "areas/community/signup.h"
#include "areas/community/topics.h"
#include "core/base/user_record.h"
#include "core/text/fixed_str.h"

#include <gtest/gtest.h>

#include <map>

namespace kavo {
namespace {

TEST(InfoPages, MenuLinesThatReadAsPageNumbers)
{
    EXPECT_EQ(info_line_page("  12  Rules"), 12);
    EXPECT_EQ(info_line_page("1"), 1);
    EXPECT_EQ(info_line_page("Rules 12"), 0);
    EXPECT_EQ(info_line_page("  0 none"), 0);
    EXPECT_EQ(info_line_page(""), 0);
}

// Topics 1..5 with the given ones deleted; numbers past 5 do not read.
struct Topics {
    std::map<int32_t, int> live;
    int operator()(int32_t n) const
    {
        const auto it = live.find(n);
        return it == live.end() ? -1 : it->second;
    }
};

TEST(Topics, RangeRepairAfterADelete)
{
    struct Case {
        std::map<int32_t, int> live; // after the delete
        int32_t start, end, deleted, want_start, want_end;
    };
    const Case cases[] = {
        // The last one: end steps down past deleted topics.
        {{{1, 1}, {2, 0}, {3, 0}}, 1, 3, 3, 1, 1},
        // The first one: start steps up past deleted topics.
        {{{1, 0}, {2, 0}, {3, 1}}, 1, 3, 1, 3, 3},
        // The only one: the area is empty.
        {{{4, 0}}, 4, 4, 4, 5, 0},
        // One in the middle changes nothing.
        {{{1, 1}, {2, 0}, {3, 1}}, 1, 3, 2, 1, 3},
    };
    for (const Case& c : cases) {
        BDATA a;
        a.start = c.start;
        a.end = c.end;
        topic_repair_range(a, c.deleted, Topics{c.live});
        EXPECT_EQ(a.start, c.want_start) << "deleted " << c.deleted;
        EXPECT_EQ(a.end, c.want_end) << "deleted " << c.deleted;
    }
}

TEST(JournalWeb, PageStart)
{
    EXPECT_EQ(log_web_start(5, 1, 100, 24), 5);
    EXPECT_EQ(log_web_start(0, 1, 100, 24), 78);   // outside: the last page
    EXPECT_EQ(log_web_start(500, 1, 100, 24), 78);
    EXPECT_EQ(log_web_start(500, 90, 100, 24), 90); // not below the first
}

TEST(Profiles, PostedFieldIsTakenWhole)
{
    std::string v;
    ASSERT_TRUE(prof_form_value("a=1&TEXT=Hello+%3Cb%3E%0D%0Aline&b=2", "text", v));
    EXPECT_EQ(v, "Hello <b>\r\nline");
    const std::string big = "text=" + std::string(4000, 'x');
    ASSERT_TRUE(prof_form_value(big, "text", v));
    EXPECT_EQ(v.size(), 4000u); // measured whole, so it can be refused
    EXPECT_FALSE(prof_form_value("textx=1&tex=2", "text", v));
}

TEST(Signup, EntryValuesIntoTheRecord)
{
    const std::string text = "ID:jiro\nhandle:Jiro\nname:Jiro Yamada\ncountry:JP\ntel:03-1234\n"
                             "gender:2\nemail:" + std::string(80, 'e') + "\n";
    EXPECT_EQ(signup_value(text, "name:"), "Jiro Yamada");
    EXPECT_EQ(signup_value(text, "zip:"), "");
    USER u{};
    INDEX h;
    field_set(h.author_id, "jiro");
    field_set(h.author_handle, "Jiro");
    signup_parse(h, text, u);
    EXPECT_EQ(field_view(u.id), "jiro");
    EXPECT_EQ(field_view(u.name), "Jiro Yamada");
    EXPECT_EQ(field_view(u.country), "JP");
    EXPECT_EQ(u.gender, 2);
    EXPECT_EQ(field_view(u.email).size(), sizeof u.email - 1); // cut to its field
}

TEST(Signup, PerAddressLimitPerHour)
{
    signup_rate_reset();
    const uint32_t addr = 0x7f000001;
    for (int i = 0; i < signup_per_hour; ++i)
        EXPECT_TRUE(signup_rate_take(addr, 1000 + i));
    EXPECT_FALSE(signup_rate_take(addr, 2000));
    EXPECT_TRUE(signup_rate_take(addr + 1, 2000)); // another address
    EXPECT_TRUE(signup_rate_take(0, 2000));        // the console
    EXPECT_TRUE(signup_rate_take(addr, 1000 + 3600)); // an hour later
    signup_rate_reset();
}

} // namespace
} // namespace kavo
