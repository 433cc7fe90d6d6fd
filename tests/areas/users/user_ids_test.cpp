// User ID rules: characters, built-in names, pending IDs, group names,
// automatic-ID shapes, reserved.txt compared folded, generated passwords.
#include "areas/users/user_ids.h"

#include "areas/tree/area_tree.h"
#include "areas/users/group_file.h"
#include "areas/tree/system_areas.h"
#include "core/text/fixed_str.h"
#include "tests/areas/user_test_support.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

// Runs the checks of user IDs against a small set of users, one group and a list of reserved names
// on disk. The fixture writes user.dat before loading it and then adds the group "guests" with the
// header "gst", so a name can collide with a user's ID, a pending ID, a group's name or the
// header. The user and group tables are global and are reset before and after each test.
class UserIds : public ::testing::Test {
protected:
    void SetUp() override
    {
        user_tables_reset();
        group_reset();
        fs::create_directory("group");
        fs::create_directory("signup");
        saved_signup_ = sysareas[SYS_SIGNUP];
        field_set(sysareas[SYS_SIGNUP].directory, "signup");
        field_set(group.directory, "group");
        USER pending = make_user(3, "ann", "Ann", 2);
        field_set(pending.pending_id, "Newann");
        write_users("user/user.dat", {make_user(1, "root", "r", 9), make_user(2, "Bob", "b", 2), pending});
        ASSERT_EQ(user_load("user"), 0);
        ASSERT_EQ(group_load(&group), 0);
        USERGROUP g{};
        g.serial = 1;
        field_set(g.name, "guests");
        field_set(g.header, "gst");
        ASSERT_EQ(group_put(&g), 0);
        group.end = 1;
    }
    void TearDown() override
    {
        sysareas[SYS_SIGNUP] = saved_signup_;
        group_reset();
        user_tables_reset();
    }
    UserDir dir;
    TestLines lines;
    BDATA group{};
    BDATA saved_signup_{};
};

TEST_F(UserIds, Characters)
{
    // The empty ID passes, since this check looks at the characters and not at the length.
    for (const char* ok : {"", "taro", "Taro-2.x", "A9"})
        EXPECT_EQ(id_chars_ok(ok), 1) << ok;
    // The last one is a full-width A in Shift-JIS: it looks like a letter but is refused here, and
    // so is the underscore.
    for (const char* bad : {"ta_ro", "ta ro", "taro!", "\x82\x60"})
        EXPECT_EQ(id_chars_ok(bad), 0) << bad;
}

TEST_F(UserIds, FreeMeansNoUserGroupPendingOrBuiltInName)
{
    EXPECT_EQ(id_is_free("carol"), 1);
    EXPECT_EQ(id_is_free("BOB"), 0);            // a user's ID, folded
    EXPECT_EQ(id_is_free("Guests"), 0);         // a group's name
    EXPECT_EQ(id_is_free("newANN"), 0);         // another user's pending ID
    EXPECT_EQ(id_is_free("PostMaster"), 0);     // built in
    EXPECT_EQ(id_is_free("MAILDER-daemon"), 0);
    EXPECT_EQ(id_is_builtin("kavo"), 1);
    // A built-in name must match as a whole; a longer ID that starts with one stays free.
    EXPECT_EQ(id_is_builtin("kavo2"), 0);
}

TEST_F(UserIds, AutomaticShapeOfAGroupHeader)
{
    // Taken is the header followed by nothing or by digits up to the end, in any case. A letter
    // after the digits (gst1a) or before the header (xgst1) breaks the shape.
    for (const char* taken : {"gst", "gst0012", "GST9"})
        EXPECT_EQ(id_not_autoform(taken), 0) << taken;
    for (const char* free : {"gst1a", "gs", "guest", "xgst1"})
        EXPECT_EQ(id_not_autoform(free), 1) << free;
}

TEST_F(UserIds, ReservedListIsComparedFolded)
{
    EXPECT_EQ(id_is_reserved("taro"), 0); // no file
    // The lines end in CR LF, so the CR must be dropped before "taro" can match.
    std::ofstream("signup/reserved.txt", std::ios::binary) << "# taken IDs\r\ntaro\r\n";
    EXPECT_EQ(id_is_reserved("taro"), 1);
    EXPECT_EQ(id_is_reserved("TARO"), 1);
    EXPECT_EQ(id_is_reserved("\x82\x94\x82\x81\x82\x92\x82\x8f"), 1); // full-width letters
    // A line starting with # is a comment and does not match even when it is typed in full.
    EXPECT_EQ(id_is_reserved("# taken IDs"), 0);
    EXPECT_EQ(id_is_reserved("tar"), 0);
    id_reserve("Hana");
    EXPECT_EQ(id_is_reserved("hana"), 1);
    // The new name is appended with a plain LF and the older CR LF lines keep their bytes.
    EXPECT_EQ(slurp("signup/reserved.txt"), "# taken IDs\r\ntaro\r\nHana\n");
}

TEST_F(UserIds, GeneratedPasswordsUseTheAlphabet)
{
    std::string seen;
    for (int i = 0; i < 50; ++i) {
        std::array<char, 10> pw{};
        // The field is filled first, so a missing terminator after the eighth character would show
        // as a longer password.
        pw.fill('z');
        make_password(pw);
        EXPECT_EQ(field_view(pw).size(), 8u);
        for (char c : field_view(pw)) {
            EXPECT_NE(password_alphabet.find(c), std::string_view::npos) << c;
            if (seen.find(c) == std::string::npos)
                seen.push_back(c);
        }
    }
    // A generator that repeated one password would reach 8 characters at most.
    EXPECT_GT(seen.size(), 20u); // 400 draws reach nearly every character
}

} // namespace
} // namespace kavo::test
