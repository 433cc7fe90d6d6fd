// The TCP/IP target of a neighbour's command.
#include "network/velk/velk_session.h"

#include <gtest/gtest.h>

namespace kavo {
namespace {

TEST(VelkTcpTarget, HostAndPort)
{
    struct Case {
        const char* command;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"beta.example", "beta.example", 23},
        {"127.0.0.1:2323", "127.0.0.1", 2323},
        {"127.0.0.1:0", "127.0.0.1", 0},      // stage "illegal TCP/IP port"
        {"127.0.0.1:abc", "127.0.0.1", 0},
        {"127.0.0.1:70000", "127.0.0.1", 0},
        {"127.0.0.1:-5", "127.0.0.1", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        // No case expects -1, so a call that leaves the port unset fails even where 0 is wanted.
        int port = -1;
        velk_tcp_target(c.command, host, port);
        EXPECT_EQ(host, c.host) << c.command;
        EXPECT_EQ(port, c.port) << c.command;
    }
}

} // namespace
} // namespace kavo
