// The network area's slots, the host list and record view, and the sysop's
// host editor with its connect-time grid, link password and transmit
// editors.
#include "network/net_area.h"

#include "areas/area_tree.h"
#include "areas/system_areas.h"
#include "areas/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/sjis.h"
#include "network/mail_files.h"
#include "network/velk_log.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kavo {

namespace {

// Message numbers of message.def.
enum : int {
    m_typewrite = 41,
    m_denied = 44,
    m_velk_help = 89,
    m_notchange = 113,
    m_quitsure = 150,
    m_endisw = 151,
    m_incorrect = 152,
    m_user_typeold = 153,
    m_user_typenew = 154,
    m_user_typenew2 = 156,
    m_user_pwend = 157,
    m_name_illegal = 188,
    m_velk_info = 214,
    m_velk_cantadd = 215,
    m_velk_datahelp = 216,
    m_velk_trnshelp = 217,
    m_velk_nosuch = 218,
    m_velk_illegalid = 219,
    m_velk_notdirect = 293,
    m_velk_list = 294,
    m_velk_list_ = 295,
    m_forcecall = 296,
    m_setvelkid = 298,
    m_velk_xhelp = 299,
    m_askdelete = 303,
    m_velk_sendexist = 312,
    m_velk_disconnect = 313,
    m_velk_forcedisc = 314,
};

constexpr std::size_t command_line = 513; // editor prompts read 512 bytes
constexpr const char* password_mask = "********";
constexpr const char* grid_indent = "             "; // 13 blanks

bool sysop() { return is_sysop() != 0; }

// The first character of an editor prompt's answer, folded to lower case;
// -1 cancelled.
int editor_key(std::string_view prompt, std::array<char, command_line>& line)
{
    line.fill(0);
    if (term_getline(prompt, line, "") != 0)
        return -1;
    str_fold(line);
    // The cast keeps a byte of 0x80 or more from turning negative and passing for a cancel. An
    // empty answer gives 0, which matches no command.
    return static_cast<unsigned char>(line[0]);
}

bool spool_exists(const HOST& h) { return mail_file_exists(velk_spool_path(h)); }

// Moves the spool files of a neighbour slot that is deleted or reused out
// of the way, so no other host ever gets its mail; logged.
void set_spool_aside(const HOST& h)
{
    for (const char* kind : {"dat", "out"}) {
        const std::string from(velk_data_path(str_format("snd%03d.%s", int{h.serial}, kind)));
        if (!mail_file_exists(from))
            continue;
        // Takes the first free number: snd007.dat of slot 7 becomes old007_0.dat, or old007_1.dat
        // when that name is taken. The rename does not replace an existing file, so mail set aside
        // earlier is kept.
        for (int n = 0; n < 1000; ++n) {
            const std::string to(velk_data_path(str_format("old%03d_%d.%s", int{h.serial}, n, kind)));
            if (rename_noreplace(from, to)) {
                velk_logf(" spool set aside (%s)", to);
                break;
            }
        }
    }
}

// ---- Views ---------------------------------------------------------------

char list_mark(int index, bool is_sysop)
{
    // The tests run in order of precedence and the first match gives the mark. Record 0 is the
    // system's own and has no neighbour slot to look up.
    if (index == 0)
        return '>';
    const int serial = velk_host_of_vlink(index);
    if (serial == 0)
        return ' ';
    const uint8_t f = velk_host_flags(serial);
    // For a sysop a requested call hides the busy mark; other callers fall through to the tests
    // below.
    if (is_sysop && (f & HOSTF_CALL) != 0)
        return '@';
    if ((f & HOSTF_BUSY) != 0)
        return '!';
    if ((f & HOSTF_ASLEEP) != 0)
        return is_sysop ? '-' : ' ';
    // The level bits are compared as a plain number: a caller of level 3 sees the star on hosts of
    // level 0 to 3.
    if ((f & HOSTF_LEVEL) <= cur_task->login_level)
        return '*';
    return ' ';
}

// The record of a host named by a caller's text; -1 after velk_nosuch.
int resolve(const char* arg, VLINK& v)
{
    // A null text counts as not found. Index 0, the own record, is a valid result, so a caller
    // that needs a neighbour has to test for it.
    const int idx = arg != nullptr ? vlink_find(arg) : -1;
    if (idx < 0 || vlink_read(idx, v) != 0) {
        put_msg(m_velk_nosuch);
        return -1;
    }
    return idx;
}

const char* onoff(bool on) { return on ? "on" : "off"; }

void day_hour_marks(const HOST& h, std::string& days, std::string& hours)
{
    // Marks are appended, so both strings must come in empty. set_marks reads 'o' as on and '-' as
    // off, so a row shown here can be typed back unchanged.
    for (int d = 0; d < 7; ++d)
        days += h.connect_days[d] != 0 ? 'o' : '-';
    for (int hr = 0; hr < 24; ++hr)
        hours += h.connect_hours[hr] != 0 ? 'o' : '-';
}

// ---- Editor pieces ---------------------------------------------------------

// A text field with its current value as the default; an empty answer
// keeps it. 0 taken; 1 cancelled.
template <std::size_t N>
int ask_text(std::string_view prompt, char (&field)[N], std::span<char> buf)
{
    if (term_getline(prompt, buf, field_view(field)) != 0)
        return 1;
    // buf holds the answer apart from the field, so a cancel or an empty answer leaves the old
    // value in place.
    if (buf[0] != '\0')
        field_set(field, N, field_view(buf.data(), buf.size()));
    return 0;
}

// 'i': the host ID. 0 asked; 1 cancelled.
int edit_id(VLINK& v, bool& changed, bool& links_changed)
{
    std::array<char, 12> buf{};
    const std::string old = v.host_id != 0 ? std::to_string(v.host_id) : std::string();
    // The prompt ends in the 0 that is printed before every ID in the views; the digits typed
    // follow it. A record without an ID gets an empty default.
    if (term_getline("HostID:0", buf, old) != 0)
        return 1;
    const std::string_view text = field_view(buf);
    int32_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    const int other = ec == std::errc() ? vlink_index(id) : -1;
    // The whole answer must be a number from 1 up: "12a", an empty line and a value too large for
    // 32 bits are all refused. An ID held by another record is refused too, while the record's own
    // ID passes.
    if (ec != std::errc() || end != text.data() + text.size() || id < 1 || (other >= 0 && other != v.index)) {
        put_msg(m_velk_illegalid);
        return 0;
    }
    if (id != v.host_id) {
        v.host_id = id;
        // A new ID also sets links_changed, which makes save_host write the own record again.
        changed = links_changed = true;
    }
    return 0;
}

// 'n': the host name. 0 asked; 1 cancelled.
int edit_name(VLINK& v, bool& changed)
{
    std::array<char, vlink_name_size> buf{};
    if (term_getline("Name:", buf, field_view(v.name)) != 0)
        return 1;
    const std::string_view name = field_view(buf);
    // An empty answer keeps the old name. On a new record the name is then still missing, and
    // velk_edit_host asks for it again.
    if (name.empty())
        return 0;
    const int other = vlink_find_name(name);
    // A name must be unique among the records; finding the record under its own name is no
    // conflict.
    if (!velk_host_name_ok(name) || (other >= 0 && other != v.index)) {
        put_msg(m_name_illegal);
        return 0;
    }
    field_set(v.name, vlink_name_size, name);
    changed = true;
    return 0;
}

// The link password: the old one first when one is set, then the new one
// twice. 0 changed; 1 unchanged; -1 cancelled. Typed texts are wiped.
int edit_password(HOST& h)
{
    std::array<char, sizeof h.password> typed{};
    std::array<char, sizeof h.password> fresh{};
    // The destructor runs on every way out of the function, so the early returns need no wiping of
    // their own. It views the two arrays and must therefore be declared after them.
    struct Wipe {
        std::span<char> a, b;
        ~Wipe()
        {
            std::fill(a.begin(), a.end(), '\0');
            std::fill(b.begin(), b.end(), '\0');
        }
    } wipe{typed, fresh};
    if (h.password[0] != '\0') {
        put_msg(m_user_typeold);
        if (input_password(typed) != 0)
            return -1;
        if (field_view(typed) != field_view(h.password)) {
            put_msg(m_incorrect);
            return 1;
        }
    }
    put_msg(m_user_typenew);
    if (input_password(fresh) != 0)
        return -1;
    // An empty new password keeps the old one, so this editor can replace a password but not
    // remove it.
    if (fresh[0] == '\0') {
        put_msg(m_notchange);
        return 1;
    }
    put_msg(m_user_typenew2);
    if (input_password(typed) != 0)
        return -1;
    // typed now holds the repeat of the new password, no longer the old one.
    if (field_view(typed) != field_view(fresh)) {
        put_msg(m_notchange);
        return 1;
    }
    // The record is touched only here, after both entries agree; a cancel or a mismatch further up
    // leaves the password as it was.
    field_set(h.password, sizeof h.password, field_view(fresh));
    put_msg(m_user_pwend);
    return 0;
}

// One row of the grid: the answer padded with blanks sets each position.
void set_marks(std::string_view answer, uint8_t* marks, int count)
{
    // A short answer switches the remaining positions off: "oo" for the days sets Sunday and
    // Monday and clears the other five. Characters beyond count are ignored.
    for (int i = 0; i < count; ++i) {
        const char c = i < static_cast<int>(answer.size()) ? answer[static_cast<std::size_t>(i)] : ' ';
        marks[i] = (c == '+' || c == '0' || c == 'o' || c == 'O') ? 1 : 0;
    }
}

// 'o': the connect-time grid. True once the days were answered.
bool edit_grid(HOST& h)
{
    std::string days;
    std::string hours;
    day_hour_marks(h, days, hours);
    // The indent is as wide as "connect week " and "connect hour ", so the shown marks and those
    // typed after the same indent stand under their column heads.
    term_printf("connect week SMTWTFS\n%s%s\n", grid_indent, days);
    std::array<char, 9> day_line{};
    // Cancelling or leaving the days empty ends the grid with nothing changed, and the hours are
    // not asked.
    if (term_getline(grid_indent, day_line, "") != 0 || day_line[0] == '\0')
        return false;
    set_marks(field_view(day_line), h.connect_days, 7);
    term_printf("                       11111111112222\nconnect hour 012345678901234567890123\n%s%s\n", grid_indent,
                hours);
    std::array<char, 26> hour_line{};
    // The hours may be skipped: they keep their old marks, but the days are already set, so the
    // result is still true.
    if (term_getline(grid_indent, hour_line, "") == 0 && hour_line[0] != '\0')
        set_marks(field_view(hour_line), h.connect_hours, 24);
    return true;
}

// 'u': the upload protocol.
void edit_protocol(HOST& h)
{
    for (std::size_t i = 0; i < velk_protocol_names.size(); ++i)
        term_printf("%d: %s\n", static_cast<int>(i), velk_protocol_names[i]);
    // The bound 5 is written out here and does not follow the list above, so a protocol added to
    // velk_protocol_names needs it raised as well.
    h.upload_protocol = static_cast<uint8_t>(input_number("Upload protocol", h.upload_protocol, 0, 5));
}

// The HOST fields the editor changes (board marks and names go per board).
struct FieldRange {
    std::size_t off;
    std::size_t size;
};
// store_host copies just these ranges into an existing record. A field that the editor learns to
// change must be added here, or its new value is lost on saving.
constexpr FieldRange edited_fields[] = {
    {offsetof(HOST, command), sizeof(HOST::command)},
    {offsetof(HOST, sleep), 1},
    {offsetof(HOST, upload_protocol), 1},
    {offsetof(HOST, global_off), 1},
    {offsetof(HOST, level), 1},
    {offsetof(HOST, vlink_index), sizeof(HOST::vlink_index)},
    {offsetof(HOST, retry_interval), sizeof(HOST::retry_interval)},
    {offsetof(HOST, access_interval), sizeof(HOST::access_interval)},
    {offsetof(HOST, connect_hours), sizeof(HOST::connect_hours)},
    {offsetof(HOST, connect_days), sizeof(HOST::connect_days)},
    {offsetof(HOST, download_level), 1},
    {offsetof(HOST, board_transport), 1},
    {offsetof(HOST, board_call), 1},
    {offsetof(HOST, vlink_seq), sizeof(HOST::vlink_seq)},
    {offsetof(HOST, password), sizeof(HOST::password)},
};

// Copies one field from edited into cur when the editor changed it.
void take_field(HOST& cur, const HOST& before, const HOST& edited, std::size_t off, std::size_t size)
{
    const auto* was = reinterpret_cast<const char*>(&before) + off;
    const auto* now_value = reinterpret_cast<const char*>(&edited) + off;
    // Bytes the editor left alone keep the value now in the file. If retry_interval went from 5 to
    // 10, 10 is stored; if vlink_seq was not edited, a newer mark from a session survives. Where
    // both changed a field, the editor wins.
    if (std::memcmp(was, now_value, size) != 0)
        std::memcpy(reinterpret_cast<char*>(&cur) + off, now_value, size);
}

// Writes the edited neighbour record: the fields the editor changed go
// over what the file holds now (a network session may have stored times
// and marks meanwhile), busy is released. 0 written.
int store_host(const HOST& before, HOST& edited)
{
    // Held until the function returns, so reading, merging and writing are one step towards others
    // that take the same lock.
    auto lock = lock_mem();
    HOST cur;
    // The record is written whole when there is nothing to merge with: a new slot past the end
    // (serial 11 of 10), an unreadable record, or a deleted slot being reused, where the file says
    // deleted and the new record does not.
    if (edited.serial > velk_host_count() || host_read(edited.serial, cur) != 0 || cur.deleted != before.deleted) {
        edited.busy = 0;
        return host_write(edited);
    }
    for (const auto& [off, size] : edited_fields)
        take_field(cur, before, edited, off, size);
    // The boards are compared one at a time; taken as one block, a change to one board would put
    // old marks back over the newer ones of the others.
    for (std::size_t b = 0; b < host_boards; ++b) {
        take_field(cur, before, edited, offsetof(HOST, board_seq) + b * sizeof(int32_t), sizeof(int32_t));
        take_field(cur, before, edited, offsetof(HOST, board_remote) + b * host_remote_size, host_remote_size);
    }
    cur.busy = 0;
    return host_write(cur);
}

// 'w': the VLINK and HOST records, and record 0 when the links changed.
int save_host(VLINK& v, const HOST& before, HOST& h, bool links_changed)
{
    v.changed = now();
    // The VLINK record goes first, and if it fails the HOST record is not written. The 1 returned
    // then ends the editor as not saved.
    if (vlink_write(v) != 0 || store_host(before, h) != 0)
        return 1;
    if (links_changed)
        velk_write_own();
    return 0;
}

// ---- Transmit editors ----------------------------------------------------

bool board_in_use(int n) { return n >= 1 && n <= board_count && boards[static_cast<std::size_t>(n - 1)].empty == 0; }

// Boards count from 1 and the table from 0. The number must have passed board_in_use, since
// nothing is checked here.
std::string_view board_name(int n) { return field_view(boards[static_cast<std::size_t>(n - 1)].name); }

void list_board_transport(const VLINK& v, const HOST& h)
{
    term_newpage(1);
    if (term_printf("-- %s transportation --\nCall: %s\n", "board transmit", onoff(h.board_call != 0)) != 0)
        return;
    for (int n = 1; n <= board_count; ++n) {
        if (!board_in_use(n))
            continue;
        const std::string_view remote = field_view(h.board_remote[n - 1]);
        // A board with a remote name is shown as a pair, the neighbour's board to the left of the
        // arrow and the local one to the right; one without shows just its local name.
        const int stop = remote.empty() ? term_printf("%2d %s\n", n, board_name(n))
                                        : term_printf("%2d (%s)%s => %s\n", n, field_view(v.name), remote,
                                                      board_name(n));
        if (stop != 0)
            return;
    }
}

// One board's remote name and fetch mark. -1 cancelled; else 1 changed.
int edit_board(const VLINK& v, HOST& h, int n)
{
    term_printf("=> %s\n", board_name(n));
    std::array<char, host_remote_size> buf{};
    auto& remote = h.board_remote[n - 1];
    // Unlike in ask_text, an empty answer is taken here: it clears the remote name, and the
    // question about the mark below is skipped.
    if (term_getline(str_format("(%s)", field_view(v.name)), buf, field_view(remote)) != 0)
        return -1;
    const std::string folded = str_fold(field_view(buf));
    int changed = 0;
    if (folded != field_view(remote)) {
        field_set(remote, host_remote_size, folded);
        changed = 1;
    }
    // A mark of 0 is replaced by the current time, so set_sequencer offers a usable starting
    // value.
    if (host_board_seq(h, n - 1) == 0)
        host_set_board_seq(h, n - 1, static_cast<int32_t>(now()));
    if (!folded.empty()) {
        // set_sequencer changes its argument in place, so it works on a local copy that is stored
        // back only when it reports 0.
        auto mark = static_cast<uint32_t>(host_board_seq(h, n - 1));
        if (set_sequencer(mark) == 0) {
            host_set_board_seq(h, n - 1, static_cast<int32_t>(mark));
            changed = 1;
        }
    }
    return changed;
}

// The board transmit editor. -1 cancelled (the whole transmit editor
// ends); else 1 when something changed.
int edit_board_transmit(const VLINK& v, HOST& h)
{
    std::array<char, command_line> line{};
    int changed = 0;
    for (;;) {
        const int key = editor_key(str_format("[%s(%s)]", "board transmit", field_view(v.name)), line);
        if (key < 0)
            return -1;
        int n = 0;
        const std::string_view text = field_view(line);
        // A line that is wholly the number of a board in use selects that board. Anything else is
        // judged by its first character, so an unused number such as 99 arrives as '9' and gets
        // the default message.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (ec == std::errc() && end == text.data() + text.size() && board_in_use(n)) {
            const int r = edit_board(v, h, n);
            if (r < 0)
                return -1;
            changed |= r;
            continue;
        }
        switch (key) {
        case '?':
            put_msg(m_velk_trnshelp);
            break;
        case 'c':
            if (input_onoff("Call", h.board_call) == 0)
                changed = 1;
            break;
        case 'l':
            list_board_transport(v, h);
            break;
        case 'q':
        case 'w': {
            // The transport switch is not asked for but derived on leaving: it is on as soon as
            // one board has a remote name, and off when the last name is cleared.
            const bool any = std::any_of(std::begin(h.board_remote), std::end(h.board_remote),
                                         [](const auto& r) { return r[0] != '\0'; });
            h.board_transport = any ? 1 : 0;
            return changed;
        }
        default:
            put_msg(m_typewrite);
            break;
        }
    }
}

// ---- Editor --------------------------------------------------------------

struct EditState {
    // The host record as it was when the editor opened; store_host compares against it to tell the
    // editor's own changes from values stored by others meanwhile.
    HOST before;
    bool changed = false;
    bool links_changed = false;
};

// The required field a new record still lacks, 0 none.
int missing_field(const VLINK& v, const HOST& h)
{
    // The order of the tests is the order in which a new record is asked: ID, name, command,
    // password. The returned letter is run by velk_edit_host as if it had been typed.
    if (v.host_id == 0)
        return 'i';
    if (v.name[0] == '\0')
        return 'n';
    if (h.command[0] == '\0')
        return 'c';
    if (h.password[0] == '\0')
        return 'p';
    return 0;
}

// A number field's new value (fields are passed by value: packed records
// are never bound to references).
template <typename T>
T ask_number(std::string_view label, T old, long lo, long hi, bool& changed)
{
    changed = true;
    // The input is narrowed to the field's type, so hi must fit in T.
    return static_cast<T>(input_number(label, old, lo, hi));
}

// One editor key. -1 go on; 0 saved; 1 left without saving.
int editor_command(int key, VLINK& v, HOST& h, EditState& st)
{
    std::array<char, sizeof h.command> text{};
    switch (key) {
    case '?':
        put_msg(m_velk_datahelp);
        break;
    case 'c':
        if (ask_text("Command (or IP address):", h.command, text) != 0)
            return 1;
        st.changed = true;
        break;
    case 'd':
        h.download_level = ask_number("Download level", h.download_level, 0, 9, st.changed);
        break;
    case 'g': {
        // The record stores the switch inverted, while the question is put as "on": global_off 0
        // is offered as 1, and an answer of 1 is stored as 0. links_changed makes the save write
        // the own record too.
        uint8_t on = h.global_off != 0 ? 0 : 1;
        if (input_onoff("Global connect", on) == 0) {
            h.global_off = on != 0 ? 0 : 1;
            st.changed = st.links_changed = true;
        }
        break;
    }
    case 'i':
        if (edit_id(v, st.changed, st.links_changed) != 0)
            return 1;
        break;
    case 'l':
        velk_show_host(v, h);
        break;
    case 'n':
        if (edit_name(v, st.changed) != 0)
            return 1;
        break;
    case 'o':
        if (edit_grid(h))
            st.changed = true;
        break;
    case 'p': {
        const int r = edit_password(h);
        // Only a cancel leaves the whole editor; a wrong old password or an unequal repeat returns
        // 1 and stays in it.
        if (r < 0)
            return 1;
        st.changed = true;
        break;
    }
    case 'q':
        // Without changes the editor ends at once. Otherwise the question must be answered with
        // yes, or editing goes on.
        if (!st.changed || ask_yes(message_text(m_quitsure)) == 1)
            return 1;
        put_msg(m_endisw);
        break;
    case 'r':
        h.retry_interval = ask_number("Retry interval(min.)", h.retry_interval, 0, 3600, st.changed);
        break;
    case 's':
        if (input_onoff("Sleep", h.sleep) == 0) {
            st.changed = st.links_changed = true;
            // Putting a host to sleep while it has spooled mail just shows a notice; the setting
            // stands and the spool is left alone.
            if (h.sleep != 0 && spool_exists(h))
                put_msg(m_velk_sendexist);
        }
        break;
    case 't':
        h.access_interval = ask_number("interval Time(hours)", h.access_interval, 0, 8760, st.changed);
        break;
    case 'u':
        edit_protocol(h);
        st.changed = true;
        break;
    case 'v':
        h.level = ask_number("leVel", h.level, 0, 9, st.changed);
        break;
    case 'w':
        // Either result ends the editor: 0 after a complete save, 1 when a record could not be
        // written.
        return save_host(v, st.before, h, st.links_changed);
    case 'x':
        if (velk_edit_transmit(v, h) != 0)
            st.changed = true;
        break;
    default:
        put_msg(m_typewrite);
        break;
    }
    return -1;
}

// ---- Add and delete --------------------------------------------------------

// The HOST slot of a new neighbour: the first deleted record, else the end;
// 0 when 60 are in use.
int free_host_serial()
{
    const int count = velk_host_count();
    for (int s = 1; s <= count; ++s)
        if (velk_host_vlink(s) < 0)
            return s;
    // Serials start at 1, which leaves 0 free to mean full. With 10 records and none deleted, the
    // new serial is 11.
    return count < host_max ? count + 1 : 0;
}

HOST new_host(int serial, int vlink)
{
    // What is not set below stays zero, so the command and the password are empty and
    // missing_field has them asked before the first editor prompt. All hours and days start as
    // allowed.
    HOST h{};
    std::fill(std::begin(h.connect_hours), std::end(h.connect_hours), uint8_t{1});
    std::fill(std::begin(h.connect_days), std::end(h.connect_days), uint8_t{1});
    h.vlink_index = static_cast<int16_t>(vlink);
    h.serial = static_cast<int16_t>(serial);
    h.download_level = 9;
    h.upload_protocol = 2;
    h.level = 1;
    h.version = host_version;
    return h;
}

int request_call(int serial)
{
    HOST h;
    put_msg(m_forcecall);
    if (host_read(serial, h) != 0)
        return 0;
    // The call is only marked in the record here; list_mark shows a sysop the '@' for a host with
    // the call flag.
    h.call_request = 1;
    host_write(h);
    return 0;
}

} // namespace

// ---- Slots -----------------------------------------------------------------

void velk_init(BDATA* area)
{
    velk_load();
    area->welcome = velk_welcome;
    area->policy = velk_policy;
    area->read = velk_read;
    area->write = velk_write;
    area->list = velk_list_hosts;
    area->search = area_typeoff_search;
    area->del = velk_delete;
    area->add = velk_add;
}

int velk_welcome(BDATA* area)
{
    const int r = sys_welcome(area);
    // The count of known hosts follows the welcome text unless that was stopped; the result is
    // handed on unchanged either way.
    if (r != 1) // unless the caller stopped it
        term_printf(message_text(m_velk_info), velk_vlink_known());
    return r;
}

void velk_policy(BDATA* area)
{
    if (sys_policy(area) != 1)
        put_help(m_velk_help, sysop());
}

int velk_read(BDATA*, const char* arg)
{
    if (arg == nullptr) {
        msg_typeoff();
        return 0;
    }
    VLINK v;
    if (resolve(arg, v) < 0)
        return 1;
    term_newpage(1);
    // The part with the host ID is for the sysop; other callers get the comment and the links. A
    // nonzero result means the output was stopped, so the second part is left out.
    if (sysop() && vlink_show(v, 0) != 0)
        return 0;
    vlink_show(v, 1);
    return 0;
}

int velk_write(BDATA*, const char* arg, int)
{
    if (!sysop()) {
        put_msg(m_denied);
        return 1;
    }
    if (arg == nullptr) {
        msg_typeoff();
        return 1;
    }
    VLINK v;
    const int idx = resolve(arg, v);
    if (idx < 0)
        return 1;
    const int serial = velk_host_of_vlink(idx);
    HOST h;
    // The own record and hosts without a neighbour slot have no HOST record, so there is nothing
    // for the editor to work on.
    if (idx == 0 || serial == 0 || host_read(serial, h) != 0) {
        put_msg(m_velk_notdirect);
        return 1;
    }
    // An edit that was not saved leaves the names and IDs in the file as they were, so the sorting
    // is needed only after a save.
    if (velk_edit_host(v, h) == 0)
        velk_sort();
    return 0;
}

void velk_list_hosts(BDATA*, const char*)
{
    const bool is_sysop = sysop();
    term_newpage(1);
    if (term_printf(message_text(m_velk_list), is_sysop ? message_text(m_velk_list_) : std::string_view()) != 0)
        return;
    for (const int idx : velk_order()) {
        VLINK v;
        // A record without an ID or a name is an empty slot, the state in which velk_delete leaves
        // one.
        if (vlink_read(idx, v) != 0 || v.host_id == 0 || v.name[0] == '\0')
            continue;
        const char mark = list_mark(idx, is_sysop);
        const int stop = is_sysop ? term_printf("%c%-17s0%-10ld%s\n", mark, field_view(v.name), int{v.host_id},
                                                field_view(v.comment))
                                  : term_printf("%c%-17s%s\n", mark, field_view(v.name), field_view(v.comment));
        if (stop != 0)
            return;
    }
}

int velk_delete(BDATA*, const char* arg)
{
    if (!sysop() || arg == nullptr) {
        msg_typeoff();
        return 0;
    }
    VLINK v;
    const int idx = vlink_find(arg);
    // This refuses index 0 as well as an unknown name, so the own record cannot be deleted.
    if (idx <= 0 || vlink_read(idx, v) != 0) {
        put_msg(m_velk_nosuch);
        return 1;
    }
    term_printf("%s  ID 0%ld\n", field_view(v.name), int{v.host_id});
    const int serial = velk_host_of_vlink(idx);
    HOST h;
    // A neighbour loses only its HOST record here; its VLINK record stays, and the host remains in
    // the list. A host without a neighbour slot goes on to the part below, which empties the VLINK
    // record itself.
    if (serial != 0 && host_read(serial, h) == 0) {
        if (ask_yes(message_text(spool_exists(h) ? m_velk_forcedisc : m_velk_disconnect)) != 1)
            return 0;
        h.deleted = 1;
        // The spool is moved after the deletion has been written. If the write fails, the host is
        // still a neighbour and its waiting mail must stay in place.
        if (host_write(h) == 0) {
            set_spool_aside(h);
            velk_logf(" host disconnected (%s)", field_view(v.name));
            velk_write_own();
        }
        return 0;
    }
    if (ask_yes(message_text(m_askdelete)) != 1)
        return 0;
    // Clearing the name and the ID is what marks the slot as empty for the list.
    std::memset(v.name, 0, sizeof v.name);
    v.host_id = 0;
    vlink_write(v);
    velk_sort();
    return 0;
}

int velk_add(BDATA*, const char* arg)
{
    if (!sysop())
        return 1;
    if (velk_def.velk_id == 0) {
        put_msg(m_setvelkid);
        return 0;
    }
    VLINK v{};
    // With an argument the host must already have a record: an existing neighbour gets a call
    // request, another host becomes a neighbour. Without one, a new record is started in a free
    // slot.
    if (arg != nullptr) {
        const int idx = vlink_find(arg);
        if (idx <= 0 || vlink_read(idx, v) != 0) {
            put_msg(m_velk_cantadd);
            return 0;
        }
        if (const int serial = velk_host_of_vlink(idx); serial != 0)
            return request_call(serial);
    } else {
        const int slot = velk_free_vlink_slot();
        if (slot < 0) {
            put_msg(m_velk_cantadd);
            return 0;
        }
        // The rest of the record is zero, so the editor asks for the ID and the name first.
        v.index = static_cast<int16_t>(slot);
    }
    const int serial = free_host_serial();
    if (serial == 0) {
        put_msg(m_velk_cantadd);
        return 0;
    }
    // The new host exists in memory until the editor's 'w' stores it; a cancel writes neither
    // record.
    HOST h = new_host(serial, v.index);
    set_spool_aside(h); // a reused slot's old mail never goes to the new host
    if (velk_edit_host(v, h) != 0)
        return 0;
    // A known host can become a neighbour without its ID being edited, in which case save_host
    // leaves the own record alone. The link is new all the same, so the own record is written
    // here.
    velk_write_own();
    velk_sort();
    return 0;
}

// ---- Views and editors -----------------------------------------------------

int vlink_show(const VLINK& v, int part)
{
    if (part == 0) {
        const std::string_view ver = field_view(v.program_version);
        return term_printf("host ID: 0%ld\nName   : %s\nupdated: %s\nkavobbs: ver %s\n", int{v.host_id}, field_view(v.name),
                           time_format(v.updated, 2), ver.empty() ? std::string_view("unknown") : ver);
    }
    if (term_printf("comment: %s\n-- connected hosts --\n", field_view(v.comment)) != 0)
        return 1;
    const bool is_sysop = sysop();
    for (int i = 0; i < vlink_max_links; ++i) {
        const int32_t id = vlink_link(v, i);
        // The links fill the table from the front, and the first ID of 0 ends them.
        if (id == 0)
            break;
        const char* name = velk_host_name(id);
        int stop = 0;
        // A sysop also sees links whose name is unknown, as an ID with an empty name; for other
        // callers such links are left out.
        if (is_sysop)
            stop = term_printf("0%-9ld %s\n", id, name != nullptr ? name : "");
        else if (name != nullptr)
            stop = term_printf("%s\n", name);
        if (stop != 0)
            return stop;
    }
    return 0;
}

int velk_edit_host(VLINK& v, HOST& h)
{
    EditState st;
    // The copy is taken before the first question, since every command changes h directly.
    st.before = h;
    std::array<char, command_line> line{};
    for (;;) {
        // Checked before each prompt, so a record lacking a required field does not reach the free
        // choice of commands. Until then the way out is to cancel one of these questions.
        int key = missing_field(v, h);
        if (key == 0) {
            key = editor_key(str_format("[modify velk(%s)]", field_view(v.name)), line);
            if (key < 0)
                return 1;
        }
        const int r = editor_command(key, v, h, st);
        if (r >= 0)
            return r;
    }
}

int velk_edit_transmit(VLINK& v, HOST& h)
{
    std::array<char, command_line> line{};
    int changed = 0;
    for (;;) {
        const int key = editor_key(str_format("[transmit(%s)]", field_view(v.name)), line);
        switch (key) {
        case -1:
        case 'q':
        case 'w':
            // Cancel, 'q' and 'w' all end here alike. The changes are already in h, and they reach
            // the file only through 'w' of the host editor.
            return changed;
        case '?':
            put_msg(m_velk_xhelp);
            break;
        case 'h':
        {
            // As with the board marks, the question works on a copy, since a field of the packed
            // record cannot be bound to a reference.
            uint32_t mark = h.vlink_seq;
            if (set_sequencer(mark) == 0) {
                h.vlink_seq = mark;
                changed = 1;
            }
        }
            break;
        case 'b': {
            const int r = edit_board_transmit(v, h);
            if (r < 0)
                return changed;
            changed |= r;
            break;
        }
        default:
            put_msg(m_typewrite);
            break;
        }
    }
}

void velk_show_host(const VLINK& v, const HOST& h)
{
    term_newpage(1);
    if (vlink_show(v, 0) != 0)
        return;
    std::string days;
    std::string hours;
    day_hour_marks(h, days, hours);
    // The value comes from the record and is checked before it is used as an index; one beyond the
    // table shows as "?".
    const std::string_view protocol =
        h.upload_protocol < velk_protocol_names.size() ? velk_protocol_names[h.upload_protocol] : "?";
    // The password shows as a mask of fixed width, which tells that one is set but not how long it
    // is. Global is stored inverted, so 0 prints as on.
    term_printf("serial         : %d\nCommand        : %s\nPassword       : %s\nSleep          : %s\n"
                "leVel          : %d\nDownload level : %d\nUpload protocol: %s\nGlobal         : %s\n",
                int{h.serial}, field_view(h.command), h.password[0] != '\0' ? password_mask : "",
                onoff(h.sleep != 0), int{h.level}, int{h.download_level}, protocol, onoff(h.global_off == 0));
    term_printf("VELK level     : %d\nRetry  interval: %d(min.)\naccess inTerval: %d(hours)\nBoard transport: %s\n",
                int{h.peer_level}, int{h.retry_interval}, int{h.access_interval}, onoff(h.board_transport != 0));
    term_printf("                                    11111111112222\n"
                "cOnnecting time: SMTWTFS  012345678901234567890123\n"
                "                 %s  %s\nlast access    : %s\n",
                days, hours, time_format(h.last_access, 2));
}

} // namespace kavo
