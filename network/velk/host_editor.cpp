// The network area's host editor, its connect-time grid, link password and
// transmit editors, and the settings view.
#include "network/velk/host_editor.h"

#include "areas/tree/area_tree.h"
#include "areas/users/user_file.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/locks.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/sjis.h"
#include "network/velk/velk_route.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kavo {

namespace {

// Changes a neighbour's VLINK and HOST records in memory and stores them on 'w'. velk_edit_host
// loops: missing_field names a required field still empty, or editor_key reads a key, and
// editor_command runs it; a result of 0 or more ends the loop. Edits go straight into the caller's
// v and h, while EditState keeps the HOST as it was on entry, the base for the merge in
// store_host. The transmit editors work on the same h and write no file themselves. The settings
// view and the grid share day_hour_marks for their rows.
constexpr std::size_t command_line = 513; // editor prompts read 512 bytes
// Has the same length whatever is set, so the settings view tells that a password exists but not
// how long it is.
constexpr const char* password_mask = "********";
// As wide as "connect week " and "connect hour ", and also used as the prompt, so typed marks line
// up under the row just shown.
constexpr const char* grid_indent = "             "; // 13 blanks

// The first character of an editor prompt's answer, folded to lower case;
// -1 cancelled.
int editor_key(std::string_view prompt, std::array<char, command_line>& line)
{
    // The whole folded answer stays in line for callers that need more than its first character,
    // such as a board number.
    line.fill(0);
    if (term_getline(prompt, line, "") != 0)
        return -1;
    str_fold(line);
    // Goes through unsigned char so that a first byte of 0x80 or more, as in Shift-JIS text,
    // cannot come out negative and pass for a cancel. An empty answer gives 0.
    return static_cast<unsigned char>(line[0]);
}

const char* onoff(bool on) { return on ? "on" : "off"; }

// Appends 7 day marks and 24 hour marks, so both strings must be empty on entry. 'o' is on and '-'
// is off; set_marks reads both the same way, so a shown row can be typed back unchanged.
void day_hour_marks(const HOST& h, std::string& days, std::string& hours)
{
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
    // On a cancel the field keeps its value, since it is written only after the prompt has
    // succeeded.
    if (term_getline(prompt, buf, field_view(field)) != 0)
        return 1;
    if (buf[0] != '\0')
        field_set(field, N, field_view(buf.data(), buf.size()));
    return 0;
}

// 'i': the host ID. 0 asked; 1 cancelled.
int edit_id(VLINK& v, bool& changed, bool& links_changed)
{
    std::array<char, 12> buf{};
    // A new record has ID 0 and gets an empty default instead of "0".
    const std::string old = v.host_id != 0 ? std::to_string(v.host_id) : std::string();
    if (term_getline("HostID:0", buf, old) != 0)
        return 1;
    const std::string_view text = field_view(buf);
    int32_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // vlink_index gives the record that already holds this ID, or -1. Finding the record being
    // edited is fine; another index means the ID is taken.
    const int other = ec == std::errc() ? vlink_index(id) : -1;
    // The whole answer must be a number of 1 or more: "0123" gives 123, while "12a", an empty
    // answer and a number too big for 32 bits are refused. After a refusal the result is still 0,
    // so a new record, whose ID is still 0, is asked again.
    if (ec != std::errc() || end != text.data() + text.size() || id < 1 || (other >= 0 && other != v.index)) {
        put_msg(msg_velk_illegalid);
        return 0;
    }
    // The ID is what this host's own record lists for a neighbour, so a new one also sets
    // links_changed.
    if (id != v.host_id) {
        v.host_id = id;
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
    // An empty name leaves the old one. A new record then still has none and is asked again by the
    // main loop.
    const std::string_view name = field_view(buf);
    if (name.empty())
        return 0;
    // The search ignores case, so a name differing from another host's only in case is refused;
    // the record's own old name is accepted. A new name does not set links_changed because the own
    // record lists IDs, not names.
    const int other = vlink_find_name(name);
    if (!velk_host_name_ok(name) || (other >= 0 && other != v.index)) {
        put_msg(msg_name_illegal);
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
    // The destructor clears both buffers on each way out, the early returns included. It holds
    // spans, so it must be declared after the arrays in order to run before they go away.
    struct Wipe {
        std::span<char> a, b;
        ~Wipe()
        {
            std::fill(a.begin(), a.end(), '\0');
            std::fill(b.begin(), b.end(), '\0');
        }
    } wipe{typed, fresh};
    // A record without a password, such as a new one, goes straight to the new password.
    if (h.password[0] != '\0') {
        put_msg(msg_user_typeold);
        if (input_password(typed) != 0)
            return -1;
        if (field_view(typed) != field_view(h.password)) {
            put_msg(msg_incorrect);
            return 1;
        }
    }
    put_msg(msg_user_typenew);
    if (input_password(fresh) != 0)
        return -1;
    if (fresh[0] == '\0') {
        put_msg(msg_notchange);
        return 1;
    }
    put_msg(msg_user_typenew2);
    // The repeat reuses typed, which no longer needs the old password. h.password is written only
    // after both entries agree, so the earlier exits leave it as it was.
    if (input_password(typed) != 0)
        return -1;
    if (field_view(typed) != field_view(fresh)) {
        put_msg(msg_notchange);
        return 1;
    }
    field_set(h.password, sizeof h.password, field_view(fresh));
    put_msg(msg_user_pwend);
    return 0;
}

// One row of the grid: the answer padded with blanks sets each position.
void set_marks(std::string_view answer, uint8_t* marks, int count)
{
    // Takes '+', '0', 'o' or 'O' as on and everything else as off. For days, "-ooooo" gives
    // 0,1,1,1,1,1,0: Sunday off, Monday to Friday on, and Saturday off because the answer ended
    // before it.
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
    term_printf("connect week SMTWTFS\n%s%s\n", grid_indent, days);
    std::array<char, 9> day_line{};
    // An empty or cancelled day row ends the grid with nothing changed. To change only the hours,
    // the day row has to be typed again.
    if (term_getline(grid_indent, day_line, "") != 0 || day_line[0] == '\0')
        return false;
    set_marks(field_view(day_line), h.connect_days, 7);
    term_printf("                       11111111112222\nconnect hour 012345678901234567890123\n%s%s\n", grid_indent,
                hours);
    // Skipping the hour row keeps the old hours, but the result is still true because the days
    // were already set.
    std::array<char, 26> hour_line{};
    if (term_getline(grid_indent, hour_line, "") == 0 && hour_line[0] != '\0')
        set_marks(field_view(hour_line), h.connect_hours, 24);
    return true;
}

// 'u': the upload protocol.
void edit_protocol(HOST& h)
{
    for (std::size_t i = 0; i < velk_protocol_names.size(); ++i)
        term_printf("%d: %s\n", static_cast<int>(i), velk_protocol_names[i]);
    // The range 0 to 5 matches the six entries of velk_protocol_names and must follow that table
    // if it changes.
    h.upload_protocol = static_cast<uint8_t>(input_number("Upload protocol", h.upload_protocol, 0, 5));
}

// The HOST fields the editor changes (board marks and names go per board).
struct FieldRange {
    // Byte offset and size inside HOST. The record is packed, so fields are reached by offset and
    // memcpy instead of through typed pointers.
    std::size_t off;
    std::size_t size;
};
// A field missing here keeps the file's value on a merge, so a new editable field must be added or
// its edits are lost. last_access, last_try and peer_level are left out, so what the file holds
// for them survives.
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
    // Compares three states byte by byte. With level 3 before and 5 edited, 5 is written; with 3
    // before and 3 edited, a 4 found in the file stays 4.
    const auto* was = reinterpret_cast<const char*>(&before) + off;
    const auto* now_value = reinterpret_cast<const char*>(&edited) + off;
    if (std::memcmp(was, now_value, size) != 0)
        std::memcpy(reinterpret_cast<char*>(&cur) + off, now_value, size);
}

// Writes the edited neighbour record: the fields the editor changed go
// over what the file holds now (a network session may have stored times
// and marks meanwhile), busy is released. 0 written.
int store_host(const HOST& before, HOST& edited)
{
    // Held from the read to the write, so no other holder of the lock can store the record in
    // between. The calls below take lock_mem again, so it has to nest.
    auto lock = lock_mem();
    HOST cur;
    // With no matching record to merge into (a serial past the end, a failed read, or a deleted
    // mark that differs from the one on entry), the edited record is written whole.
    if (edited.serial > velk_host_count() || host_read(edited.serial, cur) != 0 || cur.deleted != before.deleted) {
        edited.busy = 0;
        return host_write(edited);
    }
    for (const auto& [off, size] : edited_fields)
        take_field(cur, before, edited, off, size);
    // Board marks and names are merged board by board. As one block, a changed name on board 3
    // would also put back the old fetch mark of board 7.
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
    // The VLINK goes first because the HOST refers to it by index; if that write fails, the HOST
    // is left alone.
    if (vlink_write(v) != 0 || store_host(before, h) != 0)
        return 1;
    // Runs after both writes because velk_write_own collects the links from the stored HOST
    // records and the ID table.
    if (links_changed)
        velk_write_own();
    return 0;
}

// ---- Transmit editors ----------------------------------------------------

bool board_in_use(int n) { return n >= 1 && n <= board_count && boards[static_cast<std::size_t>(n - 1)].empty == 0; }

// Needs a number that board_in_use has accepted; it makes no range check.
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
        // A board with a remote name prints as " 3 (abc)news => News": local number, neighbour,
        // remote board, local board. Without one, just the number and local name appear.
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
    if (term_getline(str_format("(%s)", field_view(v.name)), buf, field_view(remote)) != 0)
        return -1;
    // Remote names are stored in lower case. An empty one clears the field and takes the board out
    // of the transport.
    const std::string folded = str_fold(field_view(buf));
    int changed = 0;
    if (folded != field_view(remote)) {
        field_set(remote, host_remote_size, folded);
        changed = 1;
    }
    // A board without a fetch mark starts from the present time. This alone does not count as a
    // change.
    if (host_board_seq(h, n - 1) == 0)
        host_set_board_seq(h, n - 1, static_cast<int32_t>(now()));
    if (!folded.empty()) {
        // set_sequencer works on an aligned copy, because board_seq sits at an odd multiple of two
        // bytes in the packed record.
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
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The line is tried as a board number before the key is looked at: "12" opens board 12 if
        // it is in use. "12x" or an unused number falls through with key '1' and gets the default
        // message.
        if (ec == std::errc() && end == text.data() + text.size() && board_in_use(n)) {
            const int r = edit_board(v, h, n);
            if (r < 0)
                return -1;
            changed |= r;
            continue;
        }
        switch (key) {
        case '?':
            put_msg(msg_velk_trnshelp);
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
            // board_transport is derived, not asked: it is 1 as long as some board has a remote
            // name. 'q' and 'w' act alike here, since the edits are already in h.
            const bool any = std::any_of(std::begin(h.board_remote), std::end(h.board_remote),
                                         [](const auto& r) { return r[0] != '\0'; });
            h.board_transport = any ? 1 : 0;
            return changed;
        }
        default:
            put_msg(msg_typewrite);
            break;
        }
    }
}

// ---- Editor --------------------------------------------------------------

struct EditState {
    // The HOST on entry; store_host compares the edits against it.
    HOST before;
    bool changed = false;
    // Set by changes to the ID, sleep or global connect, which decide what own_links puts into
    // this host's own record.
    bool links_changed = false;
};

// The required field a new record still lacks, 0 none.
int missing_field(const VLINK& v, const HOST& h)
{
    // The letters are editor keys, passed to editor_command as if typed. A new record is asked for
    // its ID, then name, command and password, and the menu appears once the four are filled.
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
    // Set whatever is answered, even the old number, so 'q' will then ask before leaving.
    changed = true;
    // lo and hi must fit T: the largest used here, 8760, fits the 16-bit access_interval.
    return static_cast<T>(input_number(label, old, lo, hi));
}

// One editor key. -1 go on; 0 saved; 1 left without saving.
int editor_command(int key, VLINK& v, HOST& h, EditState& st)
{
    std::array<char, sizeof h.command> text{};
    switch (key) {
    case '?':
        put_msg(msg_velk_datahelp);
        break;
    case 'c':
        // A cancel here, as in the ID, name and password prompts, leaves the whole editor without
        // saving.
        if (ask_text("Command (or IP address):", h.command, text) != 0)
            return 1;
        st.changed = true;
        break;
    case 'd':
        h.download_level = ask_number("Download level", h.download_level, 0, 9, st.changed);
        break;
    case 'g': {
        // The record stores the opposite of what is asked. global_off 0 is offered as on;
        // answering off makes on 0 and global_off 1.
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
        if (r < 0)
            return 1;
        st.changed = true;
        break;
    }
    case 'q':
        if (!st.changed || ask_yes(message_text(msg_quitsure)) == 1)
            return 1;
        put_msg(msg_endisw);
        break;
    case 'r':
        h.retry_interval = ask_number("Retry interval(min.)", h.retry_interval, 0, 3600, st.changed);
        break;
    case 's':
        if (input_onoff("Sleep", h.sleep) == 0) {
            st.changed = st.links_changed = true;
            // A sleeping neighbour with mail still in its spool is allowed; the user just gets a
            // notice.
            if (h.sleep != 0 && velk_spool_waiting(h))
                put_msg(msg_velk_sendexist);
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
        // The one way to a result of 0. A failed write gives 1, the same as leaving without
        // saving.
        return save_host(v, st.before, h, st.links_changed);
    case 'x':
        if (velk_edit_transmit(v, h) != 0)
            st.changed = true;
        break;
    default:
        put_msg(msg_typewrite);
        break;
    }
    return -1;
}

} // namespace

int velk_edit_host(VLINK& v, HOST& h)
{
    EditState st;
    // Must be copied before the first edit, or the merge would see no difference and drop the
    // change.
    st.before = h;
    std::array<char, command_line> line{};
    for (;;) {
        // Checked again on each round, so a required field left empty is asked for again before
        // the menu is reached.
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
            return changed;
        case '?':
            put_msg(msg_velk_xhelp);
            break;
        case 'h':
        {
            // vlink_seq lies at offset 186, not a multiple of 4, so set_sequencer gets an aligned
            // local copy that is stored only when it returns 0.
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
            put_msg(msg_typewrite);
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
    // A stored protocol number past the table shows as "?" instead of indexing beyond it.
    const std::string_view protocol =
        h.upload_protocol < velk_protocol_names.size() ? velk_protocol_names[h.upload_protocol] : "?";
    // The braces make plain int values, so no reference is bound to a packed field. Global is
    // printed from global_off reversed, as the editor asks it.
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

int vlink_show(const VLINK& v, int part)
{
    if (part == 0) {
        const std::string_view ver = field_view(v.program_version);
        // The 0 before the ID is the form vlink_find takes for an ID: host 123 shows as 0123.
        return term_printf("host ID: 0%ld\nName   : %s\nupdated: %s\nkavobbs: ver %s\n", int{v.host_id}, field_view(v.name),
                           time_format(v.updated, 2), ver.empty() ? std::string_view("unknown") : ver);
    }
    if (term_printf("comment: %s\n-- connected hosts --\n", field_view(v.comment)) != 0)
        return 1;
    const bool by_sysop = is_sysop() != 0;
    for (int i = 0; i < vlink_max_links; ++i) {
        const int32_t id = vlink_link(v, i);
        // The list ends at the first 0, which is why own_links fills its slots without gaps.
        if (id == 0)
            break;
        const char* name = velk_host_name(id);
        int stop = 0;
        // The sysop also sees links that have no known name, by ID. Others see names alone, and
        // unknown links are skipped.
        if (by_sysop)
            stop = term_printf("0%-9ld %s\n", id, name != nullptr ? name : "");
        else if (name != nullptr)
            stop = term_printf("%s\n", name);
        if (stop != 0)
            return stop;
    }
    return 0;
}

} // namespace kavo
