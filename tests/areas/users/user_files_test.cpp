// Per-user files: the skip and ignore lists written whole at logout (and
// removed when empty), read at login, over-long files refused, no lists for
// guests.
#include "areas/users/user_files.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "core/text/fixed_str.h"
#include "tests/areas/user_test_support.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

class UserFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The area table is global, so the entry is kept whole and put back in TearDown; otherwise
        // later tests would go on using "user".
        saved_ = sysareas[SYS_USER];
        field_set(sysareas[SYS_USER].directory, "user");
        TASK& t = lines.line(0);
        t.login_level = 2;
        t.user.level = 2;
        t.user.serial = 7;
    }
    void TearDown() override { sysareas[SYS_USER] = saved_; }
    UserDir dir;
    TestLines lines;
    BDATA saved_{};
};

TEST_F(UserFiles, ListsAreRewrittenWholeAndRemovedWhenEmpty)
{
    TASK& t = lines.line(0);
    EXPECT_EQ(note_marks_path(), "user/nte00007.dat");
    EXPECT_EQ(ignore_path(), "user/ign00007.dat");
    EXPECT_EQ(sign_path(), "user/sign0007.txt");

    t.seen_notes[0] = {3, 10};
    t.seen_notes[1] = {3, 11};
    // A negative board and a note of four different bytes fix the layout: -4 must appear as 374
    // 377 377 377 and 0x01020304 as 4 3 2 1, low byte first.
    t.seen_notes[2] = {-4, 0x01020304};
    t.ignore_list[0] = 12;
    note_marks_save();
    ignore_save();
    // The length is given because the data holds zero bytes: three entries of 8 bytes make 24.
    EXPECT_EQ(slurp("user/nte00007.dat"),
              std::string("\3\0\0\0\12\0\0\0\3\0\0\0\13\0\0\0\374\377\377\377\4\3\2\1", 24));
    EXPECT_EQ(slurp("user/ign00007.dat"), std::string("\14\0\0\0", 4));

    // Two entries remain, 2 x 8 = 16 bytes; writing over the old file without shortening it would
    // leave 24.
    t.seen_notes[1] = t.seen_notes[2];
    t.seen_notes[2] = {};
    note_marks_save();
    EXPECT_EQ(fs::file_size("user/nte00007.dat"), 16u); // no stale entry at its end

    // Memory is cleared so that the values checked next can come from the files alone.
    t.seen_notes.fill({});
    t.ignore_list.fill(0);
    note_marks_load();
    ignore_load();
    EXPECT_EQ(t.seen_notes[1].board, -4);
    EXPECT_EQ(t.seen_notes[1].note, 0x01020304);
    EXPECT_EQ(t.seen_notes[2].board, 0);
    EXPECT_EQ(t.ignore_list[0], 12);

    t.seen_notes.fill({});
    t.ignore_list.fill(0);
    note_marks_save();
    ignore_save();
    EXPECT_FALSE(fs::exists("user/nte00007.dat"));
    EXPECT_FALSE(fs::exists("user/ign00007.dat"));
}

TEST_F(UserFiles, OverlongOrTornFilesAreReportedAndIgnored)
{
    TASK& t = lines.line(0);
    // 404 bytes are 101 whole four-byte IDs, so the length is the reason for refusal, not a torn
    // entry.
    std::ofstream("user/ign00007.dat", std::ios::binary) << std::string(404, '\1');
    std::ofstream("user/nte00007.dat", std::ios::binary) << std::string(12, '\1'); // one and a half entries
    // An old entry in slot 5 shows that a refused load also empties the list in memory.
    t.ignore_list[5] = 9;
    t.seen_notes[5] = {1, 1};
    ignore_load();
    note_marks_load();
    EXPECT_EQ(t.ignore_list[0], 0);
    EXPECT_EQ(t.ignore_list[5], 0);
    EXPECT_EQ(t.seen_notes[0].board, 0);
    const std::string errors = slurp("errors/errors.txt");
    EXPECT_NE(errors.find("ign00007.dat"), std::string::npos);
    EXPECT_NE(errors.find("nte00007.dat"), std::string::npos);
}

TEST_F(UserFiles, GuestsHaveNoLists)
{
    TASK& t = lines.line(0);
    t.login_level = 0;
    t.user.level = 0;
    std::ofstream("user/ign00007.dat", std::ios::binary) << std::string("\5\0\0\0", 4);
    ignore_load();
    EXPECT_EQ(t.ignore_list[0], 0);
    // Memory and file now differ, 8 against 5, so a save for a guest would show in the file.
    t.ignore_list[0] = 8;
    ignore_save();
    EXPECT_EQ(slurp("user/ign00007.dat"), std::string("\5\0\0\0", 4)); // untouched
}

} // namespace
} // namespace kavo::test
