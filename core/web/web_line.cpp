// Web line driver: the page buffer of a web line and its sending.
#include "core/web/web_line.h"

#include "core/term/line_driver.h"
#include "core/text/ascii.h"
#include "core/web/http_server.h"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

namespace {

int web_speed(int)
{
    return 0;
}
void web_purge(int) {}
void web_break(int) {}
void web_flow(int) {}
void web_dtr(int) {}
int web_is_modem()
{
    return 0;
}

// An answer up to this size is held whole until the request ends, to go out
// in one send with its length; past it, the answer goes out as it comes, in
// pieces of outbuf_size, without one. A line keeps up to answer_keep of
// buffer for its next answer.
constexpr std::size_t answer_hold_max = 1024 * 1024;
constexpr std::size_t answer_keep = 64 * 1024;

bool has_length(std::string_view head)
{
    constexpr std::string_view name = "\r\ncontent-length:";
    for (std::size_t i = 0; i + name.size() <= head.size(); ++i)
        if (equal_nocase(head.substr(i, name.size()), name))
            return true;
    return false;
}

// An answer held whole that starts with its status line and header: the
// length of what follows the header goes in as its last line.
void add_length(std::string& answer)
{
    if (!answer.starts_with("HTTP/"))
        return;
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos || has_length(std::string_view(answer).substr(0, end + 2)))
        return;
    const std::size_t body = answer.size() - (end + 4);
    answer.insert(end + 2, "Content-Length: " + std::to_string(body) + "\r\n");
}

} // namespace

int web_open(int, int, int)
{
    TASK& t = *cur_task;
    t.inbuf_rd = t.inbuf_wr = 0;
    t.outbuf_rd = t.outbuf_wr = 0;
    t.web_answer.clear();
    t.web_answer_cut = false;
    return 0;
}

int web_putc(int c)
{
    const auto byte = static_cast<uint8_t>(c);
    web_write(std::span<const uint8_t>(&byte, 1));
    return 0;
}

int web_write(std::span<const uint8_t> bytes)
{
    TASK& t = *cur_task;
    bytes = bytes.first(std::min<std::size_t>(bytes.size(), 1u << 30)); // the count fits an int
    if (!t.request_socket)
        return static_cast<int>(bytes.size()); // no request runs: nowhere to go
    t.web_answer.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (t.web_answer.size() >= (t.web_answer_cut ? static_cast<std::size_t>(outbuf_size) : answer_hold_max))
        web_drain();
    return static_cast<int>(bytes.size());
}

int web_getc()
{
    return -1;
}

int web_rxcount()
{
    return 0;
}

int web_txbusy()
{
    return static_cast<int>(cur_task->web_answer.size());
}

int web_drain()
{
    TASK& t = *cur_task;
    if (!t.request_socket || !*t.request_socket) {
        t.web_answer.clear();
        t.web_answer_cut = false;
        return 1;
    }
    if (t.web_answer.empty())
        return 0;
    // Taken out before sending: a failed send loses this piece only.
    std::string piece;
    piece.swap(t.web_answer);
    t.web_answer_cut = true;
    const bool sent = www_send(*t.request_socket, piece) == 0;
    piece.clear();
    if (t.web_answer.empty() && piece.capacity() <= answer_keep)
        t.web_answer.swap(piece); // the buffer serves the next answer
    return sent ? 0 : 1;
}

int web_carrier()
{
    return 1;
}

int web_answer_end()
{
    TASK& t = *cur_task;
    if (!t.web_answer_cut)
        add_length(t.web_answer);
    const int rc = web_drain();
    t.web_answer_cut = false;
    return rc;
}

int web_close()
{
    TASK& t = *cur_task;
    web_answer_end();
    if (!t.request_socket)
        return 0;
    // The connection owns the socket and closes it when the request ends;
    // the line only ends the answer (a FIN after its last byte) and lets go
    // of it.
    www_end_answer(*t.request_socket);
    t.request_socket = nullptr;
    return 0;
}

DrvOps web_driver_ops()
{
    return DrvOps{web_open,  web_speed, web_putc,  web_getc,    web_rxcount, web_txbusy, web_purge,
                  web_break, web_flow,  web_drain, web_carrier, web_dtr,     web_close,  web_is_modem,
                  web_write, nullptr,   nullptr,     nullptr};
}

void web_driver_register()
{
    drv_register(LINE_WWW, web_driver_ops());
}

} // namespace kavo
