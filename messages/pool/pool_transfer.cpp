// The download and upload protocol menus and the local and text transfers.
#include "messages/pool/pool_transfer.h"

#include "areas/tree/access.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/editor/line_editor.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "core/transfer/ish_session.h"
#include "core/transfer/received_file.h"
#include "core/transfer/xymodem_session.h"
#include "platform/dir_list.h"
#include "platform/file_share.h"
#include "platform/file_times.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace kavo {

namespace {

// Bytes handled per read by the copies and the binary scan.
constexpr std::size_t copy_piece = 4096;

bool on_console()
{
    return cur_task != nullptr && cur_task->line_no == 0;
}

// Guards everything that reads or writes the host's own disk by a typed path. The menus use it to
// choose their text, and the transfer paths ask it again, since a key can be typed without being
// offered.
bool local_copy_allowed()
{
    return on_console() || access_is_sysop();
}

std::string name_of(const INDEX& rec)
{
    return std::string(field_view(rec.title));
}

// The answer to ">" (up to 512 bytes). False when cancelled.
bool ask_protocol(std::string& out)
{
    std::array<char, 513> answer{};
    if (term_gets(">", answer) != 0)
        return false;
    out.assign(field_view(answer));
    return true;
}

// True when the file holds control bytes.
bool file_is_binary(std::string_view path)
{
    std::FILE* fp = fopen_read(path);
    // A file that cannot be opened counts as text.
    if (fp == nullptr)
        return false;
    std::array<char, copy_piece> buf{};
    bool binary = false;
    std::size_t got = 0;
    // Reading ends at the first piece with control bytes; one is enough to decide.
    while (!binary && (got = std::fread(buf.data(), 1, buf.size(), fp)) > 0)
        binary = has_binary_chars(std::string_view(buf.data(), got));
    std::fclose(fp);
    return binary;
}

// Copies src to dst whole; the destination is removed on any failure.
// 0 copied; 1 the source cannot be read; 2 a write failed.
int copy_stream(std::FILE* src, std::FILE* dst, bool* binary)
{
    std::array<char, copy_piece> buf{};
    std::size_t got = 0;
    while ((got = std::fread(buf.data(), 1, buf.size(), src)) > 0) {
        // The flag is only ever raised, so a caller passing one must set it to false first;
        // nullptr skips the scan.
        if (binary != nullptr && has_binary_chars(std::string_view(buf.data(), got)))
            *binary = true;
        if (std::fwrite(buf.data(), 1, got, dst) != got)
            return 2;
    }
    // fread returns 0 both at the end and on an error; ferror tells the two apart.
    return std::ferror(src) != 0 ? 1 : 0;
}

// Reached only with the keys of the modem case in upload_by_key, so the default stands for 7 and
// g. A key added there needs its own case here, or it would be received as those two are.
int64_t modem_receive(INDEX& rec, std::string_view dest, char k)
{
    switch (k) {
    case '3': case 'o': case 'x': return xmodem_receive(rec, dest);
    case '4': case 's': return ymodem_receive(rec, dest, false, false);
    case '5': case 'b': return ymodem_receive(rec, dest, true, false);
    case '6': case 'y': return ymodem_receive(rec, dest, false, true);
    default: return ymodem_receive(rec, dest, true, true);
    }
}

// One upload by the key picked. The bytes received (0 none); -2 the key
// picks nothing (ask again).
int64_t upload_by_key(INDEX& rec, std::string_view dest, char k)
{
    const std::string name = name_of(rec);
    switch (k) {
    case '.': case 'q':
        return 0;
    case '0': case 'f':
        term_printf(message_text(msg_receiving), name);
        return copy_in(rec, dest);
    case '1': case 'a':
        term_printf(message_text(msg_receiving), name);
        return text_upload(rec, dest);
    case '2': case 'i': {
        term_printf(message_text(msg_receiving), name);
        const int64_t got = ish_receive(rec, dest, nullptr);
        rec.binary() = 1;
        // A negative result becomes 0, so that a failed receive can never be taken for the -2 that
        // makes recv_file ask again.
        return std::max<int64_t>(got, 0);
    }
    case '3': case 'o': case 'x': case '4': case 's': case '5': case 'b': case '6': case 'y': case '7': case 'g': {
        // The modem protocols need a remote side; on the console the 0 ends the upload attempt
        // instead of asking for another key.
        if (on_console()) {
            put_msg(msg_illegal);
            return 0;
        }
        term_printf(message_text(msg_receiving), name);
        const int64_t got = modem_receive(rec, dest, k);
        if (got <= 0)
            return 0;
        // The mark comes from the body as it arrived, so the scan has to follow the transfer.
        rec.binary() = file_is_binary(dest) ? 1 : 0;
        return got;
    }
    default:
        return -2;
    }
}

} // namespace

std::string protocol_key(std::string_view answer)
{
    std::string out;
    for (char c : answer) {
        // Compared as unsigned: a byte of 0x80 or above in a signed char would be negative and be
        // dropped as if it were a blank. " Y Modem" becomes "ymodem".
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20)
            continue;
        out.push_back(u >= 'A' && u <= 'Z' ? static_cast<char>(u + 32) : c);
    }
    return out;
}

std::string pool_base_name(std::string_view name)
{
    // The part after the last separator, walking whole characters so that
    // a trail byte is never taken for a backslash.
    std::size_t from = 0;
    // For "C:\DIR\.a.txt" from moves to 2 after the colon, then to 3 and 7 after the backslashes,
    // leaving ".a.txt"; the dot is stripped next and "a.txt" remains.
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The bound keeps a lone lead byte at the end from skipping past the text; it is then
        // treated as a single byte.
        if (sjis_lead(c) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (c == '/' || c == '\\' || c == ':')
            from = i + 1;
    }
    name.remove_prefix(from);
    // Names such as "." and ".." lose everything here and end up as "file".
    while (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    std::string base;
    for (char c : name)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            base.push_back(c);
    if (base.empty())
        base = "file";
    return base;
}

// The name is reduced to its base first, so separators in it cannot lead the default out of dir.
std::string local_copy_default(std::string_view dir, std::string_view name)
{
    return std::string(make_path(dir, pool_base_name(name)));
}

bool upload_room(std::string_view dir)
{
    int64_t total_kb = 0, free_kb = 0;
    if (disk_space_kb(dir, total_kb, free_kb) != 0)
        return true; // the system cannot tell: the write itself will
    // Widened before multiplying so a large setting cannot overflow. A warndisk of 5 asks for 5120
    // KB; 0 still asks for 1024.
    const int64_t need_kb = std::max<int64_t>(static_cast<int64_t>(sys_def.warndisk) * 1024, 1024);
    return free_kb >= need_kb;
}

int down_menu()
{
    const bool local = local_copy_allowed();
    // The line for local copies is the message right after the menu's own and is put into it as an
    // argument, empty for callers who may not use it.
    term_printf(message_text(msg_downselect), local ? std::string(message_text(msg_downselect + 1)) : std::string());
    return 0;
}

// Checks the body, settles on a protocol, then runs it. Only the first character of the cleaned
// protocol text decides, so "Xmodem" and "x" pick the same transfer. rec is changed even when
// nothing is sent, and pl_download passes it on to the stored record.
int send_file(std::string_view path, int ish_os, INDEX& rec, const char* protocol)
{
    TASK* t = cur_task;
    if (t == nullptr)
        return 1;
    const std::string file(path);
    const auto st = file_status(file);
    if (!st) {
        // Only a body that is really absent marks the file deleted; one that exists but whose
        // status cannot be read just fails to send.
        if (!path_exists(file))
            rec.deleted = 1;
        return 1;
    }
    // The size comes from the disk, not from the record, and is capped at what the field holds.
    rec.file_size() = static_cast<int32_t>(std::min<int64_t>(st->size, INT32_MAX));

    std::string chosen = protocol != nullptr ? protocol : "";
    // Tested on the cleaned text, so an argument or preference of blanks alone counts as not given
    // and the next source is tried.
    if (protocol_key(chosen).empty()) {
        chosen = std::string(field_view(t->user.protocol));
        if (protocol_key(chosen).empty()) {
            down_menu();
            if (!ask_protocol(chosen))
                return 1;
            // The protocol is the answer up to its first ';'.
            const std::size_t semi = chosen.find(';');
            if (semi != std::string::npos)
                chosen.resize(semi);
        }
    }
    const std::string key = protocol_key(chosen);
    // An answer such as ";x" is cut down to nothing and ends here, before front() would be called
    // on an empty string.
    if (key.empty())
        return 1;
    const std::string name = name_of(rec);
    switch (key.front()) {
    case '0': case 'f':
        if (!local_copy_allowed())
            return 1;
        term_printf(message_text(msg_sending), name);
        t->xfer_start = now();
        return copy_out(path, rec);
    case '1': case 'a':
        // Typing control bytes to the caller's terminal would garble it, so a file marked binary
        // has to go by another protocol.
        if (rec.binary() != 0) {
            put_msg(msg_binary);
            return 1;
        }
        term_printf(message_text(msg_sending), name);
        hit_key();
        // Set after the key press, so the time the caller takes to get ready is not counted as
        // transfer time.
        t->xfer_start = now();
        return type_file(path, false) == 0 ? 0 : 1;
    case '2': case 'i':
        term_printf(message_text(msg_sending), name);
        return ish_send(rec, path, ish_os, t->user.ish_mode) == 0 ? 0 : 1;
    default:
        break;
    }
    // The remaining protocols need a modem line, which the console does not have.
    if (on_console())
        return 1;
    switch (key.front()) {
    case '3': case 'x': return xmodem_send(rec, path, false);
    case '4': case 'o': return xmodem_send(rec, path, true);
    case '5': case 'b': case 's': return ymodem_send(&rec, path, 0);
    case '6': case 'g': case 'y':
        // A Y-modem batch sends the file first, then a call without a file closes the batch. Both
        // must succeed for the download to count as sent.
        if (ymodem_send(&rec, path, 1) != 0)
            return 1;
        return ymodem_send(nullptr, {}, -1);
    default: return 1;
    }
}

// Checks the room, shows the menu once and asks until a key starts a transfer or gives up. The
// result is a byte count, which pl_input_upload treats as received only above 0.
int64_t recv_file(INDEX& rec, std::string_view dest)
{
    const std::string target(dest);
    const std::size_t slash = target.find_last_of('/');
    // Room is checked on the file system of the target's directory; a target without a slash lies
    // in the current one.
    if (!upload_room(slash == std::string::npos ? std::string(".") : target.substr(0, slash))) {
        put_msg(msg_diskfull);
        return 0;
    }
    put_help(msg_upselect, local_copy_allowed());
    std::array<char, sizeof(rec.title)> title{};
    std::copy(std::begin(rec.title), std::end(rec.title), title.begin());
    int64_t got = 0;
    try {
        for (;;) {
            std::string answer;
            if (!ask_protocol(answer))
                return 0;
            const std::string key = protocol_key(answer);
            // A blank answer asks again; this also keeps front() from being called on an empty
            // string.
            if (key.empty())
                continue;
            got = upload_by_key(rec, target, key.front());
            if (got != -2)
                break;
        }
    } catch (const SessionDrop&) {
        // The partial file is removed before the drop is thrown on, because the callers above
        // clean up only after a normal return.
        remove_path(target);
        throw;
    }
    // A transfer's header may carry its own name: the uploader's stays.
    std::copy(title.begin(), title.end(), std::begin(rec.title));
    return got;
}

int copy_out(std::string_view src, INDEX& rec)
{
    std::array<char, 81> dest{};
    field_set(dest, local_copy_default(sys_def.poolpath, name_of(rec)));
    if (ask_filename(dest, 0, 0) != 0)
        return 1;
    const std::string to(field_view(dest));
    // The destination is opened before the source, so each later failure has to remove the file
    // just created.
    std::FILE* out = fopen_retry(to, "wb");
    if (out == nullptr) {
        put_msg(msg_cantopen);
        return 1;
    }
    const std::string from(src);
    std::FILE* in = fopen_read(from);
    if (in == nullptr) {
        std::fclose(out);
        remove_path(to);
        error_report(ERR_READ_OPEN, from);
        return 1;
    }
    const int rc = copy_stream(in, out, nullptr);
    std::fclose(in);
    // Closing writes out the last buffered bytes, so a full disk may show only here. fclose stands
    // first in the condition so that it runs whatever rc is.
    if (std::fclose(out) != 0 || rc != 0) {
        remove_path(to);
        put_msg(msg_diskfull);
        return 1;
    }
    // The copy gets the body's modification time; when the status cannot be read it simply keeps
    // its own.
    if (const auto st = file_status(from))
        set_file_times(to, st->mtime);
    return 0;
}

int64_t copy_in(INDEX& rec, std::string_view dest)
{
    if (!local_copy_allowed())
        return 0;
    rec.binary() = 0;
    std::array<char, 81> source{};
    field_set(source, local_copy_default(sys_def.poolpath, name_of(rec)));
    std::FILE* in = nullptr;
    // A path that does not open is asked for again with the last answer still in the field; only
    // cancelling leaves the loop without a file.
    while (in == nullptr) {
        if (ask_filename(source, 0, 0) != 0)
            return 0;
        in = fopen_read(field_view(source));
        if (in == nullptr)
            put_msg(msg_cantopen);
    }
    const std::string from(field_view(source));
    // Data goes to dest through ReceivedFile and counts only after commit, so the early returns
    // below need no removal of their own.
    ReceivedFile out(dest);
    if (!out.ok()) {
        std::fclose(in);
        error_report(ERR_CREATE_OPEN, std::string(dest));
        return 0;
    }
    std::array<char, copy_piece> buf{};
    std::size_t got = 0;
    int64_t total = 0;
    bool binary = false;
    while ((got = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
        const std::string_view piece(buf.data(), got);
        // Once a piece was binary the later ones are no longer scanned.
        binary = binary || has_binary_chars(piece);
        if (!out.write(piece)) {
            std::fclose(in);
            error_report(ERR_WRITE, std::string(dest));
            return 0;
        }
        total += static_cast<int64_t>(got);
    }
    const bool read_error = std::ferror(in) != 0;
    std::fclose(in);
    // A read error also ends the loop above, so it is checked before commit; otherwise a cut-off
    // copy would pass as whole.
    if (read_error) {
        term_puts("read error\n");
        return 0;
    }
    const auto st = file_status(from);
    // The source's time is carried over, or 0 given when its status cannot be read.
    if (!out.commit(st ? st->mtime : 0)) {
        error_report(ERR_WRITE, std::string(dest));
        return 0;
    }
    rec.binary() = binary ? 1 : 0;
    return total;
}

// Takes typed lines as the body until a line holding only "." or a cancelled input. Either way the
// caller is asked whether it went well, and only a yes commits the text.
int64_t text_upload(INDEX& rec, std::string_view dest)
{
    rec.binary() = 0;
    ReceivedFile out(dest);
    if (!out.ok()) {
        error_report(ERR_CREATE_OPEN, std::string(dest));
        return 0;
    }
    put_msg(msg_editor_add);
    int64_t total = 0;
    for (;;) {
        std::array<char, 513> line{};
        if (term_gets("", line) != 0)
            break;
        const std::string_view text = field_view(line);
        if (text == ".")
            break;
        const std::string with_lf = std::string(text) + "\n";
        if (!out.write(with_lf)) {
            error_report(ERR_WRITE, std::string(dest));
            return 0;
        }
        total += static_cast<int64_t>(with_lf.size());
    }
    if (ask_yes(message_text(msg_askupsuccess)) != 1)
        return 0;
    if (!out.commit(0)) {
        error_report(ERR_WRITE, std::string(dest));
        return 0;
    }
    return total;
}

} // namespace kavo
