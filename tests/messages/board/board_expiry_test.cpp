// Board expiry: plain boards drop their oldest index files beyond the kept
// hundreds, mnotes boards expire old notes; the range follows the files.
#include "messages/board/board_expiry.h"
#include "tests/messages/mnotes/mnotes_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

// Drives bd_expire_all over index files laid out beforehand, then compares what is left on disk
// with the board record. The plain-board tests post articles, set auto_delete and check the files,
// the range, the error log and board.dat. The mnotes test makes notes old by rewriting their
// records. Table cases reuse one board, so each resets the files, range and log first.
class BoardExpiry : public BoardTest {
protected:
    // Articles 1, 150, 250 and 350: one in each of the files 0-3.
    void fill_four_files(BDATA& b)
    {
        for (int32_t n : {1, 150, 250, 350}) {
            // The store takes its number from next, so setting it skips ahead: 150 lands in file
            // 1, which holds 101 to 200.
            b.next = n;
            ASSERT_EQ(post("a", "\nx\n"), n);
        }
    }
};

TEST_F(BoardExpiry, KeepsTheConfiguredHundredsAndRebuildsTheRange)
{
    struct Case {
        const char* name;
        int16_t auto_delete;
        bool second_file_gone; // already removed before the run
        int32_t first_stored, start;
        bool files[4];
    };
    // With 2 kept, end 350 lies in file 3, so files 2 and 3 stay. first_stored becomes 201, the
    // lowest number file 2 can hold, and start becomes 250, the first article really there.
    const Case cases[] = {
        {"two hundreds kept", 2, false, 201, 250, {false, false, true, true}},
        {"a file already gone only moves the range", 2, true, 201, 250, {false, false, true, true}},
        {"zero never expires", 0, false, 1, 1, {true, true, true, true}},
        {"negative deletes nothing", -1, false, 1, 1, {true, true, true, true}},
        {"more kept than present", 9, false, 1, 1, {true, true, true, true}},
    };
    for (const Case& c : cases) {
        // Articles left from the case before would make the store move past them, and the numbers
        // would not come out as asked.
        for (int f = 0; f < 4; ++f)
            fs::remove(idx_file(f));
        BDATA& b = board();
        b.first_stored = 1;
        b.start = 1;
        b.end = 0;
        fill_four_files(b);
        ASSERT_EQ(b.end, 350) << c.name;
        if (c.second_file_gone)
            fs::remove(idx_file(1));
        fs::remove("errors/errors.txt");
        b.auto_delete = c.auto_delete;

        bd_expire_all();

        EXPECT_EQ(b.first_stored, c.first_stored) << c.name;
        EXPECT_EQ(b.start, c.start) << c.name;
        EXPECT_EQ(b.end, 350) << c.name;
        EXPECT_EQ(b.next, 351) << c.name;
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(fs::exists(idx_file(f)), c.files[f]) << c.name << " file " << f;
        const std::string log = fs::exists("errors/errors.txt") ? slurp("errors/errors.txt") : "";
        if (c.first_stored == 1) {
            EXPECT_EQ(log, "") << c.name;
            continue;
        }
        EXPECT_NE(log.find("b01_0000.idx deleted"), std::string::npos) << c.name;
        EXPECT_EQ(log.find("b01_0001.idx deleted") != std::string::npos, !c.second_file_gone) << c.name;
        EXPECT_NE(log.find("board 'general' fixed to 250 - 350"), std::string::npos) << c.name;
        // board.dat holds the new range.
        const std::string dat = slurp("bbsdata/board.dat");
        BDATA back;
        bdata_decode(std::span<const uint8_t, bdata_size>(reinterpret_cast<const uint8_t*>(dat.data()), bdata_size),
                     back);
        EXPECT_EQ(back.first_stored, 201) << c.name;
        EXPECT_EQ(back.start, 250) << c.name;
    }
}

TEST_F(BoardExpiry, BoardsNotInUseAreLeftAlone)
{
    BDATA& b = board();
    b.first_stored = 1;
    fill_four_files(b);
    // One kept hundred would cost a board in use files 0 to 2; here empty holds the expiry back.
    b.auto_delete = 1;
    b.empty = 1;
    bd_expire_all();
    EXPECT_TRUE(fs::exists(idx_file(0)));
    EXPECT_EQ(b.first_stored, 1);
}

using MnotesExpiry = MnotesTest;

TEST_F(MnotesExpiry, OldNotesExpireUnlessPreservedAndLoseTheirResponses)
{
    for (const char* title : {"old", "kept", "recent", "old too"})
        post(title, "\nn\n");
    for (int32_t n : {1, 2, 4})
        respond(n, "\nr\n");
    // Eleven days is past the limit of 10 set below. Note 2 is as old but preserved and note 3
    // keeps its fresh time, so 1 and 4 qualify.
    const uint32_t old = now() - 11 * 86400;
    for (int32_t n : {1, 2, 4}) {
        INDEX r = read(n);
        r.last_res_time() = old;
        r.preserved() = n == 2 ? 1 : 0;
        ASSERT_EQ(idx_write(&board(), r), 0);
    }

    board().auto_delete = -10;
    bd_expire_all();
    EXPECT_EQ(read(1).deleted, 0);

    board().auto_delete = 10;
    bd_expire_all();
    // Expiry marks a note with 2, where bd_delete leaves 1 in an article.
    EXPECT_EQ(read(1).deleted, 2);
    EXPECT_FALSE(fs::exists(res_file(1)));
    EXPECT_EQ(read(2).deleted, 0);
    EXPECT_TRUE(fs::exists(res_file(2)));
    EXPECT_EQ(read(3).deleted, 0);
    EXPECT_EQ(read(4).deleted, 2);
    EXPECT_FALSE(fs::exists(res_file(4)));
    EXPECT_EQ(board().start, 2);
    EXPECT_EQ(board().end, 3);
}

} // namespace
} // namespace kavo::test
