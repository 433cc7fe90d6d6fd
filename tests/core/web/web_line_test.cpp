// The web line driver on a loopback connection: the page buffer goes out in
// 8192-byte pieces, the rest at the drain, and closing ends the connection.
#include "core/web/web_line.h"

#include "core/base/task.h"
#include "core/term/line_driver.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace kavo;

namespace {

class WebLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        lfd_ = tcp_listen("127.0.0.1", 0);
        ASSERT_TRUE(lfd_.valid());
        client_ = tcp_connect("127.0.0.1", tcp_local_port(lfd_), 2000);
        ASSERT_TRUE(client_.valid());
        Ipv4 peer = 0;
        server_ = tcp_accept(lfd_, &peer, 2000);
        ASSERT_TRUE(server_.valid());
        line_ = std::make_unique<TASK>();
        line_->kind = LINE_WWW;
        line_->drv_ops = web_driver_ops();
        saved_ = cur_task;
        cur_task = line_.get();
        EXPECT_EQ(line_open(9600), 0);
        line_->request_socket = &server_; // borrowed for the request, as a connection lends it
        line_->in_use = 1;
    }
    void TearDown() override
    {
        cur_task = saved_;
    }
    std::string receive(std::size_t want)
    {
        std::string out;
        std::array<uint8_t, 4096> buf{};
        while (out.size() < want) {
            int n = tcp_recv(client_, buf, 5000);
            if (n <= 0)
                break;
            out.append(reinterpret_cast<char*>(buf.data()), static_cast<std::size_t>(n));
        }
        return out;
    }

    Socket lfd_, client_, server_;
    std::unique_ptr<TASK> line_;
    TASK* saved_ = nullptr;
};

} // namespace

TEST_F(WebLine, PageGoesOutInPieces)
{
    std::string page;
    for (int i = 0; i < 20000; ++i) {
        page.push_back(static_cast<char>('a' + i % 26));
        line_putc(page.back());
        if (i + 1 == 8192 || i + 1 == 16384) {
            EXPECT_EQ(line_txbusy(), 0) << i; // a full buffer is sent at once
        }
    }
    EXPECT_EQ(line_txbusy(), 3616);
    EXPECT_EQ(line_drain(), 0);
    EXPECT_EQ(line_txbusy(), 0);
    EXPECT_EQ(receive(page.size()), page);

    // Exactly one buffer: sent by the byte that filled it; the drain sends nothing.
    for (int i = 0; i < 8192; ++i)
        line_putc('x');
    EXPECT_EQ(line_txbusy(), 0);
    EXPECT_EQ(line_drain(), 0);
    EXPECT_EQ(receive(8192), std::string(8192, 'x'));
}

TEST_F(WebLine, RunsOfBytesGoOutAsByteByByte)
{
    // Runs that end short of, exactly at and across the buffer's end.
    std::string page;
    for (std::size_t len : {100u, 8092u, 1u, 20000u, 0u, 8191u}) {
        std::string run;
        for (std::size_t i = 0; i < len; ++i)
            run.push_back(static_cast<char>('a' + (page.size() + i) % 26));
        line_write(run);
        page += run;
        EXPECT_EQ(line_txbusy(), static_cast<int>(page.size() % 8192)) << page.size();
    }
    EXPECT_EQ(line_drain(), 0);
    EXPECT_EQ(receive(page.size()), page);
}

TEST_F(WebLine, NoInputAndAlwaysCarrier)
{
    EXPECT_EQ(line_getc(), -1);
    EXPECT_EQ(line_rxcount(), 0);
    EXPECT_EQ(line_carrier(), 1);
    EXPECT_NO_THROW(line_check());
    EXPECT_EQ(line_is_modem(), 0);
}

TEST_F(WebLine, CloseSendsTheRestAndEndsTheConnection)
{
    for (char c : std::string_view("<html>bye</html>"))
        line_putc(c);
    EXPECT_EQ(line_close(), 0);
    EXPECT_EQ(line_->request_socket, nullptr); // the line lets go of the socket
    EXPECT_TRUE(server_.valid());              // which its owner still holds
    EXPECT_EQ(receive(100), "<html>bye</html>");
    std::array<uint8_t, 16> buf{};
    EXPECT_EQ(tcp_recv(client_, buf, 2000), net_closed);
    EXPECT_EQ(line_close(), 0); // nothing left to close
}

TEST_F(WebLine, FailedSendLosesOnlyThatPiece)
{
    const Socket* sock = line_->request_socket;
    line_->request_socket = nullptr; // between requests: no socket
    line_putc('a');
    EXPECT_EQ(line_drain(), 1);
    EXPECT_EQ(line_txbusy(), 0);
    line_->request_socket = sock;
    line_putc('b');
    EXPECT_EQ(line_drain(), 0);
    EXPECT_EQ(receive(1), "b");
}
