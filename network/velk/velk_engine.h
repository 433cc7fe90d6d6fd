// The keyword dialogue of a session between two hosts of the network, as a
// machine without I/O: received bytes, time-outs and the outcome of the
// file steps go in; protocol lines, waits and requests for the driver come
// out as events. One machine runs one half of a session: the caller's send
// half (with the login), the answerer's send half, or the receive half.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// Where a session is; logged with its result when it ends.
enum VelkStage : int {
    VS_SUCCESS = 0,
    VS_READ_VLINK = 1,
    VS_RECV_SEQUENCE = 2,
    VS_HOST_ID = 3,
    VS_PROTOCOL = 4,
    VS_LEVEL = 5,
    VS_RECV_MAIL = 6,
    VS_RECV_BOARD = 7,
    VS_RECV_VLINK = 8,
    VS_SEND_MAIL = 9,
    VS_SEND_BOARD = 10,
    VS_SEND_VLINK = 11,
    VS_MODEM_CHECK = 12,
    VS_ABORT = 13,
    VS_BUSY = 14,
    VS_DIAL_TIMEOUT = 15,
    VS_NOCARRIER = 16,
    VS_BAD_PORT = 17,
    VS_SOCKET = 18,
    VS_RESOLVE = 19,
    VS_CONNECT = 20,
    VS_WAIT_LOGIN = 21,
    VS_WAIT_PASSWORD = 22,
    VS_WAIT_SEQUENCE = 23,
    VS_WAIT_READY = 24,
    VS_WAIT_KIND = 25,
};
constexpr int velk_stage_count = 26;

// The text of a stage ("" outside 0-25).
std::string_view velk_stage_text(int stage);

// The protocol level this host speaks, and the lowest it accepts.
constexpr int velk_level_max = 9;
constexpr int velk_level_min = 5;

// Transfer protocols 0-3 are ISH texts, 4 and 5 Y-modem and Y-modem-G.
constexpr bool velk_ish(int protocol) { return protocol >= 0 && protocol <= 3; }

struct VelkEvent {
    enum Kind : uint8_t {
        send,              // text: bytes for the line, line end included
        send_secret,       // text: the password line (the raw log masks it)
        wait,              // value: seconds the wait that starts now may last
        stage,             // value: the session's new stage
        set_busy,          // value: HOST.busy
        set_protocol,      // value: HOST.protocol
        set_peer_level,    // value: HOST.peer_level as announced (0-255)
        clear_call_request,
        pause,             // value: seconds to sleep before the next event
        check_spool,       // answer with spool_ready()
        send_spool,        // send the neighbour's mail spool; answer file_done()
        spool_sent,        // the spool went (and was acknowledged): remove it
        vlink_open,        // create the host-list file; answer vlink_opened()
        vlink_fill,        // value: the peer's mark; answer vlink_filled()
        send_vlink,        // send the host-list file; answer file_done()
        receive_mail,      // answer file_done()
        receive_vlink,     // answer file_done()
        request_boards,    // the board request; answer exchange_done()
        serve_boards,      // answer exchange_done()
        finished,          // value: the final stage; text "ok" or "failed"
    };
    Kind kind;
    int64_t value = 0;
    std::string text;
};

struct VelkSetup {
    bool caller = true;        // this host made the call
    int64_t own_id = 0;        // velk_id
    std::string own_name;      // velk_name
    std::string password;      // HOST.password
    int upload_protocol = 0;   // HOST.upload_protocol
    int protocol = 0;          // HOST.protocol (the answerer's send half)
    int64_t peer_id = 0;       // the neighbour's VLINK.host_id
    uint32_t vlink_mark = 0;   // HOST.vlink_seq
    bool board_request = false; // board transport is set and can run
};

class VelkEngine {
public:
    explicit VelkEngine(VelkSetup setup);

    // Starts one half.
    void start_call();        // caller: login, then the send half
    void start_answer_send(); // answerer: "[LOGIN]", then the send half
    void start_receive();     // either side: the receive half

    // True while the machine waits for bytes from the line; bytes that
    // arrive otherwise belong to a file step and must not be fed.
    bool wants_input() const;
    // Feeds received bytes while the machine wants them; returns how many
    // it took.
    std::size_t feed(std::string_view bytes);
    // The wait announced last ran out.
    void timeout();
    // The line's break flag was seen (the console stopped the call).
    void broken();

    // Answers to the driver's requests.
    void spool_ready(bool present);
    void file_done(bool ok);
    void vlink_opened(bool ok);
    void vlink_filled(int result); // -1 failed, 0 nothing to send, 1 data
    void exchange_done(bool ok);

    std::vector<VelkEvent> take_events();
    bool done() const;
    bool ok() const;
    int stage() const { return stage_; }
    int level() const { return level_; }
    int protocol() const { return protocol_; }

private:
    enum class St : uint8_t {
        idle,
        login,
        password,
        sequence,
        ready,
        vlink_open,
        vlink_mark,
        vlink_fill,
        vlink_file,
        spool_check,
        spool_file,
        spool_ack,
        boards,
        ask_wait,
        id_line,
        kind,
        recv_mail,
        recv_vlink,
        recv_vlink_file,
        serve_boards,
        done,
    };
    enum class Wait : uint8_t { none, text, line };

    void emit(VelkEvent::Kind k, int64_t value = 0, std::string text = {});
    void send_line(std::string_view text);
    void set_stage(int s);
    void wait_text(std::string_view wanted, int seconds);
    void wait_line(int seconds);
    void fail(int s);
    void finish_ok();
    void take(char c);
    void on_text_match();
    void on_line(std::string_view line);
    bool counted_ignore();

    void send_login_name();
    void after_password();
    void on_ready(std::string_view line);
    void start_vlink();
    void on_vlink_mark(std::string_view line);
    void next_spool();
    void to_ask();
    void on_id_line(std::string_view line);
    void on_kind(std::string_view line);
    void on_vlink_answer(std::string_view line);

    VelkSetup setup_;
    St st_ = St::idle;
    Wait wait_ = Wait::none;
    std::string wanted_;
    std::string scan_; // received text of the running text wait (its tail)
    std::string line_; // the line being received
    bool after_cr_ = false;
    int stage_ = VS_READ_VLINK;
    int level_ = velk_level_max;
    int protocol_ = 0;
    int tries_ = 0;
    int ignored_ = 0;
    bool boards_done_ = false;
    bool ok_ = false;
    std::vector<VelkEvent> events_;
};

// Readers of the lines of the dialogue (exposed for the driver and tests).
// "%ld/%d/%d" at the start of the line: host ID, protocol, level.
bool velk_parse_id_line(std::string_view line, int64_t& id, int64_t& protocol, int64_t& level);
// The mark line of the host-list exchange: below level 8 a decimal number,
// from 8 two unsigned numbers of which the second is the complement of the
// first. False when the line does not read so or the mark is negative.
bool velk_parse_mark(std::string_view line, int level, uint32_t& mark);
// The mark line as the receiver sends it.
std::string velk_mark_line(uint32_t mark, int level);

} // namespace kavo
