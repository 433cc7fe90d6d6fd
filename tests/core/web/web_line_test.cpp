// The web line driver on a loopback connection: the answer is held until
// the line is closed and goes out whole with its length, one too large to
// hold or drained early goes out as it comes, and closing ends the
// connection.
#include "core/web/web_line.h"

#include "core/base/task.h"
#include "core/term/line_driver.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <future>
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
        connect();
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
    void connect()
    {
        client_ = tcp_connect("127.0.0.1", tcp_local_port(lfd_), 2000);
        ASSERT_TRUE(client_.valid());
        Ipv4 peer = 0;
        server_ = tcp_accept(lfd_, &peer, 2000);
        ASSERT_TRUE(server_.valid());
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

TEST_F(WebLine, AnswerIsHeldWholeAndGoesOutWithItsLength)
{
    // Byte by byte and in runs that end short of, at and across 8192 bytes.
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    std::string body;
    for (int i = 0; i < 20000; ++i)
        body.push_back(static_cast<char>('a' + i % 26));
    for (char c : head)
        line_putc(c);
    std::size_t at = 0;
    for (std::size_t len : {100u, 8092u, 1u, 3000u, 0u, 8191u}) {
        line_write(std::string_view(body).substr(at, len));
        at += len;
    }
    for (; at < body.size(); ++at)
        line_putc(body[at]);
    EXPECT_EQ(line_txbusy(), static_cast<int>(head.size() + body.size())); // nothing sent yet
    EXPECT_EQ(line_close(), 0);
    EXPECT_EQ(receive(100000), "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 20000\r\n\r\n" + body);
    std::array<uint8_t, 16> buf{};
    EXPECT_EQ(tcp_recv(client_, buf, 2000), net_closed);
}

TEST_F(WebLine, AnswersThatCannotBeHeldWholeGoWithoutALength)
{
    struct Case {
        const char* what;
        std::string head;
        std::size_t body;
        bool drain_first; // the session drains the line before the end
    };
    const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
    const Case cases[] = {
        {"past the hold", page, 1024 * 1024 + 5000, false},
        {"drained early", page, 3000, true},
        {"a length of its own", "HTTP/1.0 200 OK\r\ncontent-length: 3000\r\n\r\n", 3000, false},
        {"no header", "", 3000, false},
    };
    for (const Case& c : cases) {
        connect();
        line_->request_socket = &server_;
        std::string answer = c.head;
        for (std::size_t i = 0; i < c.body; ++i)
            answer.push_back(static_cast<char>('a' + i % 26));
        // Read as it comes (more than the sockets hold): up to the close.
        auto got = std::async(std::launch::async, [this, &answer] { return receive(answer.size() + 100); });
        line_write(std::string_view(answer).substr(0, answer.size() / 2));
        if (c.drain_first) {
            EXPECT_EQ(line_drain(), 0) << c.what;
            EXPECT_EQ(line_txbusy(), 0) << c.what;
        }
        line_write(std::string_view(answer).substr(answer.size() / 2));
        EXPECT_LT(line_txbusy(), 1024 * 1024) << c.what;
        EXPECT_EQ(line_close(), 0) << c.what;
        EXPECT_EQ(got.get(), answer) << c.what;
    }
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
