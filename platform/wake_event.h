// A wake-up event for I/O threads that wait on a socket: one thread signals,
// the waiting thread's poll returns. Also the poll over a socket and such an
// event.
#pragma once

#include "platform/socket.h"

namespace kavo {

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool valid() const { return fd_ >= 0; }
    void signal();
    void clear();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

struct PollResult {
    bool readable = false; // the socket has input, or was closed or failed
    bool writable = false; // the socket can take output
    bool woken = false;    // the event was signalled
};

// Waits up to timeout_ms (-1 no limit) until the socket is readable (when
// asked; a closed or failed socket is always reported as readable), writable
// (when asked) or the event is signalled.
PollResult poll_socket(const Socket& sock, bool want_read, bool want_write, const WakeEvent& wake, int timeout_ms);

} // namespace kavo
