// Readiness of many sockets at once (epoll): the web server's request reader
// waits on every connection that is still sending its request or still
// taking its answer, and on a wake-up event, with one thread.
#pragma once

#include "platform/socket.h"
#include "platform/wake_event.h"

#include <cstdint>
#include <span>

namespace kavo {

class Poller {
public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    bool valid() const { return fd_ >= 0; }
    // Watches s (or the event) for input under token. False on failure.
    bool add(const Socket& s, uint64_t token);
    bool add(const WakeEvent& e, uint64_t token);
    // Watches s for room to send under token (and for its failure).
    bool add_for_output(const Socket& s, uint64_t token);
    // Stops watching s (before it is handed on or closed).
    void remove(const Socket& s);
    // Waits up to timeout_ms (-1 no limit) and puts the tokens of ready
    // sockets and events into ready. Their count (0 on time-out).
    int wait(std::span<uint64_t> ready, int timeout_ms);

private:
    bool watch(int fd, uint64_t token, uint32_t events);
    int fd_ = -1;
};

} // namespace kavo
