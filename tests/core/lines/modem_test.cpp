/*
 * Checks how modem speeds and protocol names turn into codes and back, and how a modem's answer is
 * matched against the connect rows of the current line. The connect tests point cur_task at a
 * local TASK, because modem_connect takes its rows from there and stores the speeds and protocol
 * there; the old pointer is put back at the end.
 */
#include "core/base/task.h"
#include "core/lines/modem.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

using namespace kavo;

TEST(Modem, SpeedCodes)
{
    EXPECT_EQ(bps_to_code(75), 0);
    EXPECT_EQ(bps_to_code(9600), 7);
    // 12000 is 5 * 2400 but has a code of its own; 28800 gets 12 + 128 = 140.
    EXPECT_EQ(bps_to_code(12000), 16);
    EXPECT_EQ(bps_to_code(28800), 28800 / 2400 + 128);
    EXPECT_EQ(bps_to_code(1234), -1);
    EXPECT_EQ(code_to_bps(7), 9600);
    EXPECT_EQ(code_to_bps(28800 / 2400 + 128), 28800);
}

TEST(Modem, ProtocolNamesArePrefixesInTableOrder)
{
    // A value no lookup here gives, so a code left unset would show.
    int code = 99;
    ASSERT_TRUE(proto_lookup("v32bis", code));
    EXPECT_EQ(code, -7); // "V32" stands before "V32b"
    ASSERT_TRUE(proto_lookup("mnp5", code));
    // "MNP" is a prefix of this text too, so the longer name must be found ahead of it.
    EXPECT_EQ(code, 5);
    ASSERT_TRUE(proto_lookup("MNP", code));
    EXPECT_EQ(code, 1);
    ASSERT_TRUE(proto_lookup("-", code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(proto_lookup("X25", code));
    EXPECT_EQ(proto_name(-3), "DIRCT");
    EXPECT_EQ(proto_name(100), "");
}

TEST(Modem, ConnectRowsMatchTextsAndSpeedPatterns)
{
    TASK line;
    line.kind = LINE_SERIAL;
    TASK* saved = cur_task;
    cur_task = &line;
    line.modemdef.connect = {
        {38400, 0, 0, -2, "CONNECT 14400/ARQ/V42b"},
        {0, 0, 0, 0, "CONNECT %d\r"},
    };
    EXPECT_EQ(modem_connect("RING\r\nCONNECT 9600\r\n"), 0);
    EXPECT_EQ(line.port_bps, 9600);
    EXPECT_EQ(line.line_bps, 9600);
    EXPECT_EQ(line.data_bps, 9600);
    EXPECT_EQ(line.protocol, 0);

    EXPECT_EQ(modem_connect("CONNECT 28800\r\n"), 0);
    EXPECT_EQ(line.port_bps, 28800);

    // A fixed text takes the row's values as they stand: the zero line speed replaces the earlier
    // 28800 and is not filled from the text.
    EXPECT_EQ(modem_connect("CONNECT 14400/ARQ/V42b\r\n"), 0);
    EXPECT_EQ(line.port_bps, 38400);
    EXPECT_EQ(line.line_bps, 0);
    EXPECT_EQ(line.protocol, -2);

    EXPECT_EQ(modem_connect("NO CARRIER\r\n"), 1);
    cur_task = saved;
}

// Modems that report their port speed answer with speeds above the classic
// modem range; each must be read whole, not as a shorter speed it begins with.
TEST(Modem, SpeedFormatReadsPortSpeeds)
{
    TASK line;
    line.kind = LINE_SERIAL;
    TASK* saved = cur_task;
    cur_task = &line;
    line.modemdef.connect = {{0, 0, 0, 0, "CONNECT %d\r"}};
    // By the formula for 28800, 230400 gives 96 + 128 = 224, while 460800 gives 192 + 128 = 320.
    const std::pair<std::string_view, int> cases[] = {
        {"\r\nCONNECT 115200\r\n", 115200},
        {"\r\nCONNECT 230400\r\n", 230400},
        {"\r\nCONNECT 57600\r\n", 57600},
        {"\r\nCONNECT 12000\r\n", 12000},
        {"\r\nCONNECT 460800\r\n", 0}, // its speed code would not fit the access log
    };
    for (const auto& [answer, speed] : cases) {
        // Cleared so that a refused answer shows 0 and not the speed of the case before.
        line.port_bps = line.line_bps = 0;
        EXPECT_EQ(modem_connect(answer), speed ? 0 : 1) << answer;
        EXPECT_EQ(line.port_bps, speed) << answer;
        EXPECT_EQ(line.line_bps, speed) << answer;
    }
    cur_task = saved;
}
