// Storing what a dialog edited on a user record: the edited fields go onto
// the record as it is now (a logged-in user's live copy included), other
// fields keep what other lines wrote meanwhile, and a field both changed
// refuses the store.
#include "areas/users/user_edit_store.h"

#include "areas/users/password.h"
#include "areas/users/user_file.h"
#include "core/text/fixed_str.h"
#include "tests/areas/user_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kavo::test {
namespace {

TEST(UserMergeEdit, EditedFieldsOverWhatChangedMeanwhile)
{
    struct Case {
        const char* what;
        void (*edit)(USER& u);
        void (*meanwhile)(USER& u);
        bool merged;
    };
    const Case cases[] = {
        {"level edited, marks and mail moved", [](USER& u) { u.level = 5; },
         [](USER& u) {
             u.sequencers[3] = 77;
             u.mail_next = 9;
         },
         true},
        {"password set, login counted", [](USER& u) { ASSERT_EQ(password_set(u, "newpw"), 0); },
         [](USER& u) { ++u.login_count; }, true},
        {"both changed the handle alike", [](USER& u) { field_set(u.handle, "Same"); },
         [](USER& u) { field_set(u.handle, "Same"); }, true},
        {"both changed the handle", [](USER& u) { field_set(u.handle, "Mine"); },
         [](USER& u) { field_set(u.handle, "Theirs"); }, false},
        {"total time reset while a session added to it", [](USER& u) { u.total_time = 0; },
         [](USER& u) { u.total_time += 60; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        USER before = make_user(2, "ann", "Ann", 2);
        before.total_time = 600;
        USER edited = before, current = before;
        c.edit(edited);
        c.meanwhile(current);
        const USER was = current;
        EXPECT_EQ(user_merge_edit(before, edited, current), c.merged);
        if (!c.merged) {
            EXPECT_EQ(std::memcmp(&current, &was, sizeof current), 0);
            continue;
        }
        // Every byte is the edit's where the edit changed it, else the current one.
        const auto* b = reinterpret_cast<const unsigned char*>(&before);
        const auto* e = reinterpret_cast<const unsigned char*>(&edited);
        const auto* w = reinterpret_cast<const unsigned char*>(&was);
        const auto* m = reinterpret_cast<const unsigned char*>(&current);
        for (std::size_t i = 0; i < sizeof(USER); ++i)
            ASSERT_EQ(m[i], e[i] != b[i] ? e[i] : w[i]) << "byte " << i;
    }
}

class UserEditStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        user_tables_reset();
        write_users("user/user.dat", {make_user(1, "root", "r", 9), make_user(2, "ann", "Ann", 2)});
        ASSERT_EQ(user_load("user"), 0);
        texts.set("changedmeanwhile", "[changedmeanwhile]");
    }
    void TearDown() override { user_tables_reset(); }
    UserDir dir;
    TestLines lines{2};
    MessageTexts texts;
};

// A sysop edits Ann's record while she is logged in and her session moves
// her mail counter: the store keeps it, in her live copy and in the file.
TEST_F(UserEditStore, ALoggedInUsersCountersSurviveTheSysopsEdit)
{
    TASK& ann = lines.line(1);
    ann.in_use = 1;
    ann.login_serial = 2;
    ASSERT_EQ(user_get(2, &ann.user), 0);
    USER before{};
    ASSERT_EQ(user_get_fresh(2, &before), 0);
    USER edited = before;
    edited.level = 4;
    ann.user.mail_next = 12; // mail came for her meanwhile

    ASSERT_EQ(user_store_edit(before, edited), 0);
    EXPECT_EQ(int{ann.user.level}, 4);
    EXPECT_EQ(int32_t{ann.user.mail_next}, 12);
    USER stored{};
    ASSERT_EQ(user_get_stored(2, &stored), 0);
    EXPECT_EQ(int{stored.level}, 4);
    EXPECT_EQ(int32_t{stored.mail_next}, 12);
    EXPECT_EQ(int32_t{edited.mail_next}, 12); // the caller's copy is what was stored

    // The next edit changes her handle while she changes it herself: it is
    // refused and stores nothing.
    before = edited;
    field_set(edited.handle, "Ann S");
    field_set(ann.user.handle, "Annie");
    EXPECT_EQ(user_store_edit(before, edited), 2);
    EXPECT_NE(lines.take().find("[changedmeanwhile]"), std::string::npos);
    EXPECT_STREQ(ann.user.handle, "Annie");
    ASSERT_EQ(user_get_stored(2, &stored), 0);
    EXPECT_STREQ(stored.handle, "Ann");
}

} // namespace
} // namespace kavo::test
