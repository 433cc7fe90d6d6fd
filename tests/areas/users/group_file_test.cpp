// group.dat: the record layout on disk, the caches, lookups by name, the
// member list, a damaged record that is reported and kept, and a file
// emptied or cut that the load refuses.
#include "areas/users/group_file.h"

#include "areas/tree/area_record.h"
#include "core/files/error.h"
#include "core/text/fixed_str.h"
#include "tests/areas/user_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kavo::test {
namespace {

// Writes group.dat either through group_put or as raw encoded records, loads it with group_load,
// and checks file bytes, lookups and caches against each other. The caches are global and outlive
// a test, so they are reset before and after each one. Group n occupies the 2048 bytes from (n -
// 1) * 2048, while the cache arrays hold it at n - 1. The area record carries the directory and
// the end and next counters that group_load fills in.
class GroupFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path is relative and lands in the scratch directory, because the dir member has
        // already changed the working directory when SetUp runs.
        fs::create_directory("group");
        field_set(area.directory, "group");
        group_reset();
    }
    void TearDown() override { group_reset(); }

    static USERGROUP make(int n, const char* name, const char* header, int flag = GROUP_OPEN)
    {
        USERGROUP g{};
        g.serial = static_cast<int16_t>(n);
        field_set(g.name, name);
        field_set(g.header, header);
        g.level = 1;
        g.flag = static_cast<int16_t>(flag);
        return g;
    }
    // Encodes the records without going through group_put, so damaged ones can reach the disk. A
    // record's position comes from its order in the vector, not its serial, so callers list them
    // from group 1 without gaps.
    static void write_raw(const std::vector<USERGROUP>& groups)
    {
        std::string bytes;
        for (const USERGROUP& g : groups) {
            std::array<uint8_t, group_size> buf{};
            group_encode(g, buf);
            bytes.append(reinterpret_cast<const char*>(buf.data()), buf.size());
        }
        // The temporary stream closes at the end of this statement, so the bytes are written
        // before any load that follows.
        std::ofstream("group/group.dat", std::ios::binary) << bytes;
    }

    // Declared first and so destroyed last: the scratch directory outlasts the other members.
    UserDir dir;
    TestLines lines;
    BDATA area{};
};

TEST_F(GroupFile, PutWritesTheRecordAtItsPlaceAndFillsTheCaches)
{
    ASSERT_EQ(group_load(&area), 0); // no file: no groups
    EXPECT_EQ(area.end, 0);
    EXPECT_EQ(area.next, 1);

    USERGROUP g = make(2, "staff", "stf", GROUP_HIDE_MEMBERS);
    g.next = -7; // never stored below 0
    g.members[0] = 12;
    std::snprintf(g.comment, sizeof g.comment, "the staff");
    ASSERT_EQ(group_put(&g), 0);
    // group_put is given no area, so the caller has to keep the end counter up to date.
    area.end = 2;

    const std::string b = slurp("group/group.dat");
    ASSERT_EQ(b.size(), 2 * group_size);
    EXPECT_EQ(b[2], 1);                                    // record 1 written as a deleted one
    // The explicit length 6 keeps the closing zero in the comparison; without it the string would
    // stop at "staff".
    EXPECT_EQ(b.substr(2048 + 4, 6), std::string("staff\0", 6));
    EXPECT_EQ(b.substr(2048 + 14, 4), std::string("stf\0", 4));
    EXPECT_EQ(b[2048 + 20], 0);                            // next
    // Numbers are stored low byte first, so 12 shows in the first of the member's two bytes.
    EXPECT_EQ(b[2048 + 24], 12);                           // first member
    EXPECT_EQ(b[2048 + 2024], GROUP_HIDE_MEMBERS);
    EXPECT_EQ(b.substr(2048 + 2026, 9), "the staff");

    USERGROUP back{};
    ASSERT_EQ(group_get(2, &back), 0);
    EXPECT_EQ(back.serial, 2);
    EXPECT_STREQ(back.name, "staff");
    EXPECT_STREQ(group_name(2), "staff");
    EXPECT_EQ(group_flags[1], GROUP_HIDE_MEMBERS);

    EXPECT_EQ(group_find("STAFF"), 2);
    EXPECT_EQ(group_find("\x82\x93\x82\x94\x82\x81\x82\x86\x82\x86"), 2); // full-width letters fold
    EXPECT_EQ(group_find(""), 0);           // the deleted record 1 has no name to match
    EXPECT_EQ(group_find("staffstaffx"), 0); // 10 bytes or more match nothing
    EXPECT_EQ(group_get(3, &back), 1);      // past the end of the file
    EXPECT_EQ(group_get(0, &back), 1);

    // Reloading finds the same.
    ASSERT_EQ(group_load(&area), 0);
    // The three numbers differ on purpose: one live group, two records including the deleted one,
    // and 3 as the next free number.
    EXPECT_EQ(group_count, 1);
    EXPECT_EQ(area.end, 2);
    EXPECT_EQ(area.next, 3);
    EXPECT_EQ(group_find("staff"), 2);
}

TEST_F(GroupFile, DamagedRecordIsReportedAndNothingElseLost)
{
    USERGROUP bad = make(2, "bad", "-");
    bad.flag = 7;
    USERGROUP open_end = make(4, "x", "-");
    // Filling the whole array leaves no room for the closing zero that marks the end of a text.
    std::memset(open_end.name, 'x', sizeof open_end.name); // no end to the name
    write_raw({make(1, "one", "-"), bad, make(3, "three", "t"), open_end});
    ASSERT_EQ(group_load(&area), 0);
    // Four records less two damaged ones; the load itself still succeeds, so the sound groups stay
    // usable.
    EXPECT_EQ(group_count, 2);
    EXPECT_EQ(group_find("one"), 1);
    EXPECT_EQ(group_find("three"), 3);
    EXPECT_TRUE(group_damaged[1]);
    EXPECT_TRUE(group_damaged[3]);
    const std::string errors = slurp("errors/errors.txt");
    EXPECT_NE(errors.find("group 2: flag 7"), std::string::npos);
    EXPECT_NE(errors.find("group 4: a text without its end"), std::string::npos);

    USERGROUP g{};
    // A damaged group cannot be fetched, so a caller gets no half-read copy to write back over it.
    EXPECT_EQ(group_get(2, &g), 1);
    const std::string before = slurp("group/group.dat");
    // Group 3 lies between the two damaged records, so a put that touched more than its own 2048
    // bytes would show up in the comparisons below.
    ASSERT_EQ(group_get(3, &g), 0);
    g.level = 5;
    ASSERT_EQ(group_put(&g), 0);
    const std::string after = slurp("group/group.dat");
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after.substr(2048, 2048), before.substr(2048, 2048)); // the damaged bytes stay
    EXPECT_EQ(after.substr(6144, 2048), before.substr(6144, 2048));
    // The level sits at offset 22 of the record, here 2 * 2048 + 22 = 4118.
    EXPECT_EQ(after[4096 + 22], 5);
}

TEST_F(GroupFile, EmptyOrCutFileIsRefusedRatherThanLosingGroups)
{
    write_raw({make(1, "one", "-"), make(2, "two", "-")});
    const std::string whole = slurp("group/group.dat");
    // One file of 0 bytes and one of 2148, which is a whole record plus 100 bytes. A missing file
    // loads as no groups, but an existing empty one is an error.
    for (const std::string& bytes : {std::string(), whole.substr(0, 2048 + 100)}) {
        SCOPED_TRACE(bytes.size());
        std::ofstream("group/group.dat", std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(group_load(&area), ERR_FILE_SIZE);
    }
}

TEST_F(GroupFile, MemberList)
{
    USERGROUP g = make(1, "g", "-");
    EXPECT_EQ(group_add_member(&g, 5), 0);
    EXPECT_EQ(group_add_member(&g, 5), 0); // already there: nothing changes
    EXPECT_EQ(group_member_count(g), 1);
    EXPECT_EQ(group_del_member(&g, 9), 1);

    // Fills every slot with its number plus one, so slot 2 holds member 3 and the last slot holds
    // group_member_max.
    for (int i = 0; i < group_member_max; ++i)
        g.members[i] = static_cast<int16_t>(i + 1);
    EXPECT_EQ(group_add_member(&g, 2000), 1); // full
    EXPECT_EQ(group_del_member(&g, 3), 0);
    // Removal closes the gap: 4 moves into the place of 3, the last member moves down one slot,
    // and the freed last slot becomes 0.
    EXPECT_EQ(g.members[2], 4);
    EXPECT_EQ(g.members[group_member_max - 2], group_member_max);
    EXPECT_EQ(g.members[group_member_max - 1], 0);
    EXPECT_EQ(group_member_count(g), group_member_max - 1);
}

} // namespace
} // namespace kavo::test
