// The line record (TASK) and the line table: one record per line (console,
// serial, telnet, web session slot), created at start-up and kept for the
// whole run. Session code reaches its line only through the thread-locals
// cur_line and cur_task. Also the drop point and the process-wide state that
// belongs to the line table.
#pragma once

#include "core/base/log_record.h"
#include "core/base/modem_def.h"
#include "core/base/user_record.h"
#include "platform/socket.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>

namespace kavo {

struct BDATA;
struct VOICEROOM;

constexpr int max_lines = 99;

enum LineKind : int { LINE_CONSOLE = 0, LINE_SERIAL = 1, LINE_NET = 2, LINE_WWW = 3 };

enum SysState : int { SYS_NORMAL = 0, SYS_SHUTTING_DOWN = 1, SYS_SINGLE_USER = 2 };

// Drop reasons: why a session was left through its line's drop point.
enum DropReason : int {
    DROP_CARRIER = 1,  // carrier lost, or a wrong password at su
    DROP_IDLE = 2,     // idle cut-off
    DROP_TIMELIMIT = 3,
    DROP_NETWORK = 14, // inter-host network protocol failure
    DROP_SHUTDOWN = 253,
};

// The drop point: raising it leaves the session at once. A routine that must
// clean up when a drop passes through it catches it, cleans up and rethrows.
struct SessionDrop {
    int reason;
};

[[noreturn]] void drop_session(int reason);

// An operation given up because a shared lock could not be had in time
// (already reported as error 29); the line loop ends the session.
struct OperationAbandoned : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The 14 line-driver operations, in slot order, and two optional bulk forms
// after them (a driver without them is used byte by byte). They act on
// cur_task.
struct DrvOps {
    int (*open)(int bps, int flow, int zero);
    int (*speed)(int bps);
    int (*putc)(int c);
    int (*getc)();
    int (*rxcount)();
    int (*txbusy)();
    void (*purge)(int all);
    void (*send_break)(int tenths);
    void (*flow)(int bits);
    int (*drain)();
    int (*carrier)();
    void (*dtr)(int on);
    int (*close)();
    int (*is_modem)();
    // Takes what fits of the bytes at once: the count taken (0 after a
    // while without room, the caller then checks the carrier and retries).
    int (*write)(std::span<const uint8_t> bytes);
    // Takes up to buf.size() waiting input bytes without waiting: the count.
    int (*read)(std::span<uint8_t> buf);
    // For lines read by a thread of their own: waits up to ms for input,
    // the calling thread reading the connection itself (no hand-over from
    // the line's thread per answer in a transfer) until read_wait_end.
    void (*read_wait)(int ms);
    void (*read_wait_end)();
};

struct NoteRef {
    int32_t board = 0;
    int32_t note = 0;
};

constexpr int inbuf_size = 2048;
constexpr int outbuf_size = 8192;

struct TASK {
    // Identity, driver flags and session bookkeeping.
    std::atomic<int> break_flag{0};
    int io_error = 0;
    int line_no = 0;
    std::array<char, 4097> workbuf{};
    std::array<char, 512> cmdline{};
    std::array<char, 512> aux_line{};
    std::array<char, 512> batch{};
    const char* typeahead = nullptr;
    int fd1 = -1, fd2 = -1, fd3 = -1;
    void* mem1 = nullptr;
    void* mem2 = nullptr;
    LOG log{};
    int modem_state = 0;
    std::atomic<int> in_use{0};
    int kind = LINE_CONSOLE;
    int kind_index = 0;
    std::atomic<int> free{0};
    BDATA* cur_area = nullptr;
    std::atomic<int> newmail_pending{0};
    uint32_t idle_warned = 0;
    uint32_t last_input = 0;
    int page_count = 0, page_keys = 0, read_mode = 0;
    int mail_dirty = 0;
    int err_guard = 0;
    USER user{};
    uint32_t connect_time = 0;
    uint32_t xfer_start = 0;
    int login_serial = 0;
    int login_level = 0;

    // Terminal state.
    int last_out = 0;
    int column = 0;
    int wrap_pending = 0;
    int held_lead = 0;
    int pending_key = 0;
    // The last input was a one-key answer: a line end that came with it
    // (typed with the key out of habit) is not the answer to the line asked
    // next.
    int key_answered = 0;
    // When the key reader took its last key (milliseconds of the session
    // clock), and whether more input was already waiting behind it then.
    uint64_t key_taken_ms = 0;
    int key_followed = 0;
    int port_bps = 0;
    int line_bps = 0;
    int data_bps = 0;
    int protocol = 0;
    int more_on = 0;
    std::array<char, 32> timebuf{};
    int shut = 0;
    int echo_on = 1;

    // Editor, paths and temporary files.
    int32_t* edit_offsets = nullptr;
    int in_editor = 0;
    int edit_count = 0, edit_free = 0;
    std::array<char, 80> path{};
    std::array<char, 80> tmpfile{}, edtfile{}, trnfile{}, cmdfile{};
    int velk_session = 0;
    int signup_entry = 0;
    std::array<char, 44> memo{};
    int ish_len1 = 0, ish_len3 = 0, ish_len2 = 0, ish_hflag = 0;
    int last_in = 0;
    std::array<char, 16> tty{};
    std::FILE* fp1 = nullptr;
    std::FILE* fp2 = nullptr;
    std::FILE* fp3 = nullptr;

    // Result buffers and session state of other subsystems.
    std::array<char, 50> mail_addr{};
    std::array<char, 1024> mail_path{};
    std::array<char, 18> handle_buf{};
    std::array<char, 10> id_buf{};
    std::array<char, 18> host_buf{};
    uint32_t timelimit_warned = 0;
    uint32_t shutdown_notice = 0;
    int search_author = 0;
    std::array<char, 512> search_text{};
    int search_forward = 0;
    int search_all = 0;
    int call_partner = 0;
    std::array<char, 512> call_text{};
    // Set when call_text is filled (under sys_mutex): the line's key wait
    // looks for a call without taking the lock while none waits.
    std::atomic<int> call_waiting{0};
    int in_chat = 0;
    VOICEROOM* room = nullptr;
    std::array<char, 512> chat_input{};
    std::array<uint8_t, 512> chat_width{};
    int chat_col = 0, chat_len = 0, chat_echo = 0, chat_pending = 0;
    std::array<std::array<char, 512>, 100> voice_ring{};
    int voice_rd = 0, voice_wr = 0;
    std::array<int, 20> knock{};
    std::atomic<int> kicked{0};
    std::array<NoteRef, 1000> seen_notes{};
    std::array<int32_t, 100> ignore_list{};
    std::array<char, 512> web_error{};

    // Driver and connection.
    DrvOps drv_ops{};
    int port_handle = -1;
    std::array<char, 6> device{};
    MODEMDEF modemdef{};
    Socket socket;                          // telnet: the line's connection, owned while its session runs
    const Socket* request_socket = nullptr; // web: the running request's socket (its connection owns it)
    uint32_t peer_addr = 0; // IPv4 address of the peer, host byte order
    int xonxoff = 0;
    int xoff_held = 0;
    uint32_t xoff_time = 0;
    std::array<char, 16> peer_ip{};
    std::atomic<int> io_thread{0}; // the line's receive or I/O thread runs
    std::atomic<int> binary_input{0}; // a file transfer runs: input bytes pass unchanged
    uint8_t ybatch_open = 0; // a Y-modem batch sent on this session has a member out, not yet its end
    std::recursive_timed_mutex line_mutex;
    std::atomic<int> out_hold{0};
    std::array<uint8_t, inbuf_size> inbuf{};
    int inbuf_rd = 0, inbuf_wr = 0;
    std::array<uint8_t, outbuf_size> outbuf{};
    int outbuf_rd = 0, outbuf_wr = 0;
    std::string web_answer;     // web: the answer held until the request ends (see web_line.h)
    bool web_answer_cut = false; // web: part of the answer went out before its end
    int web_session = 0;
    int web_guest = 0; // web: the session is a guest's (login level 0), under sys_mutex
    std::array<char, 6> web_key{};
    uint32_t web_area_time = 0;
    int web_signup_done = 0;
};

// The line table. Written only during start-up, read-only afterwards.
extern std::array<TASK*, max_lines> tasks;
extern int ntasks;

extern thread_local int8_t cur_line;
extern thread_local TASK* cur_task;

// Process-wide state that belongs to the line table.
extern std::atomic<int> sys_state;
extern std::atomic<uint32_t> shutdown_deadline;
extern std::atomic<int> shutdown_line;
extern std::atomic<int> check_line;
extern uint32_t start_time;
extern std::atomic<uint32_t> velk_last_check;

inline constexpr const char* banner = "KAVO-BBS ver 2.0b7 Dec 24 1999";
inline constexpr const char* version = "2.0b7";

// Creates the next line record (zero state, line_no set) and adds it to the
// table; nullptr when the table is full.
TASK* task_create(int kind, int kind_index);

// Makes line n the current line of the calling thread.
void set_current_line(int n);

// Clears the session part of the current line's record.
void task_reset();

// Acting for another line: switches cur_task (not cur_line) for the life of
// the object and puts it back.
class ActAsLine {
public:
    explicit ActAsLine(TASK* other) : saved_(cur_task) { cur_task = other; }
    ~ActAsLine() { cur_task = saved_; }
    ActAsLine(const ActAsLine&) = delete;
    ActAsLine& operator=(const ActAsLine&) = delete;

private:
    TASK* saved_;
};

// True when the session user's level reaches the file-command level.
bool can_use_files();

} // namespace kavo
