// Serial ports through the termios2 interface, which also takes speeds
// without a standard constant.
#include "platform/serial.h"

#include "platform/thread.h"

// termios2 and BOTHER come from the kernel's header; the C library's
// <termios.h> must not be included alongside it.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace kavo {
namespace {

constexpr std::array<std::pair<int, unsigned>, 30> standard_speeds{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

bool get_attr(int fd, termios2* t) { return ioctl(fd, TCGETS2, t) == 0; }
bool set_attr(int fd, const termios2& t) { return ioctl(fd, TCSETS2, &t) == 0; }

// True when an ioctl failed because the device has no modem lines (a
// pseudo-terminal) rather than because the port failed.
bool no_modem_lines(int err) { return err == ENOTTY || err == EINVAL; }

// Raw 8N1: no input or output processing, no echo, no signals, receiver on,
// modem lines ignored for open and read, DTR kept on the last close.
void make_raw(termios2* t)
{
    t->c_iflag = 0;
    t->c_oflag = 0;
    t->c_lflag = 0;
    t->c_cflag &= CBAUD | CIBAUD | CRTSCTS;
    t->c_cflag |= CS8 | CREAD | CLOCAL;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
    t->c_cc[VSTART] = 0x11;
    t->c_cc[VSTOP] = 0x13;
}

} // namespace

std::string serial_device(int port)
{
    std::string var = "KAVOBBS_COM" + std::to_string(port);
    const char* env = std::getenv(var.c_str());
    if (env && *env)
        return env;
    return "/dev/ttyS" + std::to_string(port - 1);
}

int serial_open_device(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int err = 0;
    if (!isatty(fd)) {
        err = ENOTTY;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        err = errno == EWOULDBLOCK ? EBUSY : errno;
    } else {
        ioctl(fd, TIOCEXCL);
        termios2 t{};
        if (!get_attr(fd, &t)) {
            err = errno;
        } else {
            make_raw(&t);
            t.c_cflag &= ~CRTSCTS;
            if (!set_attr(fd, t))
                err = errno;
        }
    }
    if (err != 0) {
        close(fd);
        errno = err;
        return -1;
    }
    serial_dtr(fd, true);
    return fd;
}

int serial_open(int port)
{
    return serial_open_device(serial_device(port));
}

bool serial_set_speed(int fd, int bps)
{
    if (bps <= 0) {
        errno = EINVAL;
        return false;
    }
    termios2 t{};
    if (!get_attr(fd, &t))
        return false;
    unsigned code = BOTHER;
    for (const auto& [speed, constant] : standard_speeds) {
        if (speed == bps)
            code = constant;
    }
    // Input speed follows the output speed (CIBAUD zero).
    t.c_cflag &= ~(CBAUD | CIBAUD);
    t.c_cflag |= code;
    t.c_ospeed = static_cast<speed_t>(bps);
    t.c_ispeed = static_cast<speed_t>(bps);
    return set_attr(fd, t);
}

int serial_get_speed(int fd)
{
    termios2 t{};
    if (!get_attr(fd, &t))
        return -1;
    unsigned code = t.c_cflag & CBAUD;
    if (code == BOTHER)
        return static_cast<int>(t.c_ospeed);
    for (const auto& [speed, constant] : standard_speeds) {
        if (constant == code)
            return speed;
    }
    return code == B0 ? 0 : static_cast<int>(t.c_ospeed);
}

bool serial_set_flow(int fd, int bits)
{
    termios2 t{};
    if (!get_attr(fd, &t))
        return false;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cflag &= ~CRTSCTS;
    if (bits & flow_xonxoff)
        t.c_iflag |= IXON | IXOFF;
    if (bits & flow_rtscts)
        t.c_cflag |= CRTSCTS;
    return set_attr(fd, t);
}

bool serial_purge(int fd, bool output)
{
    return ioctl(fd, TCFLSH, output ? TCIOFLUSH : TCIFLUSH) == 0;
}

bool serial_break(int fd, int ms)
{
    if (ioctl(fd, TIOCSBRK) != 0)
        return false;
    sleep_ms(ms);
    return ioctl(fd, TIOCCBRK) == 0;
}

bool serial_dtr(int fd, bool on)
{
    int bits = TIOCM_DTR;
    return ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool serial_status(int fd, SerialStatus* st)
{
    int bits = 0;
    SerialStatus s;
    if (ioctl(fd, TIOCMGET, &bits) == 0) {
        s.cts = (bits & TIOCM_CTS) != 0;
        s.dcd = (bits & TIOCM_CAR) != 0;
    } else if (no_modem_lines(errno)) {
        s.cts = s.dcd = s.no_lines = true;
    } else {
        return false;
    }
    if (st)
        *st = s;
    return true;
}

int serial_read(int fd, std::span<uint8_t> buf, int timeout_ms)
{
    if (buf.empty())
        return serial_none;
    // The wait comes first: a reader calls again as soon as it has stored
    // what it got, when the next bytes have rarely arrived yet. What the
    // wait reported is told by the read (a hung-up terminal reads EIO).
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p.revents & POLLNVAL))
            return serial_error;
        if (r == 0)
            return serial_none;
        ssize_t n;
        do {
            n = read(fd, buf.data(), buf.size());
        } while (n < 0 && errno == EINTR);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0 || errno == EIO)
            return serial_hangup; // end of file on a terminal: hung up
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return serial_error;
        if (p.revents & POLLHUP)
            return serial_hangup;
        if (p.revents & POLLERR)
            return serial_error;
    }
}

int serial_write(int fd, std::span<const uint8_t> data)
{
    if (data.empty())
        return 0;
    for (;;) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

void serial_wait_writable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLOUT, 0};
    while (poll(&p, 1, timeout_ms) < 0 && errno == EINTR) {
    }
}

int serial_rx_waiting(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

int serial_tx_pending(int fd)
{
    int n = 0;
    return ioctl(fd, TIOCOUTQ, &n) == 0 ? n : -1;
}

bool serial_drain(int fd, int timeout_ms)
{
    // Wait for the driver's buffer to empty in small steps, so a port held
    // by flow control cannot block the line for ever; then let the last
    // bytes leave the hardware.
    uint64_t end = tick_ms() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int n = serial_tx_pending(fd);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (tick_ms() >= end)
            return false;
        sleep_ms(10);
    }
    return ioctl(fd, TCSBRK, 1) == 0;
}

void serial_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

} // namespace kavo
