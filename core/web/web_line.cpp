// Web line driver: the page buffer of a web line and its sending.
#include "core/web/web_line.h"

#include "core/term/line_driver.h"
#include "core/web/http_server.h"
#include "platform/socket.h"

#include <algorithm>
#include <array>
#include <span>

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

} // namespace

int web_open(int, int, int)
{
    TASK& t = *cur_task;
    t.inbuf_rd = t.inbuf_wr = 0;
    t.outbuf_rd = t.outbuf_wr = 0;
    return 0;
}

int web_putc(int c)
{
    TASK& t = *cur_task;
    if (t.outbuf_wr < 0 || t.outbuf_wr >= outbuf_size)
        t.outbuf_wr = 0;
    t.outbuf[static_cast<std::size_t>(t.outbuf_wr++)] = static_cast<uint8_t>(c);
    if (t.outbuf_wr >= outbuf_size)
        web_drain();
    return 0;
}

int web_write(std::span<const uint8_t> bytes)
{
    TASK& t = *cur_task;
    bytes = bytes.first(std::min<std::size_t>(bytes.size(), 1u << 30)); // the count fits an int
    const std::size_t taken = bytes.size();
    while (!bytes.empty()) {
        if (t.outbuf_wr < 0 || t.outbuf_wr >= outbuf_size)
            t.outbuf_wr = 0;
        const std::size_t n = std::min(bytes.size(), static_cast<std::size_t>(outbuf_size - t.outbuf_wr));
        std::copy_n(bytes.begin(), n, t.outbuf.begin() + t.outbuf_wr);
        t.outbuf_wr += static_cast<int>(n);
        bytes = bytes.subspan(n);
        if (t.outbuf_wr >= outbuf_size)
            web_drain();
    }
    return static_cast<int>(taken);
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
    return cur_task->outbuf_wr;
}

int web_drain()
{
    TASK& t = *cur_task;
    int n = t.outbuf_wr;
    if (n <= 0 || n > outbuf_size) {
        t.outbuf_wr = 0;
        return 0;
    }
    // Marked empty before sending: a failed send loses this piece only.
    std::array<uint8_t, outbuf_size> piece;
    std::copy_n(t.outbuf.begin(), n, piece.begin());
    t.outbuf_wr = 0;
    t.outbuf_rd = 0;
    if (!t.request_socket || !*t.request_socket)
        return 1;
    return www_send(*t.request_socket, std::string_view(reinterpret_cast<const char*>(piece.data()),
                                                         static_cast<std::size_t>(n)));
}

int web_carrier()
{
    return 1;
}

int web_close()
{
    TASK& t = *cur_task;
    web_drain();
    if (!t.request_socket)
        return 0;
    // The connection owns the socket and closes it when the request ends;
    // the line only ends the answer (a FIN after its last byte) and lets go
    // of it. The reading side stays open: see tcp_shutdown_send.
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
