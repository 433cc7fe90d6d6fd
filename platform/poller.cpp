// The epoll set of the web server's request reader.
#include "platform/poller.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace kavo {

namespace {

// Upper bound on the events taken by one wait; descriptors beyond it stay ready and are reported
// by a later wait, since the set is level-triggered.
constexpr std::size_t batch = 64;

} // namespace

Poller::Poller() : fd_(epoll_create1(EPOLL_CLOEXEC)) {}

Poller::~Poller()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool Poller::watch(int fd, uint64_t token, uint32_t events)
{
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = token;
    return epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool Poller::add(const Socket& s, uint64_t token)
{
    // EPOLLRDHUP also wakes the caller when the peer shuts down its sending side.
    return watch(s.fd(), token, EPOLLIN | EPOLLRDHUP);
}

bool Poller::add_for_output(const Socket& s, uint64_t token)
{
    // epoll reports EPOLLERR and EPOLLHUP unasked, so a failed socket wakes the caller as well.
    return watch(s.fd(), token, EPOLLOUT);
}

bool Poller::add(const WakeEvent& e, uint64_t token)
{
    return watch(e.fd(), token, EPOLLIN | EPOLLRDHUP);
}

void Poller::remove(const Socket& s)
{
    epoll_ctl(fd_, EPOLL_CTL_DEL, s.fd(), nullptr);
}

int Poller::wait(std::span<uint64_t> ready, int timeout_ms)
{
    std::array<epoll_event, batch> events{};
    // Bounded by both arrays, so the copy below cannot run past the end of ready.
    int max = static_cast<int>(std::min(ready.size(), events.size()));
    int n = epoll_wait(fd_, events.data(), max, timeout_ms);
    if (n < 0)
        return 0; // interrupted: the caller looks again
    for (int i = 0; i < n; ++i)
        ready[static_cast<std::size_t>(i)] = events[static_cast<std::size_t>(i)].data.u64;
    return n;
}

} // namespace kavo
