// The retrying sharing opens, the closes and reading a stream to its end.
#include "core/files/file_open.h"

#include "core/files/paths.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <array>
#include <atomic>
#include <thread>

namespace kavo {

namespace {

constexpr unsigned create_mode = 0600; // owner read and write

// Shared by the opens of all threads, hence atomic. The two values are stored one after the other,
// not as a pair.
std::atomic<int> retry_attempts{20};
std::atomic<long long> retry_pause_ms{1000};

// Open flags of a stream mode, or -1 for a mode that is not one.
int mode_flags(std::string_view mode, std::string& clean)
{
    if (mode.empty())
        return -1;
    bool plus = false, binary = false;
    // The letters after the first may come in any order, so "rb+" and "r+b" mean the same. A 't'
    // is accepted and dropped.
    for (char c : mode.substr(1)) {
        if (c == '+')
            plus = true;
        else if (c == 'b')
            binary = true;
        else if (c != 't')
            return -1;
    }
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = plus ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return -1;
    }
    // The mode is put together again in a fixed order, letter, '+', 'b', for the stream made from
    // the descriptor later.
    clean.assign(1, mode[0]);
    if (plus)
        clean += '+';
    if (binary)
        clean += 'b';
    return flags;
}

} // namespace

int open_waiting(std::string_view path, int flags, HeldFileReport on_held)
{
    if (path.empty())
        return -1;
    std::string p(path);
    bool nofollow = in_private_temp(path);
    // The number of attempts is fixed for this call, while the pause is loaded anew before each
    // sleep.
    int attempts = retry_attempts.load();
    for (int i = 0; i < attempts; ++i) {
        ShareOpen r = share_open(p, flags, create_mode, nofollow);
        if (r.fd >= 0)
            return r.fd;
        // Waiting helps against a holder alone; a missing file or a refused permission ends the
        // loop at once.
        if (!r.sharing_violation)
            return -1;
        // No pause follows the last attempt: 20 attempts with one second between them wait about
        // 19 seconds.
        if (i + 1 < attempts)
            std::this_thread::sleep_for(std::chrono::milliseconds(retry_pause_ms.load()));
    }
    on_held(path);
    return -1;
}

std::FILE* fopen_waiting(std::string_view path, std::string_view mode, HeldFileReport on_held)
{
    std::string clean;
    int flags = mode_flags(mode, clean);
    if (flags < 0)
        return nullptr;
    int fd = open_waiting(path, flags, on_held);
    if (fd < 0)
        return nullptr;
    return fd_stream(fd, clean.c_str());
}

OpenRetryPolicy set_open_retry_policy(OpenRetryPolicy p)
{
    OpenRetryPolicy old = open_retry_policy();
    // With no attempt at all the open would report a held file without having tried it, so the
    // least is 1.
    retry_attempts = p.attempts < 1 ? 1 : p.attempts;
    retry_pause_ms = p.pause.count();
    return old;
}

OpenRetryPolicy open_retry_policy()
{
    return {retry_attempts.load(), std::chrono::milliseconds(retry_pause_ms.load())};
}

void close_fd(int fd)
{
    if (fd >= 1)
        fd_close(fd);
}

void close_file(std::FILE* fp)
{
    if (fp)
        std::fclose(fp);
}

std::string read_all(std::FILE* fp)
{
    std::string text;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    // A short read does not end the loop; a count of 0 does, which stands for the end of the
    // stream and for a read error alike.
    while ((n = std::fread(buf.data(), 1, buf.size(), fp)) > 0)
        text.append(buf.data(), n);
    return text;
}

} // namespace kavo
