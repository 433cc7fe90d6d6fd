// The group services: an edit applied over a record another line changed
// meanwhile (or refused where they changed the same thing), the members'
// own group lists kept in step, and a deleted group's number cleared from
// areas and users.
#include "areas/users/groups.h"

#include "areas/tree/area_tree.h"
#include "areas/users/group_file.h"
#include "areas/tree/system_areas.h"
#include "core/text/fixed_str.h"
#include "tests/areas/user_test_support.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

// Exercises group_store_edit and group_forget on a small stored set of four users and one group.
// An edit is passed as the record first read and the record wanted, and is then applied to
// whatever is stored by that time. The tests imitate another line by calling group_put between
// reading and storing. User and group tables are global, so both are reset around each test.
class Groups : public ::testing::Test {
protected:
    void SetUp() override
    {
        user_tables_reset();
        group_reset();
        fs::create_directory("group");
        field_set(area.directory, "group");
        USER taro = make_user(2, "taro", "Taro", 2);
        // The membership is recorded on both sides, here in taro's own list and below in the
        // group's members, so the tests start from a consistent state.
        taro.groups[0] = 1;
        write_users("user/user.dat",
                    {make_user(1, "root", "r", 9), taro, make_user(3, "hana", "Hana", 2), make_user(4, "ken", "K", 2)});
        ASSERT_EQ(user_load("user"), 0);
        ASSERT_EQ(group_load(&area), 0);
        USERGROUP g{};
        g.serial = 1;
        field_set(g.name, "club");
        field_set(g.header, "-");
        g.members[0] = 2;
        // The group is put after group_load, which found no file, so the area's counters are then
        // set by hand.
        ASSERT_EQ(group_put(&g), 0);
        area.end = 1;
        area.next = 2;
    }
    void TearDown() override
    {
        group_reset();
        user_tables_reset();
    }
    // Fetches a fresh copy, so checks see the stored user and not an older local one. EXPECT is
    // used because ASSERT cannot return from a function with a result.
    static USER user(int serial)
    {
        USER u{};
        EXPECT_EQ(user_get(serial, &u), 0);
        return u;
    }
    UserDir dir;
    TestLines lines;
    BDATA area{};
};

TEST_F(Groups, AnEditKeepsAMemberAddedMeanwhile)
{
    USERGROUP before{};
    ASSERT_EQ(group_get(1, &before), 0);
    USERGROUP after = before;
    ASSERT_EQ(group_add_member(&after, 3), 0); // the sysop adds hana ...
    ASSERT_EQ(group_del_member(&after, 2), 0); // ... and removes taro
    std::snprintf(after.comment, sizeof after.comment, "edited");

    // Meanwhile another line made ken a member.
    USERGROUP other{};
    ASSERT_EQ(group_get(1, &other), 0);
    ASSERT_EQ(group_add_member(&other, 4), 0);
    ASSERT_EQ(group_put(&other), 0);

    // Only the differences between before and after are applied to the member list: stored 2 and
    // 4, less 2, plus 3, gives 4 and 3. Storing after as it stands would have dropped ken.
    ASSERT_EQ(group_store_edit(1, before, after), 0);
    USERGROUP g{};
    ASSERT_EQ(group_get(1, &g), 0);
    EXPECT_EQ(group_member_count(g), 2);
    EXPECT_TRUE(group_has_member(g, 4));
    EXPECT_TRUE(group_has_member(g, 3));
    EXPECT_FALSE(group_has_member(g, 2));
    EXPECT_STREQ(g.comment, "edited");
    // Both users are read again, since storing the edit must also change their own group lists.
    const USER hana = user(3), taro = user(2);
    EXPECT_EQ(user_in_group(&hana, 1), 1);
    EXPECT_EQ(user_in_group(&taro, 1), 0);
}

TEST_F(Groups, AnEditIsRefusedOverWhatAnotherLineChangedToo)
{
    MessageTexts texts;
    texts.set("changedmeanwhile", "[changedmeanwhile]");
    texts.set("name_illegal", "[name_illegal]");
    struct Case {
        const char* what;
        void (*edit)(USERGROUP& g);
        void (*meanwhile)(USERGROUP& g); // on the stored record
        const char* refusal;             // nullptr: stored
    };
    // The first case is refused although the two sides changed different fields, the comment and
    // the level. The counter is treated more mildly: a stored change from 0 to 8 is accepted
    // unless the edit moved it too, as 50 against 8 does. The last case has no rival change and
    // fails on the name alone.
    const Case cases[] = {
        {"another sysop changed the comment", [](USERGROUP& g) { g.level = 5; },
         [](USERGROUP& g) { field_set(g.comment, "theirs"); }, "[changedmeanwhile]"},
        {"the group was deleted", [](USERGROUP& g) { g.level = 5; },
         [](USERGROUP& g) { g.deleted = 1; field_set(g.name, ""); }, "[changedmeanwhile]"},
        {"both moved the counter", [](USERGROUP& g) { g.next = 50; }, [](USERGROUP& g) { g.next = 8; },
         "[changedmeanwhile]"},
        {"a user took the counter, the level edited", [](USERGROUP& g) { g.level = 5; },
         [](USERGROUP& g) { g.next = 8; }, nullptr},
        {"the new name is ken's ID", [](USERGROUP& g) { field_set(g.name, "ken"); }, [](USERGROUP&) {},
         "[name_illegal]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        USERGROUP before{};
        ASSERT_EQ(group_get(1, &before), 0);
        USERGROUP after = before;
        c.edit(after);
        // Starting from before, the stored record differs only by what meanwhile changes.
        USERGROUP other = before;
        c.meanwhile(other);
        ASSERT_EQ(group_put(&other), 0);
        // Drops earlier output, so a refusal found below belongs to this case.
        lines.take();
        EXPECT_EQ(group_store_edit(1, before, after), c.refusal != nullptr ? 1 : 0);
        USERGROUP g{};
        // This also succeeds for the case that marks the group deleted: a deleted record can still
        // be read.
        ASSERT_EQ(group_get(1, &g), 0);
        if (c.refusal != nullptr) {
            EXPECT_NE(lines.take().find(c.refusal), std::string::npos);
            EXPECT_EQ(std::memcmp(&g, &other, sizeof g), 0); // nothing stored
        } else {
            // The level 5 comes from the edit and the counter 8 from the other line, so neither
            // change is lost.
            EXPECT_EQ(g.level, 5);
            EXPECT_EQ(g.next, 8);
        }
        // Puts the original record back, so each case starts from the same group.
        ASSERT_EQ(group_put(&before), 0);
    }
}

TEST_F(Groups, AForgottenNumberLeavesNoRightsBehind)
{
    BDATA& board = boards[0];
    // The boards table is global, so the whole record is kept and restored at the end of the test.
    const BDATA saved = board;
    board.readonly_group = 1;
    board.sigop_group = 1;
    // Group 5 is not the one forgotten and must survive, which shows that fields are cleared by
    // number and not wholesale.
    board.rw_group = 5;
    board.save = nullptr;
    USER ken = user(4);
    ken.groups[0] = 7;
    // A clean-up that followed only the group's member list would find taro and miss ken, so his
    // entry shows that other users are searched as well.
    ken.groups[1] = 1; // in no member list, still cleared
    ASSERT_EQ(user_put(&ken), 0);

    group_forget(1);
    EXPECT_EQ(board.readonly_group, 0);
    EXPECT_EQ(board.sigop_group, 0);
    EXPECT_EQ(board.rw_group, 5);
    EXPECT_EQ(user(2).groups[0], 0);
    EXPECT_EQ(user(4).groups[0], 7);
    // The entry is cleared where it stands, and group 7 in the slot before it is left alone.
    EXPECT_EQ(user(4).groups[1], 0);
    board = saved;
}

} // namespace
} // namespace kavo::test
