/*
 * Exercises the TCP layer over the loopback address, with listener, caller and host side all in
 * one thread. That works because the kernel completes a connection before it is accepted and
 * buffers what is sent, so each step can follow the last without a partner running. Addresses are
 * plain 32-bit numbers, and a Socket owns its descriptor and closes it once. Time-outs are in
 * milliseconds, and 0 asks without waiting.
 */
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

// Does a single receive. A time-out, a close and an error all give an empty string, which then
// fails the comparison in the caller.
std::string recv_text(const Socket& fd, int timeout_ms)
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
    EXPECT_FALSE(tcp_listen("not an address", 0).valid());
}

TEST(Socket, LoopbackConnectionBothWays)
{
    // Port 0 lets the system pick a free port, which tcp_local_port() then reports, so runs do not
    // collide over a fixed number.
    Socket lfd = tcp_listen("127.0.0.1", 0);
    ASSERT_TRUE(lfd.valid());
    EXPECT_NE(fcntl(lfd.fd(), F_GETFD) & FD_CLOEXEC, 0);
    uint16_t port = tcp_local_port(lfd);
    ASSERT_NE(port, 0);

    Ipv4 peer = 0;
    EXPECT_FALSE(tcp_accept(lfd, &peer, 0).valid()); // nobody calling yet

    Socket client = tcp_connect("127.0.0.1", port, 2000);
    ASSERT_TRUE(client.valid());
    Socket server = tcp_accept(lfd, &peer, 2000);
    ASSERT_TRUE(server.valid());
    EXPECT_EQ(peer, 0x7F000001u);
    EXPECT_NE(fcntl(server.fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(client.fd(), F_GETFD) & FD_CLOEXEC, 0);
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
    client.close();
    EXPECT_EQ(tcp_recv(server, buf, 2000), net_closed);
    bool failed = false;
    // The first sends after the close can still succeed, because the kernel accepts the data
    // before the other side's reset comes back. Hence the repeated tries.
    for (int i = 0; i < 50 && !failed; ++i)
        failed = !tcp_send_all(server, bytes("more text for nobody\r\n"), 1000);
    EXPECT_TRUE(failed);

    tcp_shutdown(server);
    server.close();
    lfd.close();
    EXPECT_FALSE(tcp_connect("127.0.0.1", port, 2000).valid()); // nobody listens now
}

TEST(Socket, ADeferringListenerHandsOnAConnectionOnceItsRequestCame)
{
    Socket lfd = tcp_listen("127.0.0.1", 0);
    ASSERT_TRUE(lfd.valid());
    tcp_defer_accept(lfd, 5);
    Socket client = tcp_connect("127.0.0.1", tcp_local_port(lfd), 2000);
    ASSERT_TRUE(client.valid());
    Ipv4 peer = 0;
    // The connection is complete for the client, yet the listener holds it back until data has
    // come.
    EXPECT_FALSE(tcp_accept(lfd, &peer, 200).valid()); // connected, nothing sent yet
    EXPECT_EQ(tcp_send(client, bytes("GET / HTTP/1.0\r\n")), 16);
    Socket server = tcp_accept(lfd, &peer, 2000);
    ASSERT_TRUE(server.valid());
    // A time-out of 0 is enough, since the request must already be waiting when the connection is
    // handed over.
    EXPECT_EQ(recv_text(server, 0), "GET / HTTP/1.0\r\n"); // there as it is accepted
}

TEST(Socket, OneOwnerClosesOnce)
{
    Socket lfd = tcp_listen("127.0.0.1", 0);
    ASSERT_TRUE(lfd.valid());
    // The bare number is kept to ask the kernel about it after the handle has given it up.
    const int number = lfd.fd();
    Socket moved = std::move(lfd);
    EXPECT_FALSE(lfd.valid()); // the old handle holds nothing any more
    EXPECT_EQ(moved.fd(), number);
    moved.close();
    moved.close(); // closing again touches no descriptor
    EXPECT_FALSE(moved.valid());
    EXPECT_EQ(fcntl(number, F_GETFD), -1); // and the number is really closed

    // A handle that is assigned over closes what it held.
    Socket a = tcp_listen("127.0.0.1", 0);
    const int a_number = a.fd();
    a = tcp_listen("127.0.0.1", 0);
    EXPECT_NE(fcntl(a.fd(), F_GETFD), -1);
    // If the new listener got the same number, the old number is open again and proves nothing, so
    // the check is left out.
    if (a.fd() != a_number) {
        EXPECT_EQ(fcntl(a_number, F_GETFD), -1);
    }
}

TEST(Socket, FlushWaitsForTheCallersAcknowledgement)
{
    Socket lfd = tcp_listen("127.0.0.1", 0);
    Socket client = tcp_connect("127.0.0.1", tcp_local_port(lfd), 2000);
    Ipv4 peer = 0;
    Socket server = tcp_accept(lfd, &peer, 2000);
    ASSERT_TRUE(server.valid());
    EXPECT_TRUE(tcp_send_all(server, bytes("bye\r\n"), 1000));
    // The client has not read anything yet. Its kernel acknowledges the data on arrival, so the
    // flush can finish before recv_text() runs in this same thread.
    EXPECT_TRUE(tcp_flush(server, 2000));
    EXPECT_EQ(recv_text(client, 2000), "bye\r\n");
    // An empty handle has nothing to flush and counts as a failure.
    EXPECT_FALSE(tcp_flush(Socket(), 10));
}
