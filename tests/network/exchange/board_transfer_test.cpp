// The board request of a network session: request lines with their checks
// by session level, and the board that serves a request.
#include "network/exchange/board_transfer.h"
#include "tests/messages/board/board_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

TEST(BoardRequest, LinesCarryChecksThatTheServerHolds)
{
    EXPECT_EQ(board_request_line("general", 5, 100), "general/5/100/250/4294967195");
    struct Case {
        const char* line;
        int level;
        bool ok;
    };
    const Case cases[] = {
        {"general/5/100/250/4294967195", 9, true},
        {"general/5/100/250/4294967195", 7, false}, // below 8: exactly two values
        {"general/5/100", 7, true},
        {"general/5/100", 8, false},
        {"general/5/100/250/4294967194", 9, false}, // the mark's check is wrong
        {"general/5/100/251/4294967195", 9, false}, // the board's check is wrong
        {"general/0/100", 7, false},
        {"general/101/100", 7, false},
        {"general/5/-1", 7, false},
        {"general/5/1x", 7, false},
        {"general/5//100", 7, false},
        {"general", 7, false},
        {"/5/100", 7, false},
        {"a-name-far-too-long-for-a-board/5/100", 7, false},
        {"general/5/4294967296", 7, false},
    };
    for (const Case& c : cases) {
        std::string name;
        BOARDSEQ st;
        EXPECT_EQ(parse_board_request(c.line, c.level, name, st), c.ok) << c.line << " level " << c.level;
        if (c.ok) {
            EXPECT_EQ(name, "general");
            EXPECT_EQ(st.remote_board, 5);
            EXPECT_EQ(st.mark, 100u);
            EXPECT_EQ(st.board, -1);
        }
    }
}

using BoardForRequest = BoardTest;

TEST_F(BoardForRequest, FirstBoardInUseByNameThatTheNeighbourMayRead)
{
    HOST h{};
    h.download_level = 3;
    EXPECT_EQ(board_for_request("GENERAL", h), 1);
    EXPECT_EQ(board_for_request("other", h), -1);
    board().flag[3] = FLAG_LIST;
    EXPECT_EQ(board_for_request("general", h), -1);
    board().flag[3] = FLAG_READ;
    board().empty = 1;
    EXPECT_EQ(board_for_request("general", h), -1);
}

} // namespace
} // namespace kavo::test
