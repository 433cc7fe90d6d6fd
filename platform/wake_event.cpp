// Wake-up events on eventfd and the poll of a socket with such an event.
#include "platform/wake_event.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kavo {

WakeEvent::WakeEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void WakeEvent::signal()
{
    uint64_t one = 1;
    if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0) {
        // EAGAIN: the counter is already signalled, which is all we need.
    }
}

void WakeEvent::clear()
{
    uint64_t value = 0;
    if (fd_ >= 0 && ::read(fd_, &value, sizeof value) < 0) {
        // EAGAIN: nothing was signalled.
    }
}

PollResult poll_socket(const Socket& sock, bool want_read, bool want_write, const WakeEvent& wake, int timeout_ms)
{
    pollfd fds[2] = {};
    fds[0].fd = sock.fd();
    fds[0].events = static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0));
    fds[1].fd = wake.fd();
    fds[1].events = POLLIN;
    PollResult r;
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0) {
        r.woken = errno == EINTR;
        return r;
    }
    r.readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    r.writable = (fds[0].revents & POLLOUT) != 0;
    r.woken = (fds[1].revents & POLLIN) != 0;
    return r;
}

} // namespace kavo
