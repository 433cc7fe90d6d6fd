// The keyword dialogue of a network session as a machine without I/O.
#include "network/velk/velk_engine.h"

#include <array>
#include <utility>

namespace kavo {

namespace {

// Runs the keyword dialogue of a session as a state machine that takes in bytes and queues events.
// The driver starts one half, carries out what take_events gives, and reports back through feed,
// timeout, broken and the calls that answer file, spool and board events. The sending half goes
// from [SEQUENCE] and READY through the host list, mail and boards to [ASK]; the receiving half
// checks the host ID and then serves keywords until [ASK]. st_ tells which answer is expected,
// wait_ whether input is taken, and stage_ where a failure is placed.
constexpr std::array<std::string_view, velk_stage_count> stage_texts = {
    "success",
    "reading 'vlink.dat'",
    "receiving sequence",
    "host ID",
    "protocol",
    "VELK level",
    "receiving mail",
    "receiving board message",
    "receiving VELK data",
    "sending mail",
    "sending board message",
    "sending VELK data",
    "calling (modem check)",
    "calling (by abort)",
    "calling (busy)",
    "calling (timeout)",
    "calling (nocarrier)",
    "calling (illegal TCP/IP port)",
    "calling (TCP/IP socket)",
    "calling (resolving name)",
    "calling (couldn't connect)",
    "waiting 'login:'",
    "waiting 'Password:'",
    "waiting [SEQUENCE]",
    "waiting [READY]",
    "waiting kind of data",
};

constexpr int login_tries = 10;
constexpr int login_wait = 2;
constexpr int reply_wait = 10;
constexpr int kind_wait = 15;
constexpr int ack_wait = 30;
constexpr int vlink_answer_wait = 180;
constexpr std::size_t line_limit = 511;  // longer lines are cut
constexpr std::size_t scan_keep = 64;    // tail kept by a text wait
constexpr int ignore_limit = 1000;       // unknown lines in a row a wait takes

// A decimal number as the C library reads one: blanks, a sign, digits.
// Advances pos past it; false when no digit is there or it overflows.
bool scan_number(std::string_view s, std::size_t& pos, int64_t& out, bool allow_sign)
{
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
        ++pos;
    bool negative = false;
    if (allow_sign && pos < s.size() && (s[pos] == '-' || s[pos] == '+'))
        negative = s[pos++] == '-';
    std::size_t start = pos;
    int64_t v = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Tested before the multiplication, so that v * 10 + 9 always fits in 64 bits.
        if (v > (INT64_MAX - 9) / 10)
            return false;
        v = v * 10 + (s[pos] - '0');
        ++pos;
    }
    if (pos == start)
        return false;
    out = negative ? -v : v;
    return true;
}

bool scan_char(std::string_view s, std::size_t& pos, char c)
{
    if (pos >= s.size() || s[pos] != c)
        return false;
    ++pos;
    return true;
}

std::string num(int64_t v) { return std::to_string(v); }

} // namespace

std::string_view velk_stage_text(int stage)
{
    if (stage < 0 || stage >= velk_stage_count)
        return {};
    // The table is indexed by stage number, so its order must follow the stage constants.
    return stage_texts[static_cast<std::size_t>(stage)];
}

bool velk_parse_id_line(std::string_view line, int64_t& id, int64_t& protocol, int64_t& level)
{
    std::size_t p = 0;
    return scan_number(line, p, id, true) && scan_char(line, p, '/') && scan_number(line, p, protocol, true) &&
           scan_char(line, p, '/') && scan_number(line, p, level, true);
}

bool velk_parse_mark(std::string_view line, int level, uint32_t& mark)
{
    std::size_t p = 0;
    int64_t first = 0;
    // Below level 8 a sign is read and a negative value then fails the range test; from level 8 on
    // a sign already stops the scan.
    if (!scan_number(line, p, first, level < 8) || first < 0 || first > INT32_MAX)
        return false;
    if (level >= 8) {
        int64_t check = 0;
        // The second number must be the 32-bit complement of the first, so a garbled digit is
        // noticed: mark 5 needs 5/4294967290.
        if (!scan_char(line, p, '/') || !scan_number(line, p, check, false) ||
            check != static_cast<int64_t>(~static_cast<uint32_t>(first)))
            return false;
    }
    mark = static_cast<uint32_t>(first);
    return true;
}

std::string velk_mark_line(uint32_t mark, int level)
{
    if (level < 8)
        return num(static_cast<int32_t>(mark));
    return num(mark) + "/" + num(static_cast<uint32_t>(~mark));
}

// protocol_ is read from the member setup_, because the parameter has been moved from by then.
// setup_ must therefore be declared before protocol_.
VelkEngine::VelkEngine(VelkSetup setup) : setup_(std::move(setup)), protocol_(setup_.protocol) {}

void VelkEngine::emit(VelkEvent::Kind k, int64_t value, std::string text)
{
    events_.push_back(VelkEvent{k, value, std::move(text)});
}

void VelkEngine::send_line(std::string_view text)
{
    emit(VelkEvent::send, 0, std::string(text) + "\r");
}

// A stage is announced only when it changes, so repeated calls add no events.
void VelkEngine::set_stage(int s)
{
    if (s == stage_)
        return;
    stage_ = s;
    emit(VelkEvent::stage, s);
}

// Clearing scan_ makes only text that arrives from now on count. A bare wait event, as in timeout,
// keeps what was collected.
void VelkEngine::wait_text(std::string_view wanted, int seconds)
{
    wait_ = Wait::text;
    wanted_ = wanted;
    scan_.clear();
    emit(VelkEvent::wait, seconds);
}

void VelkEngine::wait_line(int seconds)
{
    wait_ = Wait::line;
    emit(VelkEvent::wait, seconds);
}

// Input is closed at once, but events queued earlier are still there ahead of the finished event.
void VelkEngine::fail(int s)
{
    stage_ = s;
    wait_ = Wait::none;
    st_ = St::done;
    ok_ = false;
    emit(VelkEvent::finished, s, "failed");
}

void VelkEngine::finish_ok()
{
    wait_ = Wait::none;
    st_ = St::done;
    ok_ = true;
    stage_ = VS_SUCCESS;
    emit(VelkEvent::finished, VS_SUCCESS, "ok");
}

bool VelkEngine::done() const { return st_ == St::done; }
bool VelkEngine::ok() const { return ok_; }
bool VelkEngine::wants_input() const { return wait_ != Wait::none && st_ != St::done; }

// Hands over the events in the order they were queued and leaves the queue empty, so each is seen
// once.
std::vector<VelkEvent> VelkEngine::take_events() { return std::exchange(events_, {}); }

// ---- starts ----

void VelkEngine::start_call()
{
    protocol_ = setup_.upload_protocol;
    set_stage(VS_WAIT_LOGIN);
    st_ = St::login;
    tries_ = 0;
    // The short text matches a prompt with a capital or a small first letter.
    wait_text("gin:", login_wait);
}

// The answering side has no prompts to pass, so it announces itself and joins the caller's path at
// the wait for [SEQUENCE].
void VelkEngine::start_answer_send()
{
    send_line("[LOGIN]");
    after_password();
}

void VelkEngine::start_receive()
{
    set_stage(VS_RECV_SEQUENCE);
    st_ = St::id_line;
    ignored_ = 0;
    send_line("[SEQUENCE]");
    wait_line(reply_wait);
}

// ---- input ----

std::size_t VelkEngine::feed(std::string_view bytes)
{
    std::size_t n = 0;
    // Asked again for every byte, because a byte may end the wait. The rest is not taken, and the
    // count returned tells the driver where, for example, file data may begin.
    while (n < bytes.size() && wants_input())
        take(bytes[n++]);
    return n;
}

// Received CR and LF both end a line; an LF right after a CR, and NUL bytes,
// are dropped. Lines and text waits see a line end as "\n".
void VelkEngine::take(char c)
{
    // Dropped before the flag is touched, so CR NUL LF still makes one line end.
    if (c == '\0')
        return;
    if (c == '\n' && after_cr_) {
        after_cr_ = false;
        return;
    }
    after_cr_ = c == '\r';
    const bool end = c == '\r' || c == '\n';
    const char ch = end ? '\n' : c;
    if (wait_ == Wait::text) {
        scan_.push_back(ch);
        if (scan_.find(wanted_) != std::string::npos) {
            // A line begun before the text wait must not be put in front of the next line.
            line_.clear();
            on_text_match();
            return;
        }
        // The longest text waited for, [SEQUENCE] with its line end, has 11 characters, so a tail
        // of 64 cannot cut off a match that is still arriving.
        if (scan_.size() > scan_keep)
            scan_.erase(0, scan_.size() - scan_keep);
        return;
    }
    if (!end) {
        // The excess is dropped up to the line end, so a long line still counts as one line.
        if (line_.size() < line_limit)
            line_.push_back(c);
        return;
    }
    if (line_.empty())
        return; // empty lines carry nothing
    // line_ is emptied before the handler runs, since the handler may start the next line wait.
    std::string line = std::exchange(line_, {});
    on_line(line);
}

void VelkEngine::timeout()
{
    if (!wants_input())
        return;
    if (st_ == St::login) {
        send_line(""); // a lone CR wakes a prompt that did not show
        // Ten waits of 2 seconds give the prompt about 20 seconds. The tenth timeout still sends
        // its CR and then fails.
        if (++tries_ < login_tries) {
            emit(VelkEvent::wait, login_wait);
            return;
        }
    }
    fail(stage_);
}

void VelkEngine::broken()
{
    if (st_ != St::done)
        fail(stage_);
}

// A line that no test matched: waits take a bounded number of them.
bool VelkEngine::counted_ignore()
{
    // 999 unmatched lines pass and the thousandth fails. On true the callers restart their wait,
    // so each such line also renews the time allowed; ignored_ goes back to 0 when a new phase
    // begins.
    if (++ignored_ < ignore_limit)
        return true;
    fail(stage_);
    return false;
}

void VelkEngine::on_text_match()
{
    switch (st_) {
    case St::login:
        send_login_name();
        break;
    case St::password:
        // The password has its own event kind, so the driver can tell it from ordinary text.
        emit(VelkEvent::send_secret, 0, setup_.password + "\r");
        protocol_ = setup_.upload_protocol;
        emit(VelkEvent::set_protocol, protocol_);
        after_password();
        break;
    case St::sequence:
        set_stage(VS_WAIT_READY);
        st_ = St::ready;
        ignored_ = 0;
        // With own_id 42 and protocol 3 the line starts with 042/3/. The receiving half reads the
        // ID as decimal, so the leading 0 does not change it.
        send_line("0" + num(setup_.own_id) + "/" + num(protocol_) + "/" + num(velk_level_max));
        wait_line(reply_wait);
        break;
    case St::spool_ack:
        // With an acknowledged protocol the spool counts as sent only now; a timeout before this
        // fails the session without the event.
        emit(VelkEvent::spool_sent);
        next_spool();
        break;
    default:
        break;
    }
}

void VelkEngine::on_line(std::string_view line)
{
    switch (st_) {
    case St::ready:
        // Any line with READY is taken as the answer. If it holds no readable level, on_ready
        // fails the session instead of waiting on.
        if (line.find("READY") != std::string_view::npos)
            on_ready(line);
        else if (counted_ignore())
            emit(VelkEvent::wait, reply_wait);
        break;
    case St::vlink_mark:
        on_vlink_mark(line);
        break;
    case St::id_line:
        on_id_line(line);
        break;
    case St::kind:
        on_kind(line);
        break;
    case St::recv_vlink:
        on_vlink_answer(line);
        break;
    default:
        break;
    }
}

// ---- caller's login and the send half ----

void VelkEngine::send_login_name()
{
    set_stage(VS_WAIT_PASSWORD);
    st_ = St::password;
    emit(VelkEvent::send, 0, "@" + setup_.own_name + "\r");
    wait_text("word:", reply_wait);
}

void VelkEngine::after_password()
{
    set_stage(VS_WAIT_SEQUENCE);
    st_ = St::sequence;
    // The busy mark is set before the wait and taken back when a READY line arrives, even one
    // whose level is refused. A session that ends in between queues no event to clear it.
    emit(VelkEvent::set_busy, 1);
    wait_text("[SEQUENCE]\n", reply_wait);
}

// "[READY%d/%d]" gives the level and the protocol, "[READY%d]" the level.
void VelkEngine::on_ready(std::string_view line)
{
    set_stage(VS_LEVEL);
    wait_ = Wait::none;
    std::size_t p = line.find("[READY");
    int64_t level = 0;
    int64_t protocol = 0;
    bool read = false;
    if (p != std::string_view::npos) {
        // Skips the six characters of [READY to reach the level. From [READY7/3] come level 7 and
        // protocol 3; without a slash the protocol stays as it was.
        p += 6;
        read = scan_number(line, p, level, true);
        if (read && scan_char(line, p, '/') && scan_number(line, p, protocol, true)) {
            protocol_ = protocol >= 0 && protocol <= 5 ? static_cast<int>(protocol) : 5;
            emit(VelkEvent::set_protocol, protocol_);
        }
    }
    emit(VelkEvent::set_busy, 0);
    if (!read || level < velk_level_min) {
        fail(VS_LEVEL);
        return;
    }
    // With a neighbour of a higher level the session runs at this host's own highest level.
    level_ = level > velk_level_max ? velk_level_max : static_cast<int>(level);
    start_vlink();
}

// From here the driver's answers lead on: vlink_opened, then vlink_filled once the mark has come,
// then file_done. Each of them tests st_, so an answer that comes in another state changes
// nothing.
void VelkEngine::start_vlink()
{
    set_stage(VS_SEND_VLINK);
    send_line("[VLINK]");
    st_ = St::vlink_open;
    emit(VelkEvent::vlink_open);
}

void VelkEngine::vlink_opened(bool ok)
{
    if (st_ != St::vlink_open)
        return;
    if (!ok) {
        // [VLINK] has already gone out, so the neighbour must be told that no list follows.
        send_line("[DONE]");
        next_spool();
        return;
    }
    st_ = St::vlink_mark;
    wait_line(reply_wait);
}

void VelkEngine::on_vlink_mark(std::string_view line)
{
    uint32_t mark = 0;
    // No unknown lines are tolerated here: the first line that is not a valid mark ends the
    // session.
    if (!velk_parse_mark(line, level_, mark)) {
        fail(VS_SEND_VLINK);
        return;
    }
    wait_ = Wait::none;
    st_ = St::vlink_fill;
    emit(VelkEvent::vlink_fill, mark);
}

void VelkEngine::vlink_filled(int result)
{
    if (st_ != St::vlink_fill)
        return;
    if (result < 0) {
        fail(VS_SEND_VLINK);
        return;
    }
    // Zero means there is nothing to send for this mark, and the session goes on to the mail. Only
    // a negative result is a failure.
    if (result == 0) {
        send_line("[DONE]");
        next_spool();
        return;
    }
    send_line("[SEND]");
    st_ = St::vlink_file;
    emit(VelkEvent::send_vlink);
}

// This is also the loop of the mail stage: each sent spool and the board exchange lead back here,
// and each present spool is sent. The loop is left when a check finds none and no board request is
// open.
void VelkEngine::next_spool()
{
    set_stage(VS_SEND_MAIL);
    wait_ = Wait::none;
    st_ = St::spool_check;
    emit(VelkEvent::check_spool);
}

void VelkEngine::spool_ready(bool present)
{
    if (st_ != St::spool_check)
        return;
    if (present) {
        send_line("[MAIL]");
        st_ = St::spool_file;
        emit(VelkEvent::send_spool);
        return;
    }
    // Boards are asked for once, after the mail. The spool is checked again afterwards, so mail
    // that came meanwhile still goes out, and boards_done_ keeps that check from starting the
    // boards anew.
    if (setup_.board_request && !boards_done_) {
        boards_done_ = true;
        set_stage(VS_RECV_BOARD);
        st_ = St::boards;
        emit(VelkEvent::request_boards);
        return;
    }
    to_ask();
}

// The half ends right after [ASK] without waiting for a reply. The event that clears the call
// request is queued only here, so a session that failed earlier does not queue it.
void VelkEngine::to_ask()
{
    set_stage(VS_SUCCESS);
    emit(VelkEvent::pause, 1);
    send_line("[ASK]");
    emit(VelkEvent::clear_call_request);
    finish_ok();
}

void VelkEngine::file_done(bool ok)
{
    switch (st_) {
    case St::vlink_file:
        if (!ok)
            return fail(VS_SEND_VLINK);
        // A neighbour that has received the file is already back in its keyword loop, where this
        // line counts as an unknown one.
        send_line("[DONE]");
        return next_spool();
    case St::spool_file:
        if (!ok)
            return fail(VS_SEND_MAIL);
        // The acknowledgement depends on the protocol, so both ends must have settled on the same
        // one; otherwise one side waits for a [SUCCESS] that the other does not send.
        if (velk_ish(protocol_)) {
            st_ = St::spool_ack;
            wait_text("[SUCCESS]\n", ack_wait);
            return;
        }
        emit(VelkEvent::spool_sent);
        return next_spool();
    case St::recv_mail:
        if (!ok)
            return fail(VS_RECV_MAIL);
        // Sent only after a good transfer. After a failed one the sender gets no answer and its
        // wait of 30 seconds runs out.
        if (velk_ish(protocol_))
            send_line("[SUCCESS]");
        break;
    case St::recv_vlink_file:
        if (!ok)
            return fail(VS_RECV_VLINK);
        break;
    default:
        return;
    }
    // back to the keyword loop of the receive half
    set_stage(VS_WAIT_KIND);
    st_ = St::kind;
    ignored_ = 0;
    wait_line(kind_wait);
}

void VelkEngine::exchange_done(bool ok)
{
    // The same call reports both directions: boards fetched in the sending half lead back to the
    // mail check, boards served in the receiving half to the keyword wait.
    if (st_ == St::boards) {
        if (!ok)
            return fail(VS_RECV_BOARD);
        return next_spool();
    }
    if (st_ == St::serve_boards) {
        if (!ok)
            return fail(VS_SEND_BOARD);
        set_stage(VS_WAIT_KIND);
        st_ = St::kind;
        ignored_ = 0;
        wait_line(kind_wait);
    }
}

// ---- receive half ----

void VelkEngine::on_id_line(std::string_view line)
{
    int64_t id = 0;
    int64_t protocol = 0;
    int64_t level = 0;
    if (!velk_parse_id_line(line, id, protocol, level)) {
        // A line that does not have the form of an ID line is passed over; one that has it is
        // final, right or wrong.
        if (counted_ignore())
            emit(VelkEvent::wait, reply_wait);
        return;
    }
    wait_ = Wait::none;
    set_stage(VS_HOST_ID);
    // An ID of 0 is refused even when peer_id is 0, so a neighbour without a number cannot match.
    if (id != setup_.peer_id || id == 0)
        return fail(VS_HOST_ID);
    if (protocol < 0 || protocol > 5)
        protocol = 5;
    // On the calling side the configured upload protocol replaces what the neighbour named.
    // Otherwise a value outside 0 to 5 has become 5.
    if (setup_.caller)
        protocol = setup_.upload_protocol;
    protocol_ = static_cast<int>(protocol);
    emit(VelkEvent::set_protocol, protocol_);
    set_stage(VS_LEVEL);
    // Queued before the level test, so the driver learns the level even of a neighbour that is
    // then refused. 300 is given as 255 and -1 as 0.
    emit(VelkEvent::set_peer_level, level < 0 ? 0 : level > 255 ? 255 : level);
    if (level < velk_level_min)
        return fail(VS_LEVEL);
    level_ = level > velk_level_max ? velk_level_max : static_cast<int>(level);
    // At the highest level the reply leaves the protocol out, and on_ready then keeps the one it
    // had.
    if (level_ < velk_level_max)
        send_line("[READY" + num(level_) + "/" + num(protocol_) + "]");
    else
        send_line("[READY" + num(level_) + "]");
    set_stage(VS_WAIT_KIND);
    st_ = St::kind;
    ignored_ = 0;
    wait_line(kind_wait);
}

void VelkEngine::on_kind(std::string_view line)
{
    // A keyword counts anywhere in the line, so stray characters around it do no harm. When a line
    // holds several, the first test below wins.
    auto has = [&](std::string_view k) { return line.find(k) != std::string_view::npos; };
    if (has("[ASK]"))
        return finish_ok();
    if (has("[MAIL]")) {
        set_stage(VS_RECV_MAIL);
        wait_ = Wait::none;
        st_ = St::recv_mail;
        emit(VelkEvent::receive_mail);
        return;
    }
    if (has("[BOARD]")) {
        set_stage(VS_SEND_BOARD);
        wait_ = Wait::none;
        st_ = St::serve_boards;
        emit(VelkEvent::serve_boards);
        return;
    }
    if (has("[VLINK]")) {
        set_stage(VS_RECV_VLINK);
        st_ = St::recv_vlink;
        ignored_ = 0;
        send_line(velk_mark_line(setup_.vlink_mark, level_));
        // The neighbour fills its list between getting this mark and answering, so the wait is far
        // longer than the others.
        wait_line(vlink_answer_wait);
        return;
    }
    if (counted_ignore())
        emit(VelkEvent::wait, kind_wait);
}

void VelkEngine::on_vlink_answer(std::string_view line)
{
    if (line.find("[DONE]") != std::string_view::npos) {
        set_stage(VS_WAIT_KIND);
        st_ = St::kind;
        ignored_ = 0;
        wait_line(kind_wait);
        return;
    }
    if (line.find("[SEND]") != std::string_view::npos) {
        // Input is closed before the transfer is asked for, so feed leaves the file's bytes to the
        // driver. file_done then leads back to the keyword wait.
        wait_ = Wait::none;
        st_ = St::recv_vlink_file;
        emit(VelkEvent::receive_vlink);
        return;
    }
    if (counted_ignore())
        emit(VelkEvent::wait, vlink_answer_wait);
}

} // namespace kavo
