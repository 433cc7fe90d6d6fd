#include "platform/socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>

using namespace kavo;

namespace {

std::span<const uint8_t> bytes(std::string_view s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string recv_text(int fd, int timeout_ms)
{
    uint8_t buf[256];
    int n = tcp_recv(fd, buf, timeout_ms);
    return n > 0 ? std::string(reinterpret_cast<char*>(buf), static_cast<size_t>(n)) : std::string();
}

} // namespace

TEST(Socket, AddressTextAndLookup)
{
    EXPECT_EQ(ipv4_parse("127.0.0.1"), 0x7F000001u);
    EXPECT_EQ(ipv4_text(0xC0A80102u), "192.168.1.2");
    EXPECT_FALSE(ipv4_parse("300.1.1.1"));
    EXPECT_FALSE(ipv4_parse("localhost"));
    EXPECT_EQ(resolve_host("localhost"), 0x7F000001u);
    EXPECT_FALSE(resolve_host(""));
    EXPECT_EQ(tcp_listen("not an address", 0), -1);
}

TEST(Socket, LoopbackConnectionBothWays)
{
    int lfd = tcp_listen("127.0.0.1", 0);
    ASSERT_GE(lfd, 0);
    EXPECT_NE(fcntl(lfd, F_GETFD) & FD_CLOEXEC, 0);
    uint16_t port = tcp_local_port(lfd);
    ASSERT_NE(port, 0);

    Ipv4 peer = 0;
    EXPECT_EQ(tcp_accept(lfd, &peer, 0), -1); // nobody calling yet

    int client = tcp_connect("127.0.0.1", port, 2000);
    ASSERT_GE(client, 0);
    int server = tcp_accept(lfd, &peer, 2000);
    ASSERT_GE(server, 0);
    EXPECT_EQ(peer, 0x7F000001u);
    EXPECT_NE(fcntl(server, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(client, F_GETFD) & FD_CLOEXEC, 0);
    tcp_nodelay(server);

    EXPECT_TRUE(tcp_send_all(server, bytes("login: "), 1000));
    EXPECT_EQ(recv_text(client, 2000), "login: ");
    EXPECT_EQ(tcp_send(client, bytes("guest\r\n")), 7);
    EXPECT_EQ(recv_text(server, 2000), "guest\r\n");

    uint8_t buf[16];
    EXPECT_EQ(tcp_recv(server, buf, 0), net_none);
    EXPECT_EQ(tcp_recv(server, buf, 20), net_none);

    // The caller leaves: the host sees the close, and sending to it fails
    // without a SIGPIPE ending the process.
    tcp_close(client);
    EXPECT_EQ(tcp_recv(server, buf, 2000), net_closed);
    bool failed = false;
    for (int i = 0; i < 50 && !failed; ++i)
        failed = !tcp_send_all(server, bytes("more text for nobody\r\n"), 1000);
    EXPECT_TRUE(failed);

    tcp_shutdown(server);
    tcp_close(server);
    tcp_close(lfd);
    tcp_close(-1);
    EXPECT_EQ(tcp_connect("127.0.0.1", port, 2000), -1); // nobody listens now
}
