// The line editor's work file and line table.
#include "core/editor/editor_work.h"

#include "core/base/config.h"
#include "core/defs/message_numbers.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/term/message_text.h"
#include "core/text/fixed_str.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>

namespace kavo::editwork {

namespace {

// Keeps an edited text as bytes in a work file plus an in-memory table of line offsets, so
// inserting, moving or deleting a line changes the table while new bytes go to the end of the
// file. load builds the table by scanning the file, the line routines then keep table, edit_count
// and edit_free in step, and compact writes the file back in table order. Bytes no longer in the
// table stay in the file until then. This thread-local descriptor lets WorkFile::use share a file
// that is already open on the same thread.
thread_local int active_work_fd = -1;

std::mutex& table_mutex()
{
    static std::mutex m;
    return m;
}

// The tables of every line record, allocated once each and never freed
// (line records live for the whole run).
std::map<const TASK*, std::unique_ptr<std::vector<int32_t>>>& tables()
{
    static std::map<const TASK*, std::unique_ptr<std::vector<int32_t>>> all;
    return all;
}

// One entry more than the line limit: edit_lines 100 gives 101 entries, and a setting of 0 or less
// counts as 1 and gives 2.
std::size_t table_size()
{
    return static_cast<std::size_t>(std::max(sys_def.edit_lines, 1)) + 1;
}

// A write to the work file failed (a full disk): recorded, and the caller is
// told that the editor takes nothing more.
void write_failed()
{
    error_report(ERR_WRITE, work_path());
    // A budget of 0 is below low_budget, so input_mode and cmd_read refuse to start after a failed
    // write.
    cur_task->edit_free = 0;
    put_msg(msg_diskfull);
}

} // namespace

std::vector<int32_t>& table(TASK& t)
{
    // The lock covers the map, which is shared by the threads, and ends on return; the contents of
    // the returned vector are not guarded by it.
    std::lock_guard<std::mutex> hold(table_mutex());
    auto& slot = tables()[&t];
    if (!slot)
        slot = std::make_unique<std::vector<int32_t>>();
    if (slot->size() < table_size())
        slot->resize(table_size(), 0);
    // Set again on each call because a resize may have moved the storage. The table grows when
    // edit_lines rises but does not shrink.
    t.edit_offsets = slot->data();
    return *slot;
}

bool table_valid(TASK& t)
{
    const auto& tab = table(t);
    return t.edit_count >= 0 && static_cast<std::size_t>(t.edit_count) < tab.size();
}

int active_fd()
{
    return active_work_fd;
}

WorkFile::WorkFile(int flags)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    fd_ = open_retry(work_path(), flags | O_NOFOLLOW);
}

WorkFile WorkFile::use(int flags)
{
    // A borrowed descriptor is not owned, so destroying this object leaves the editor's file open.
    // The flags count just when nothing is active and the file is opened here.
    if (active_work_fd >= 0) {
        WorkFile w;
        w.fd_ = active_work_fd;
        w.owned_ = false;
        return w;
    }
    return WorkFile(flags);
}

WorkFile::~WorkFile()
{
    close();
}

void WorkFile::activate()
{
    active_work_fd = fd_;
    active_ = true;
}

void WorkFile::close()
{
    // Withdraws the shared descriptor before it is closed, so active_fd cannot hand out a dead
    // number. A borrower has active_ false and leaves the registration alone.
    if (active_ && active_work_fd == fd_)
        active_work_fd = -1;
    active_ = false;
    if (owned_)
        fd_close(fd_);
    fd_ = -1;
}

bool WorkFile::reopen(int flags)
{
    // Remembered first because close clears active_. If the open then fails, no file is active and
    // ok() is false.
    const bool was_active = active_;
    close();
    owned_ = true;
    fd_ = open_retry(work_path(), flags | O_NOFOLLOW);
    if (fd_ >= 0 && was_active)
        activate();
    return fd_ >= 0;
}

bool read_line(int fd, int64_t off, std::string& out)
{
    out.clear();
    char buf[512];
    for (;;) {
        const int64_t r = pread_some(fd, buf, off);
        // At the end of the file, a last line without LF still counts as read; false means that no
        // byte was found at off.
        if (r <= 0)
            return !out.empty();
        std::string_view got(buf, static_cast<std::size_t>(r));
        std::size_t lf = got.find('\n');
        if (lf != std::string_view::npos) {
            out.append(got.substr(0, lf + 1));
            return true;
        }
        out.append(got);
        off += r;
    }
}

int64_t append(int fd, std::string_view bytes)
{
    const int64_t size = fd < 0 ? -1 : fd_file_size(fd);
    // Offsets are kept as int32_t in the table, so a write that would take the file past INT32_MAX
    // is refused like a failed one.
    if (size < 0 || size + static_cast<int64_t>(bytes.size()) > INT32_MAX ||
        !fd_write_at(fd, bytes.data(), bytes.size(), size)) {
        write_failed();
        return -1;
    }
    return size;
}

bool rewrite(int fd, int64_t off, std::string_view bytes)
{
    // A shorter text leaves the old tail behind: "hello" rewritten as "hi" makes the bytes "hi",
    // LF, "lo", LF. Reading through the table stops at the first LF, but a load would take "lo" as
    // a line of its own until compact has run.
    if (fd < 0 || !fd_write_at(fd, bytes.data(), bytes.size(), off)) {
        write_failed();
        return false;
    }
    return true;
}

bool insert_line(TASK& t, int fd, int pos, std::string_view text)
{
    auto& tab = table(t);
    // The shift below needs one free entry after the last line. With 101 entries, a text of 100
    // lines is full.
    if (t.edit_count + 1 >= static_cast<int>(tab.size()))
        return false;
    std::string bytes(text.substr(0, max_line));
    bytes += '\n';
    // The bytes are written before the table is touched, so a failed write leaves the text as it
    // was.
    const int64_t off = append(fd, bytes);
    if (off < 0)
        return false;
    pos = std::clamp(pos, 0, t.edit_count);
    std::copy_backward(tab.begin() + pos, tab.begin() + t.edit_count, tab.begin() + t.edit_count + 1);
    tab[static_cast<std::size_t>(pos)] = static_cast<int32_t>(off);
    ++t.edit_count;
    t.edit_free -= static_cast<int>(bytes.size());
    return true;
}

void erase_lines(TASK& t, int from, int to)
{
    auto& tab = table(t);
    from = std::clamp(from, 0, t.edit_count);
    to = std::clamp(to, from, t.edit_count);
    // Closes the gap: with 5 lines, from 1 and to 3, entries 3 and 4 move to 1 and 2 and the count
    // becomes 3. The budget is not given back, as the bytes remain in the file.
    std::copy(tab.begin() + to, tab.begin() + t.edit_count, tab.begin() + from);
    t.edit_count -= to - from;
}

bool line_text(TASK& t, int fd, int i, std::string& out)
{
    auto& tab = table(t);
    if (i < 0 || i >= t.edit_count || !read_line(fd, tab[static_cast<std::size_t>(i)], out)) {
        out.clear();
        return false;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return true;
}

int load(TASK& t, int fd)
{
    auto& tab = table(t);
    const int limit = std::max(sys_def.edit_lines, 1);
    t.edit_count = 0;
    t.edit_free = sys_def.edit_size;
    char buf[4096];
    int64_t off = 0;
    bool line_open = false; // a line has started and has had no LF yet
    for (;;) {
        const int64_t r = pread_some(fd, buf, off);
        if (r < 0)
            return 3;
        if (r == 0)
            break;
        for (int64_t i = 0; i < r; ++i) {
            if (!line_open) {
                // Checked where a line starts, so a file with exactly the limit of lines loads and
                // the first byte of one more gives 1.
                if (t.edit_count >= limit)
                    return 1;
                tab[static_cast<std::size_t>(t.edit_count++)] = static_cast<int32_t>(off + i);
                line_open = true;
            }
            if (buf[i] == '\n')
                line_open = false;
        }
        off += r;
        t.edit_free -= static_cast<int>(std::min<int64_t>(r, INT32_MAX / 2));
        // With edit_size 10000, a file of 9488 bytes leaves 512 and passes; one byte more gives 2.
        if (t.edit_free < low_budget)
            return 2;
    }
    if (line_open) {
        // The last line has no line end: give it one, so a line added later
        // does not run on from it.
        if (append(fd, "\n") < 0)
            return 3;
        --t.edit_free;
    }
    if (t.edit_free < low_budget)
        return 2;
    return 0;
}

bool compact(TASK& t, WorkFile& work)
{
    if (!work.ok())
        return false;
    auto& tab = table(t);
    std::vector<int32_t> offsets(static_cast<std::size_t>(t.edit_count));
    std::string all;
    std::string line;
    for (int i = 0; i < t.edit_count; ++i) {
        if (!read_line(work.fd(), tab[static_cast<std::size_t>(i)], line))
            return false;
        if (line.empty() || line.back() != '\n')
            line += '\n';
        offsets[static_cast<std::size_t>(i)] = static_cast<int32_t>(all.size());
        all += line;
    }
    const bool in_order = std::equal(offsets.begin(), offsets.end(), tab.begin());
    // The size must match too: deleting the last line leaves the other offsets in order but its
    // bytes in the file.
    if (in_order && fd_file_size(work.fd()) == static_cast<int64_t>(all.size()))
        return true; // lines only appended in order: the file is its text already
    // The work file is the line's scratch (its private directory is cleared
    // at start-up), so it is replaced whole but not flushed to disk.
    AtomicFileWriter out(work_path(), AtomicFileWriter::Keep::scratch);
    if (!out.ok() || !out.write(all) || !out.commit())
        return false;
    // The table takes the new offsets after the commit succeeded, since until then the old file is
    // still the one in use. The reopen moves the descriptor, and the active registration if there
    // was one, to the new file.
    std::copy(offsets.begin(), offsets.end(), tab.begin());
    work.reopen(O_RDWR);
    return true;
}

bool privileged()
{
    const TASK& t = *cur_task;
    return t.kind == LINE_CONSOLE || t.login_level == 9 || t.user.level == 9;
}

std::string work_path()
{
    return std::string(field_view(cur_task->edtfile));
}

std::string transfer_path()
{
    return std::string(field_view(cur_task->trnfile));
}

void fold_lower(std::string& s)
{
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // The second byte of a Shift-JIS character can equal a capital letter, as in 0x83 0x41,
        // and adding 0x20 to it would change the character. The pair is therefore stepped over
        // whole.
        if (sjis_lead(c) && i + 1 < s.size())
            ++i;
        else if (c >= 'A' && c <= 'Z')
            s[i] = static_cast<char>(c + 0x20);
    }
}

} // namespace kavo::editwork
