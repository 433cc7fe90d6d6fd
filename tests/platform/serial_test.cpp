/*
 * Drives the serial port layer without hardware: a pseudo-terminal takes the place of the port,
 * and the test reads and writes its other end as the modem would. The port number leads to the
 * device through an environment variable, which therefore has to be set before the port is opened.
 * The tests cover naming, speeds, unaltered data in both directions, exclusive use and the
 * hang-up.
 */
#include "platform/serial.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

using namespace kavo;

namespace {

// A pseudo-terminal pair: the host opens the slave as a serial port through
// KAVOBBS_COM<n>, the test plays the modem on the master.
class SerialPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(openpty(&master_, &slave_, name_, nullptr, nullptr), 0);
        ASSERT_EQ(setenv("KAVOBBS_COM7", name_, 1), 0);
        fd_ = serial_open(7);
        ASSERT_GE(fd_, 0) << name_;
    }
    void TearDown() override
    {
        unsetenv("KAVOBBS_COM7");
        serial_close(fd_);
        // A test that plays the hang-up has closed the master itself and left -1.
        if (master_ >= 0)
            close(master_);
        close(slave_);
    }
    // Waits up to timeout_ms for the first bytes, then gathers whatever follows with gaps of less
    // than 50 ms, so output that arrives in pieces is returned whole.
    std::string from_master(int timeout_ms)
    {
        std::string out;
        char buf[256];
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, timeout_ms) > 0) {
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
            timeout_ms = 50;
        }
        return out;
    }
    int master_ = -1, slave_ = -1, fd_ = -1;
    char name_[128] = {};
};

std::span<const uint8_t> bytes(std::string_view s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

} // namespace

TEST(Serial, DeviceFromEnvironmentOrTtyS)
{
    unsetenv("KAVOBBS_COM3");
    // Ports count from 1 and the ttyS devices from 0, so port 3 is ttyS2 unless the environment
    // names another device.
    EXPECT_EQ(serial_device(3), "/dev/ttyS2");
    setenv("KAVOBBS_COM3", "/dev/pts/9", 1);
    EXPECT_EQ(serial_device(3), "/dev/pts/9");
    unsetenv("KAVOBBS_COM3");
    EXPECT_EQ(serial_open_device("/nonexistent/tty"), -1);
    EXPECT_EQ(serial_open_device("/dev/null"), -1); // not a terminal
}

TEST_F(SerialPty, SpeedsIncludingNonStandardOnes)
{
    // The order matters at the end: 76800 is the last speed set, and the check after the flow
    // changes expects to find it.
    for (int bps : {300, 2400, 9600, 115200, 31250, 14400, 76800}) {
        EXPECT_TRUE(serial_set_speed(fd_, bps)) << bps;
        EXPECT_EQ(serial_get_speed(fd_), bps);
    }
    EXPECT_FALSE(serial_set_speed(fd_, 0));
    EXPECT_TRUE(serial_set_flow(fd_, flow_xonxoff | flow_rtscts));
    EXPECT_TRUE(serial_set_flow(fd_, 0));
    EXPECT_EQ(serial_get_speed(fd_), 76800); // flow changes keep the speed
}

TEST_F(SerialPty, ReadWriteRawAndExclusive)
{
    // Seven bytes that a terminal in its normal mode might alter: CR, LF, Ctrl-C and 0xff must all
    // pass as they are.
    EXPECT_EQ(serial_write(fd_, bytes("ATZ\r\n\x03\xff")), 7);
    EXPECT_TRUE(serial_drain(fd_, 1000));
    EXPECT_EQ(from_master(1000), "ATZ\r\n\x03\xff"); // no output processing

    uint8_t buf[64];
    EXPECT_EQ(serial_read(fd_, buf, 0), serial_none);
    // 0x11 and 0x13 are XON and XOFF, which must arrive as data here, and the final zero byte is
    // why lengths are given explicitly.
    ASSERT_EQ(write(master_, "OK\r\x11\x13\0", 6), 6);
    int got = 0;
    // One read may return just a part, so the pieces are joined until all six bytes are there,
    // with at most 20 tries.
    for (int tries = 0; tries < 20 && got < 6; ++tries) {
        int n = serial_read(fd_, std::span(buf).subspan(static_cast<size_t>(got)), 500);
        ASSERT_GE(n, 0);
        got += n;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(got)), std::string("OK\r\x11\x13\0", 6));
    EXPECT_EQ(serial_rx_waiting(fd_), 0);
    EXPECT_GE(serial_tx_pending(fd_), 0);
    EXPECT_TRUE(serial_purge(fd_, true));

    // The fixture's descriptor still holds the port, so a second open fails with EBUSY.
    EXPECT_EQ(serial_open_device(name_), -1); // the port is in use
    EXPECT_EQ(errno, EBUSY);
}

TEST_F(SerialPty, CarrierReadsOnUntilHangUp)
{
    SerialStatus st;
    ASSERT_TRUE(serial_status(fd_, &st));
    // A pseudo-terminal has no modem lines; CTS and carrier are then reported as on, so a caller
    // is not taken for gone, and no_lines tells the difference.
    EXPECT_TRUE(st.cts);
    EXPECT_TRUE(st.dcd);
    EXPECT_TRUE(st.no_lines);
    serial_dtr(fd_, false); // no modem lines: no effect, no failure of the port
    ASSERT_TRUE(serial_status(fd_, &st));

    // Closing the master is the hang-up as the slave side sees it.
    close(master_);
    master_ = -1;
    uint8_t buf[8];
    EXPECT_EQ(serial_read(fd_, buf, 1000), serial_hangup);
}
