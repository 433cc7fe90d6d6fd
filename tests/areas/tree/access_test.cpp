// Access rules: the two levels, the four groups, what a sysop sees of the
// article range, and the status bits of listings.
#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "areas/tree/tree_load.h"

#include "tests/areas/area_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

// Checks the access rules in two ways. The plain tests pass an area and an AccessSubject to the
// area_can_ functions, with no session behind them, and walk tables of levels and groups.
// StatusTest works on the global area tables and the task's user instead, and checks how
// area_flags turns read marks, skip lists and rights into status bits, and how those rise to the
// directories.
BDATA area_with(std::array<int16_t, 10> flags)
{
    BDATA a;
    a.flag = flags;
    return a;
}

TEST(Access, TheHigherOfTheTwoLevelsGrants)
{
    // The index is a level, the value its right: 0 nothing, 1 list, 2 read, 3 write, 4 note.
    // Levels 5 to 8 have nothing on purpose, so that a higher level can carry a lower right.
    const BDATA a = area_with({0, 1, 2, 3, 4, 0, 0, 0, 0, 4});
    // All zero means a member of no group, so only the levels decide.
    std::array<uint8_t, 50> groups{};
    struct Case {
        int login, user;
        int list, read, write, note;
    };
    // The better of the two rights counts, not the right of the higher level: 5 and 1 give flags 0
    // and 1, so the area is listed. Levels outside 0 to 9 grant nothing; were 42 cut down to 9,
    // flag[9] would allow notes.
    const std::vector<Case> cases = {
        {0, 0, 0, 0, 0, 0}, {0, 2, 1, 1, 0, 0}, {2, 0, 1, 1, 0, 0}, {1, 3, 1, 1, 1, 0},
        {4, 0, 1, 1, 1, 1}, {5, 1, 1, 0, 0, 0}, {9, 0, 1, 1, 1, 1}, {-3, 42, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const AccessSubject s{c.login, c.user, groups.data()};
        EXPECT_EQ(area_can_list(&a, s), c.list) << c.login << "/" << c.user;
        EXPECT_EQ(area_can_read(&a, s), c.read) << c.login << "/" << c.user;
        EXPECT_EQ(area_can_write(&a, s), c.write) << c.login << "/" << c.user;
        EXPECT_EQ(area_can_note(&a, s), c.note) << c.login << "/" << c.user;
    }
}

TEST(Access, GroupsGrantByTheirKind)
{
    // No level has a right here, so whatever is granted below comes from a group.
    BDATA a = area_with({});
    a.readonly_group = 11;
    a.rw_group = 12;
    a.sigop_group = 13;
    a.createnote_group = 14;
    struct Case {
        uint8_t group;
        int list, read, write, note, sigop;
    };
    // The rights build up: 11 reads, 12 also writes, 14 also makes notes, and 13 has all of these
    // and is sigop too. No field of the area names 15, so it gets nothing.
    const std::vector<Case> cases = {
        {11, 1, 1, 0, 0, 0}, {12, 1, 1, 1, 0, 0}, {13, 1, 1, 1, 1, 1}, {14, 1, 1, 1, 1, 0}, {15, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The group stands second, behind a 3 that matches nothing, so the search has to go past
        // the first entry.
        std::array<uint8_t, 50> groups{3, c.group};
        const AccessSubject s{1, 1, groups.data()};
        EXPECT_EQ(area_can_list(&a, s), c.list) << int{c.group};
        EXPECT_EQ(area_can_read(&a, s), c.read) << int{c.group};
        EXPECT_EQ(area_can_write(&a, s), c.write) << int{c.group};
        EXPECT_EQ(area_can_note(&a, s), c.note) << int{c.group};
        EXPECT_EQ(area_is_sigop(&a, s), c.sigop) << int{c.group};
    }
    // A group after the list's end does not count; group 0 never matches.
    std::array<uint8_t, 50> late{5, 0, 11};
    EXPECT_EQ(area_can_read(&a, AccessSubject{1, 1, late.data()}), 0);
    BDATA none = area_with({});
    std::array<uint8_t, 50> empty{};
    EXPECT_EQ(area_can_list(&none, AccessSubject{1, 1, empty.data()}), 0);
    EXPECT_FALSE(access_in_group(AccessSubject{1, 1, empty.data()}, 0));
    // A sysop by either level is a sigop everywhere.
    EXPECT_EQ(area_is_sigop(&none, AccessSubject{0, 9, empty.data()}), 1);
}

class StatusTest : public AreaTest {
protected:
    void SetUp() override
    {
        AreaTest::SetUp();
        // Builds the tree first, since the bits of a directory are gathered from the areas below
        // it. What that printed is dropped.
        dir_init();
        output();
        task().login_level = 1;
        task().user.level = 1;
    }
    // Puts a board record in use, writable at each level. last_write is what area_flags compares
    // with the user's mark.
    BDATA& board(int i, uint32_t last_write)
    {
        BDATA& b = boards[static_cast<std::size_t>(i)];
        b.empty = 0;
        field_set(b.name, "b" + std::to_string(i));
        b.flag.fill(FLAG_WRITE);
        b.last_write = last_write;
        return b;
    }
};

TEST_F(StatusTest, ArticleRangeOfSysopsAndOthers)
{
    BDATA& b = board(0, 0);
    b.first_stored = 1;
    b.start = 5;
    b.end = 80;
    b.next = 101;
    // An ordinary caller sees start to end, 5 to 80. A sysop sees all that is stored, from
    // first_stored to next - 1, which is 1 to 100.
    EXPECT_EQ(area_first(&b), 5);
    EXPECT_EQ(area_last(&b), 80);
    task().user.level = 9;
    EXPECT_EQ(area_first(&b), 1);
    EXPECT_EQ(area_last(&b), 100);
}

TEST_F(StatusTest, BitsOfBoardsRiseToTheirDirectories)
{
    board(0, 100);
    board(1, 100);
    task().user.board_skip[0] = 1; // off the list, with new articles
    task().user.sequencers[1] = 200; // read up to date
    // The write at 100 is newer than the mark 0, but as the board is skipped, AF_NEW_SKIPPED
    // appears in place of AF_NEW.
    EXPECT_EQ(area_flags(&boards[0], 0), AF_SKIPPED | AF_NEW_SKIPPED | AF_READ | AF_WRITE);
    EXPECT_EQ(area_flags(&boards[1], 0), AF_READ | AF_WRITE);
    // Neither 8 nor 16 reaches the directory; no child has 4.
    EXPECT_EQ(area_flags(&dirs[DIR_BOARD], 0), AF_READ | AF_WRITE);
    // Now the mark 50 is older than the write at 100, so board 1 is new, and the bit rises to the
    // board directory and on to the root.
    task().user.sequencers[1] = 50;
    EXPECT_EQ(area_flags(&dirs[DIR_BOARD], 0), AF_NEW | AF_READ | AF_WRITE);
    EXPECT_EQ(area_flags(&dirs[DIR_ROOT], 0) & AF_NEW, AF_NEW);

    // A child's read and write bits rise too; bits passed in are kept.
    BDATA& d = dirs[DIR_BOARD];
    // The directory itself now grants listing only, so the read and write bits expected next can
    // come only from its boards.
    d.flag.fill(FLAG_LIST);
    EXPECT_EQ(area_flags(&d, 32), 32 | AF_NEW | AF_READ | AF_WRITE);
    // A board the caller may not read shows nothing new.
    boards[1].flag.fill(FLAG_LIST);
    // The write at 100 is still newer than the mark 50; lacking the right to read is what hides
    // it.
    EXPECT_EQ(area_flags(&boards[1], 0), 0);
}

TEST_F(StatusTest, SystemAreasAndPoolsShowNewByTheirOwnMarks)
{
    USER& u = task().user;
    BDATA& errs = sysareas[SYS_ERRORS];
    errs.last_write = 1000;
    // The comparison is strict: a write at 1000 is new against 999 but not against 1000.
    u.sys_marks[SYS_ERRORS] = 999;
    EXPECT_EQ(area_flags(&errs, 0) & AF_NEW, AF_NEW);
    u.sys_marks[SYS_ERRORS] = 1000;
    EXPECT_EQ(area_flags(&errs, 0) & AF_NEW, 0);

    BDATA& mbox = sysareas[SYS_MBOX];
    // With last and read both 4 an ordinary user has nothing new. For a sysop the end is 9 - 1 =
    // 8, beyond the mark.
    u.mail_last = 4;
    u.mail_next = 9;
    u.mail_read = 4;
    EXPECT_EQ(area_flags(&mbox, 0) & AF_NEW, 0);
    u.level = 9; // a sysop counts to mail_next - 1
    EXPECT_EQ(area_flags(&mbox, 0) & AF_NEW, AF_NEW);
    u.level = 1;

    BDATA& signup = sysareas[SYS_SIGNUP];
    task().login_level = 0;
    u.level = 0;
    EXPECT_EQ(area_flags(&signup, 0) & AF_NEW, 0);
    // A caller at level 0 has his mark for this area in the task, not in the user record.
    task().signup_entry = 3;
    EXPECT_EQ(area_flags(&signup, 0) & AF_NEW, AF_NEW);
    u.level = 1;
    task().login_level = 1;

    BDATA& p = pools[0];
    p.empty = 0;
    p.flag.fill(FLAG_READ);
    p.end = 7;
    // A pool compares numbers, not times: end 7 lies beyond mark 6.
    u.pool_marks[0] = 6;
    EXPECT_EQ(area_flags(&p, 0), AF_NEW | AF_READ);
    u.pool_skip[0] = 1;
    EXPECT_EQ(area_flags(&p, 0), AF_SKIPPED | AF_NEW_SKIPPED | AF_READ);

    BDATA& g = games[3];
    g.last_write = 10;
    // AF_NEW alone: unlike a board, a game shows as new without a read bit beside it.
    EXPECT_EQ(area_flags(&g, 0), AF_NEW);
}

} // namespace
} // namespace kavo::test
