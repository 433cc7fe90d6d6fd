// The mnotes reader: the item on screen, the prompt and its keys, the
// searches, the response list and the headers.
#include "messages/mnotes/mnotes_reader.h"

#include "areas/tree/access.h"
#include "areas/session/general_commands.h"
#include "areas/session/reading_commands.h"
#include "areas/users/user_file.h"
#include "areas/web/www_tags.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/editor/line_editor.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/term/line_driver.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/search_terms.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "messages/frame/area_reader.h"
#include "messages/board/board_article.h"
#include "messages/mnotes/mnotes_index.h"
#include "messages/mnotes/mnotes_lists.h"
#include "messages/mnotes/mnotes_writer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <thread>
#include <vector>

namespace kavo {

namespace {

// Runs the dialogue over one item of a board at a time, a note or one of its responses. mn_reader
// builds a NoteReader on the caller's note and response numbers, which are changed in place, so
// the caller sees where reading ended. Each turn of run shows the item, takes a key, reads the
// note's record again and hands the key on; -1 keeps the loop going, and another value ends it and
// is returned. Page 0 loads header and text, and later pages are cut from the text kept. The free
// functions build headers, save items to files and list responses.
constexpr int max_pages = 1000;

std::string status_marks(BDATA* b, INDEX n)
{
    std::string marks;
    // One of these three marks at most is given, deletion first, so a deleted note does not show
    // that it is also closed. The preserved mark is added independently, for sigops only.
    if (n.deleted != 0)
        marks = " (Deleted)";
    else if (n.note_status() < 0)
        marks = " (Closed)";
    else if (n.note_status() > 0)
        marks = " (Author Write Only)";
    if (n.preserved() != 0 && area_is_sigop(b))
        marks += " (Preserved)";
    return marks;
}

std::string res_address(const RES& r)
{
    // bd_author_address takes an INDEX, so the response's author id and host are carried over in a
    // temporary one.
    INDEX as_note;
    field_set(as_note.author_id, field_view(r.author_id));
    as_note.origin_host = static_cast<int32_t>(r.origin_host);
    return bd_author_address(as_note);
}

// Header text to the screen (HTML-escaped on a web line), or header and
// text appended to a file with CR LF line ends.
int put_item(const std::string& header, const std::string* text, const char* file)
{
    // On the screen only the header is written and text is ignored; NoteReader::show puts out the
    // body itself so that it can cut it into pages.
    if (file == nullptr || file[0] == '\0') {
        if (cur_task != nullptr && cur_task->web_session != 0) {
            // Needs a name: it has to live until term_puts has run, and a nameless temporary would
            // be gone before that.
            HtmlEscapedOutput esc;
            return term_puts(header) != 0 ? 1 : 0;
        }
        return term_puts(header) != 0 ? 1 : 0;
    }
    std::FILE* fp = fopen_retry(file, "ab");
    if (fp == nullptr)
        return 1;
    std::string out;
    for (char c : header + (text != nullptr ? *text : std::string())) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    const bool good = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
    // Closed even after a short write, so the handle is not lost. The result counts too, because
    // buffered data may fail to reach the disk only at this point.
    const bool closed = std::fclose(fp) == 0;
    if (!good || !closed) {
        put_msg(msg_diskfull);
        return 1;
    }
    // The size reported is that of the bytes written, header and added CRs included.
    term_printf(message_text(msg_saved), static_cast<long>(out.size()));
    return 0;
}

bool folded_contains(std::string_view text, const std::string& pattern)
{
    // Compares line by line, so a match never spans a line break, and only the first 511 bytes of
    // a line are looked at. The pattern must already be folded by the caller, as only the text is
    // folded here.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string_view line = text.substr(pos, std::min<std::size_t>(nl - pos, 511));
        if (sjis_strstr(str_fold(line), pattern) != std::string::npos)
            return true;
        pos = nl + 1;
    }
    return false;
}

} // namespace

uint32_t mn_shown_length(BDATA* b, const RES& r)
{
    if (r.deleted != 0 && !area_is_sigop(b))
        return 0;
    // The lookup touches the entry, which makes an author whose responses still turn up the newest
    // in the ignore list and so later to be dropped when it is full. The result 0 makes show print
    // the header alone.
    if (ignore_check(r.author, true) != 0 && r.origin_host == 0)
        return 0;
    return r.text_length;
}

uint32_t mn_shown_length(BDATA* b, const INDEX& n)
{
    if (n.deleted != 0 && !area_is_sigop(b))
        return 0;
    // A negative length is raised to 0 before the conversion; -1 would otherwise become
    // 4294967295.
    return static_cast<uint32_t>(std::max(n.text_length, 0));
}

namespace {

std::string note_header(BDATA* b, INDEX n, bool to_file)
{
    std::string marks = to_file ? std::string() : status_marks(b, n);
    if (!to_file && seen_note_check(b->serial, n.number, false) != 0)
        marks += " (Skipped)";
    // Twelve responses give "with  12Res "; a note without responses leaves the field empty.
    const std::string count = n.res_count() > 0 ? str_format("with%4ldRes ", static_cast<long>(n.res_count())) : "";
    return str_format(message_text(msg_bn_header), n.number, b->title, b->name, count, marks, field_view(n.title),
                      n.text_length, std::string(time_format(n.time, 5)), bd_author_address(n),
                      field_view(n.author_handle));
}

std::string res_header(BDATA* b, INDEX n, const RES& r, bool to_file)
{
    // Whichever message is chosen gets the same argument list below, so a change to the arguments
    // has to suit all three texts. Deletion is tested before ignoring, and a file copy keeps the
    // plain header without marks.
    int msg = msg_mn_header;
    std::string marks;
    if (!to_file) {
        const bool ignored = r.origin_host == 0 && ignore_check(r.author, false) != 0;
        if (r.deleted != 0 && !area_is_sigop(b))
            msg = msg_page_deleted;
        else if (ignored)
            msg = msg_page_ignored;
        // An undeleted response shows the status of its note, so the closed or write-only state is
        // visible on the responses as well.
        marks = r.deleted != 0 ? std::string(" (Deleted)") : status_marks(b, n);
        if (seen_note_check(b->serial, n.number, false) != 0)
            marks += " (Skipped)";
        if (ignored)
            marks += " (Ignored)";
    }
    // A response from another host shows the time it was written there, not the local one.
    const uint32_t when = r.origin_host != 0 ? r.origin_time : r.time;
    return str_format(message_text(msg), n.number, b->title, b->name, static_cast<long>(r.number),
                      static_cast<long>(n.res_count()), marks, field_view(n.title), static_cast<long>(r.text_length),
                      std::string(time_format(when, 5)), res_address(r), field_view(r.author_handle));
}

} // namespace

int mn_show_note(BDATA* b, const INDEX& note, const char* file)
{
    const bool to_file = file != nullptr && file[0] != '\0';
    const std::string header = note_header(b, note, to_file);
    if (!to_file)
        return put_item(header, nullptr, nullptr);
    std::string text;
    // The text is read before put_item opens the file, so a failed read leaves the file untouched.
    // A note whose text is hidden from the caller is saved as its header alone.
    if (mn_shown_length(b, note) > 0 && idx_read_text(b, note, text) != 0)
        return 1;
    return put_item(header, &text, file);
}

int mn_show_res(BDATA* b, const INDEX& note, const RES& r, const char* file)
{
    const bool to_file = file != nullptr && file[0] != '\0';
    const std::string header = res_header(b, note, r, to_file);
    if (!to_file)
        return put_item(header, nullptr, nullptr);
    std::string text;
    if (mn_read_res_text(b, r, text) != 0)
        return 1;
    return put_item(header, &text, file);
}

int mn_seek_res(BDATA* b, const INDEX& note, RES& res, int32_t n, int author, int step)
{
    INDEX cur = note;
    const int32_t count = cur.res_count();
    // Walks from n by step until a response fits: from 3 with step -1 it tries 3, 2 and 1, then
    // fails. An author of 0 or less accepts the first response read, and step 0 tries n alone. res
    // is written only on success; a break or a failed read also gives 1.
    for (; n >= 1 && n <= count; n += step) {
        if (cur_task != nullptr && cur_task->break_flag != 0)
            return 1;
        RES r;
        if (mn_get_res(b, note.number, n, r) != 0)
            return 1;
        if (author <= 0 || (r.origin_host == 0 && r.author == author)) {
            res = r;
            return 0;
        }
        if (step == 0)
            break;
    }
    return 1;
}

void mn_list_res(BDATA* b, const INDEX& note)
{
    // There is no check for a missing task here, so the caller must have one.
    TASK& t = *cur_task;
    INDEX n = note;
    const bool sigop = area_is_sigop(b) != 0;
    t.page_count = 1;
    for (int32_t i = 1; i <= n.res_count(); ++i) {
        RES r;
        if (mn_get_res(b, n.number, i, r) != 0)
            break;
        // Left out without a line of its own, so the numbers shown can have gaps for callers who
        // are not sigops.
        if (r.deleted != 0 && !sigop)
            continue;
        const std::string prefix = str_format("%3d %13s %-8s%c:", static_cast<int>(i), std::string(time_format(r.time, 6)),
                                              field_view(r.author_id), r.origin_host != 0 ? '@' : ' ');
        std::string text;
        if (mn_read_res_text(b, r, text) != 0)
            break;
        text.resize(std::min<std::size_t>(text.size(), 4096));
        // Columns left for the text, with one kept free at the end of the line. A usual prefix has
        // 28 characters (3+1+13+1+8+1+1), so a width of 80 leaves 51; a screen narrower than the
        // prefix gives 0 instead of a negative number.
        const std::size_t room = static_cast<std::size_t>(std::max<int>(t.user.width - static_cast<int>(prefix.size()) - 1, 0));
        std::string flat;
        for (std::size_t k = 0; k < text.size() && flat.size() < room; ++k) {
            const auto c = static_cast<unsigned char>(text[k]);
            if (sjis_lead(c)) {
                // A double-byte character goes in whole or not at all. The first test also catches
                // a pair split by the cut at 4096 bytes above.
                if (k + 1 >= text.size() || flat.size() + 2 > room)
                    break;
                flat.push_back(text[k]);
                flat.push_back(text[++k]);
            } else if (c == '\n') {
                // Line ends become spaces to keep the response on one line; other control
                // characters are dropped.
                flat.push_back(' ');
            } else if (c >= 0x20) {
                flat.push_back(text[k]);
            }
        }
        // When output is stopped the list ends at once, without waiting for a key. Both ways out
        // set page_count back to 0.
        if (term_puts(prefix + flat + "\n") != 0) {
            t.page_count = 0;
            return;
        }
    }
    hit_key();
    t.page_count = 0;
}

// ---- the reader ----

namespace {

// The position is note_ and res_, both references into the caller's variables; res_ is 0 for the
// note itself, and -1 on entry asks run to search first. rec_ must stay the record of note_, so
// the methods that move note_ to a new note set both. cur_ holds the response that show loaded
// last and means something only while res_ is above 0.
class NoteReader {
public:
    NoteReader(BDATA* b, int32_t& note, int32_t& res, uint32_t mark)
        : b_(b), t_(*cur_task), note_(note), res_(res), mark_(mark)
    {
    }
    int run();

private:
    bool sigop() const { return area_is_sigop(b_) != 0; }
    bool read_note()
    {
        // Read into a local record first, so that a failed read leaves rec_ as it was.
        INDEX r;
        if (idx_read(b_, note_, r) != 0)
            return false;
        rec_ = r;
        return true;
    }
    bool gone() const
    {
        INDEX r = rec_;
        // Deletion state 2 hides the note from sigops too; other nonzero states hide it only from
        // everybody else.
        return r.deleted == 2 || (r.deleted != 0 && !sigop());
    }
    int show(bool paging);
    std::size_t page_cut(std::size_t pos, int counter) const;
    int prompt_key();
    int key(int k);
    int next_item();
    int prev_item();
    int next_new(int k);
    int next_unread(int k);
    void goto_number(std::string_view typed, bool in_note);
    int search(bool from_index);
    bool matches(int32_t n, int32_t m, const INDEX& r, bool& stop);
    void ignore_author();
    std::optional<INDEX> reply_record() const;

    BDATA* b_;
    TASK& t_;
    int32_t& note_;
    int32_t& res_;
    uint32_t mark_;
    INDEX rec_{};
    RES cur_{};
    // Whether the next turn of run shows the item again. Keys whose own output should stay on the
    // screen clear it, for one turn only.
    bool show_ = true;
    // The item on screen: its text, where its pages start, the page shown
    // and whether its end has been shown.
    int32_t shown_note_ = 0, shown_res_ = -1;
    std::string text_;
    // Byte offsets into text_, one for each page known so far. Pages are found as they are shown,
    // so going back needs no new cutting.
    std::vector<std::size_t> starts_;
    int page_ = 0;
    bool at_end_ = true;
    std::string prompt_;
};

// Where the page that starts at pos ends: after the screen line with
// which the line counter reaches USER.lines (a line ends at LF or at the
// screen width; a double-byte character that does not fit starts the next
// line). The text's end when it fits.
std::size_t NoteReader::page_cut(std::size_t pos, int counter) const
{
    // A width of at least 2 is needed for progress: with 1, a double-byte character would never
    // fit and the loop would stay on it forever.
    const int width = std::max<int>(t_.user.width, 2);
    const int lines = t_.user.lines;
    // No screen length set means no paging.
    if (lines <= 0)
        return text_.size();
    int col = 0;
    for (std::size_t i = pos; i < text_.size();) {
        const auto c = static_cast<unsigned char>(text_[i]);
        std::size_t next = i + 1;
        bool finished = false;
        if (c == '\n') {
            finished = true;
        } else if (sjis_lead(c) && i + 1 < text_.size()) {
            if (col + 2 > width) {
                finished = true;
                // The character is not consumed; it is looked at again at column 0 of the next
                // line, where it fits.
                next = i;
            } else {
                col += 2;
                next = i + 2;
                finished = col >= width;
            }
        } else if (c >= 0x20) {
            finished = ++col >= width;
        }
        if (finished) {
            // counter comes in with the lines already used. With 24 lines and a counter of 2, the
            // 23rd line finished here ends the page. The test on next avoids an empty last page,
            // and the page numbered max_pages - 1 takes all the rest of the text.
            if (counter >= lines && page_ < max_pages - 1 && next < text_.size())
                return next;
            ++counter;
            col = 0;
        }
        i = next;
    }
    return text_.size();
}

int NoteReader::show(bool paging)
{
    // The note may have fewer responses than the caller's number, so the number is brought into
    // range before it is used.
    res_ = std::clamp(res_, 0, rec_.res_count());
    // Page numbers belong to one item, so a move to another item starts again at its first page.
    if (note_ != shown_note_ || res_ != shown_res_)
        page_ = 0;
    if (page_ >= static_cast<int>(starts_.size()))
        page_ = starts_.empty() ? 0 : static_cast<int>(starts_.size()) - 1;
    prompt_ = std::string(message_text(msg_pgprompt));
    OutputHold hold(t_);
    if (page_ == 0 || t_.user.unerasemore != 0)
        term_puts("\n");
    term_newpage(0);
    t_.page_count = 0;
    int counter = t_.user.unerasemore != 0 || page_ > 0 ? 2 : 1;
    // Page 0 always loads the item afresh, so a changed text is picked up there. Later pages use
    // text_ and starts_ as they were left.
    if (page_ == 0) {
        std::string header;
        uint32_t length = 0;
        if (res_ > 0) {
            if (mn_seek_res(b_, rec_, cur_, res_, 0, 1) != 0)
                return MN_INDEX;
            header = res_header(b_, rec_, cur_, false);
            length = mn_shown_length(b_, cur_);
        } else {
            header = note_header(b_, rec_, false);
            length = mn_shown_length(b_, rec_);
        }
        shown_note_ = note_;
        shown_res_ = res_;
        starts_.assign(1, 0);
        at_end_ = false;
        text_.clear();
        // Stopped output ends the reading only in fast mode, where no prompt would follow;
        // otherwise the caller still gets the prompt.
        if (put_item(header, nullptr, nullptr) != 0 && t_.read_mode < 0)
            return MN_STOP;
        // Header lines take room from the first page: three line ends raise a counter of 1 to 4.
        counter += static_cast<int>(std::count(header.begin(), header.end(), '\n'));
        // A shown length of 0 skips the read altogether, so the text of an ignored or hidden item
        // is not even fetched.
        const bool readable = length == 0 || (res_ > 0 ? mn_read_res_text(b_, cur_, text_) : idx_read_text(b_, rec_, text_)) == 0;
        if (!readable)
            return MN_STOP;
        if (length == 0)
            text_.clear();
    }
    const std::size_t pos = starts_[static_cast<std::size_t>(page_)];
    const std::size_t cut = paging ? page_cut(pos, counter) : text_.size();
    const int rc = term_puts(std::string_view(text_).substr(pos, cut - pos));
    // A break counts as the end of the item, so the space key then goes on to the next item
    // instead of the next page.
    if (t_.break_flag != 0 || cut >= text_.size()) {
        at_end_ = true;
    } else {
        // Only the newest known page adds a start; showing an earlier page again must not add it
        // twice.
        if (static_cast<std::size_t>(page_) + 1 == starts_.size())
            starts_.push_back(cut);
        // The prompt tells how much has been shown: a cut at 600 of 2000 bytes gives 30. text_
        // cannot be empty here, since cut lies before its end.
        prompt_ = str_format(message_text(msg_pgpromptmore), static_cast<long>(cut * 100 / text_.size()));
    }
    if (at_end_ || t_.user.unerasemore != 0)
        term_puts("\n");
    return rc != 0 && t_.read_mode < 0 ? MN_STOP : -1;
}

// The next key at the prompt (l in fast reading). Paging on keeps the
// next page on the same screen line: the prompt is taken back.
int NoteReader::prompt_key()
{
    // Fast reading asks nothing and acts as if l were pressed each time, which pages on and then
    // moves through the unread items.
    if (t_.read_mode < 0)
        return 'l';
    const int k = term_prompt_key(prompt_);
    if (!at_end_ && t_.user.unerasemore == 0 && (k == ' ' || k == 'l'))
        term_puts(std::string(1 + prompt_.size(), '\b'));
    else if (k >= '0' && k <= '9')
        term_puts("\b");
    else
        term_puts("\n");
    return k;
}

int NoteReader::next_item()
{
    // Responses come before the next note, so repeated calls go through a note and all its
    // responses in order.
    if (res_ < rec_.res_count()) {
        ++res_;
        return -1;
    }
    INDEX r;
    if (idx_skip_deleted(b_, note_ + 1, r, 1) != 0 || r.number > area_last(b_)) {
        // Past the last note the position stays on it, and the index opens there.
        note_ = area_last(b_);
        return MN_INDEX;
    }
    note_ = r.number;
    rec_ = r;
    res_ = 0;
    return -1;
}

int NoteReader::prev_item()
{
    if (res_ > 0) {
        --res_;
        return -1;
    }
    INDEX r;
    // The lower bound is tested first, so no search starts below the first note. res_ is already 0
    // at this point: going back lands on the earlier note itself, not on its last response.
    if (note_ - 1 < area_first(b_) || idx_skip_deleted(b_, note_ - 1, r, -1) != 0) {
        note_ = std::max(note_, area_first(b_));
        return MN_INDEX;
    }
    note_ = r.number;
    rec_ = r;
    return -1;
}

int NoteReader::next_unread(int k)
{
    INDEX r;
    const int32_t n = mnindex_next_unread(b_, r, note_ + 1, mark_, 1);
    if (n < area_first(b_) || n > area_last(b_)) {
        // With l or L, running out of unread notes leaves the board, which is also how fast
        // reading ends. The other keys go back to the index at the last note.
        if (k == 'l' || k == 'L')
            return MN_QUIT;
        note_ = area_last(b_);
        return MN_INDEX;
    }
    note_ = n;
    rec_ = r;
    res_ = 0;
    return -1;
}

int NoteReader::next_new(int k)
{
    // Only l turns the page; j and n leave the rest of the text and go straight to the next new
    // item.
    if (k == 'l' && !at_end_) {
        ++page_;
        return -1;
    }
    if (res_ < rec_.res_count()) {
        const int32_t f = mn_first_new(b_, note_, rec_.res_count(), mark_);
        if (f >= 1 && f <= rec_.res_count()) {
            // Goes to the first new response, or just one further when that is already passed:
            // with the first new one at 5, response 2 leads to 5 and response 6 to 7.
            res_ = f > res_ ? f : res_ + 1;
            return -1;
        }
    }
    return next_unread(k);
}

void NoteReader::goto_number(std::string_view typed, bool in_note)
{
    const std::string text(typed);
    const std::size_t slash = text.find('/');
    // A plain number typed at the prompt means a response of this note; with a slash, or from the
    // b key, it names a note.
    if (slash == std::string::npos && in_note) {
        const long k = str_to_num(text);
        // Too large a number gives the last response: 40 in a note with 12 goes to 12. Numbers
        // below 1 change nothing.
        if (k >= 1)
            res_ = static_cast<int32_t>(std::min<long>(k, rec_.res_count()));
        return;
    }
    long n = 0;
    long m = 0;
    if (!mn_typed_item(typed, n, m))
        return;
    INDEX r;
    if (idx_skip_deleted(b_, static_cast<int32_t>(std::min<long>(n, b_->end)), r, 1) != 0)
        return;
    note_ = r.number;
    rec_ = r;
    // The limit comes from the note found, which need not be the one typed if that one is deleted.
    res_ = static_cast<int32_t>(std::min<long>(m, r.res_count()));
}

// Whether item (n, m) matches the line's search; stop is set when the item
// cannot be read.
bool NoteReader::matches(int32_t n, int32_t m, const INDEX& note, bool& stop)
{
    const std::string pattern = str_fold(field_view(t_.search_text));
    std::string text;
    if (m == 0) {
        INDEX r = note;
        if (r.deleted != 0)
            return false;
        // An author search looks at nothing else, and a serial counts only for items written on
        // this host.
        if (t_.search_author != 0)
            return r.origin_host == 0 && r.author == t_.search_author;
        // The title is tried first, which saves reading the text when it already matches.
        if (sjis_strstr(str_fold(field_view(r.title)), pattern) != std::string::npos)
            return true;
        if (idx_read_text(b_, r, text) != 0) {
            stop = true;
            return false;
        }
        return folded_contains(text, pattern);
    }
    RES r;
    if (mn_get_res(b_, n, m, r) != 0) {
        stop = true;
        return false;
    }
    if (r.deleted != 0)
        return false;
    if (t_.search_author != 0)
        return r.origin_host == 0 && r.author == t_.search_author;
    std::this_thread::yield();
    if (mn_read_res_text(b_, r, text) != 0) {
        stop = true;
        return false;
    }
    return folded_contains(text, pattern);
}

int NoteReader::search(bool from_index)
{
    const bool by_author = t_.search_author != 0;
    const std::string what = by_author ? std::string(user_id_of(t_.search_author)) : std::string(field_view(t_.search_text));
    term_printf(message_text(by_author ? msg_authorsearching : msg_stringsearching), what);
    const bool forward = t_.search_forward != 0;
    // A nonzero search_all limits the search to the notes and leaves out their responses.
    const bool notes_only = t_.search_all != 0;
    const int32_t first = area_first(b_), last = area_last(b_);
    int32_t n = note_;
    // The loop steps before it tests. Forward from the index, -1 becomes 0 and the chosen note
    // itself is tested; backward, 0 becomes -1 and the search goes to the note before. Within the
    // reader the item on screen is stepped over.
    int32_t m = from_index ? (forward ? -1 : 0) : res_;
    INDEX r;
    bool have = idx_read(b_, n, r) == 0;
    for (;;) {
        std::this_thread::yield();
        if (t_.break_flag != 0)
            break;
        if (forward) {
            ++m;
            if (!have || m > r.res_count() || (notes_only && m > 0)) {
                do {
                    ++n;
                    if (n > last)
                        goto not_found;
                    have = idx_read(b_, n, r) == 0;
                } while (have && r.deleted != 0);
                m = 0;
            }
        } else {
            --m;
            if (!have || m < 0) {
                do {
                    --n;
                    if (n < first)
                        goto not_found;
                    have = idx_read(b_, n, r) == 0;
                } while (have && r.deleted != 0);
                // Backward, a note is taken from its end: with four responses the order is 4, 3,
                // 2, 1 and then 0, the note.
                m = notes_only ? 0 : r.res_count();
            }
        }
        if (!have)
            break;
        bool stop = false;
        if (matches(n, m, r, stop) || stop)
            break;
    }
    note_ = n;
    // A break before the first step forward from the index leaves m at -1, which must not get into
    // res_.
    res_ = std::max(m, 0);
    rec_ = r;
    return -1;
not_found:
    if (by_author)
        term_printf(message_text(msg_noauthormessagefound), what);
    else
        term_printf(message_text(msg_nostringmessagefound), what);
    if (from_index)
        return MN_INDEX;
    // n and m are local, so a search without result keeps the reader on its item; the record is
    // only refreshed.
    return read_note() ? -1 : MN_INDEX;
}

void NoteReader::ignore_author()
{
    if (is_guest())
        return;
    // Only responses by other local users can be ignored: the note itself has no place here, and
    // the list holds serials of this host only.
    if (res_ == 0 || cur_.origin_host != 0 || cur_.author == t_.user.serial) {
        put_msg(msg_cantignore);
        return;
    }
    const int author = cur_.author;
    // The same key switches ignoring on and off, depending on whether the author is in the list
    // now.
    if (ignore_check(author, false) != 0) {
        ignore_del(author);
        term_printf(message_text(msg_endignore), user_id_of(author), user_handle_of(author));
    } else {
        ignore_add(author);
        term_printf(message_text(msg_beginignore), user_id_of(author), user_handle_of(author));
    }
}

// The item on screen as the record its author is answered by: the note,
// or the response's author under the note's title; none for a response
// whose author is not known.
std::optional<INDEX> NoteReader::reply_record() const
{
    if (res_ == 0)
        return rec_;
    if (cur_.author == 0)
        return std::nullopt;
    // Starts from the note's record to keep its title, then replaces what identifies the author.
    INDEX as_note = rec_;
    as_note.author = cur_.author;
    as_note.origin_host = static_cast<int32_t>(cur_.origin_host);
    field_set(as_note.author_id, field_view(cur_.author_id));
    field_set(as_note.author_handle, field_view(cur_.author_handle));
    return as_note;
}

int NoteReader::key(int k)
{
    // Showing the item again is the default; a case that wants its output left on the screen has
    // to clear this itself.
    show_ = true;
    switch (k) {
    case 0x04: case 'Z': return MN_STOP;
    case 'z': return MN_STOP_ALL;
    case 'q': return MN_QUIT;
    case 'Q': return MN_QUIT_KEEP;
    case 'i': return MN_INDEX;
    case ' ':
        if (!at_end_) {
            ++page_;
            return -1;
        }
        return next_item();
    case '\r': case '\n': case '+': case ';': return next_item();
    case 0x08: case 0x7F: case '-':
        if (page_ > 0) {
            --page_;
            // For pages after the first, show only ever sets this flag. Without the reset, a
            // return from the last page would still count as the end, and the space key would
            // leave the item.
            at_end_ = false;
            return -1;
        }
        return prev_item();
    case 0x0C: return -1;
    case 'v': page_ = 0; return -1;
    case 'x': case 'X': {
        if (k == 'x' && at_end_)
            return -1;
        // x writes the rest of the text without stops from the next page on, and X writes the
        // whole item again from its header. show runs here because run would page the text.
        page_ = k == 'x' ? page_ + 1 : 0;
        const int rc = show(false);
        show_ = false;
        return rc;
    }
    case '*': res_ = rec_.res_count(); page_ = 0; shown_res_ = -1; return -1;
    case '=': res_ = 0; page_ = 0; shown_res_ = -1; return -1;
    case '.': mn_list_res(b_, rec_); page_ = 0; shown_res_ = -1; return -1;
    case 'j': case 'l': case 'n': return next_new(k);
    case 'J': case 'L': return next_unread(k);
    case 'b': {
        std::array<char, 512> typed{};
        if (term_gets(message_text(msg_notenum), typed) == 0 && typed[0] != '\0')
            goto_number(field_view(typed), false);
        return -1;
    }
    case 'A': case 'a':
        // The capital letter repeats the last author search without asking; the prompt comes only
        // when there is none to repeat.
        if ((k == 'A' && t_.search_author != 0) || input_find_author() == 0)
            return search(false);
        return -1;
    case 'F': case 'f':
        if ((k == 'F' && t_.search_text[0] != '\0') || input_find_string() == 0)
            return search(false);
        return -1;
    case 'p':
        if (res_ > 0)
            reader_show_profile(cur_.author, static_cast<int>(cur_.origin_host));
        else
            reader_show_profile(rec_.author, rec_.origin_host);
        return -1;
    case 'P': {
        std::array<char, 80> name{};
        if (term_gets(message_text(msg_user_request), name) != 0 || name[0] == '\0')
            return -1;
        const int serial = input_user(name.data(), message_text(msg_user_request).data());
        if (serial > 0)
            reader_show_profile(serial, 0);
        return -1;
    }
    case 'm':
        reader_send_mail();
        return -1;
    case 'r': {
        const std::optional<INDEX> to = reply_record();
        // The pointer refers to the record inside to, which lives until the call is over. An
        // unknown author is passed as null.
        reader_reply_mail(b_, to ? &*to : nullptr);
        return -1;
    }
    case 's': {
        std::array<char, 80> name{};
        if (get_filename(name, nullptr, 1, 1) == 0 && name[0] != '\0') {
            if (res_ > 0)
                mn_show_res(b_, rec_, cur_, name.data());
            else
                mn_show_note(b_, rec_, name.data());
        }
        show_ = false;
        return -1;
    }
    case 'S': case 'U':
        if (!is_guest()) {
            // S takes the note off the skip list and U puts it on; guests get neither the change
            // nor a message.
            if (k == 'S')
                seen_note_del(b_->serial, note_);
            else
                seen_note_add(b_->serial, note_);
            put_msg(k == 'S' ? msg_readnote : msg_unreadnote);
        }
        show_ = false;
        return -1;
    case 'I': ignore_author(); show_ = false; return -1;
    case 'N': {
        std::array<char, 512> names{};
        if (term_gets(message_text(msg_otherboard), names) != 0 || names[0] == '\0')
            return -1;
        const std::string text(field_view(names));
        if (text.find_first_of("*?") != std::string::npos) {
            put_msg(msg_cd_nosuch);
            show_ = false;
            return -1;
        }
        field_set(t_.cmdline, text);
        cmd_open(t_.cmdline.data());
        return -1;
    }
    case '!': cmd_answer(""); return -1;
    case '#':
        t_.more_on = t_.more_on != 0 ? 0 : 1;
        term_printf(message_text(msg_morechanged), t_.more_on != 0 ? "on" : "off");
        show_ = false;
        return -1;
    case '?':
        term_newpage(0);
        put_help(msg_mn_comhelp, sigop());
        show_ = false;
        return -1;
    case 'w': case 'W':
        // A result of 0 from the writing handlers means the item is to be shown again.
        show_ = mn_key_write(b_, rec_, res_, k == 'W') == 0;
        return -1;
    case 'E': mn_key_edit(b_, rec_, res_); return -1;
    case 'D': return mn_key_delete(b_, rec_, res_) != 0 ? MN_INDEX : -1;
    case 'Y': show_ = mn_key_undelete(b_, rec_, res_) == 0; return -1;
    case 'C': show_ = mn_key_status(b_, rec_) == 0; return -1;
    case 'e': mn_key_retitle(b_, rec_); return -1;
    default:
        break;
    }
    if (k >= '0' && k <= '9') {
        std::array<char, 512> typed{};
        // The digit already pressed is given to the line editor as the start of the input, so 2 at
        // the prompt followed by 5 makes 25.
        const char first[2] = {static_cast<char>(k), '\0'};
        if (term_getline(message_text(msg_pagenum), typed, first) == 0 && typed[0] != '\0')
            goto_number(field_view(typed), true);
        return -1;
    }
    put_msg(msg_typequit);
    show_ = false;
    return -1;
}

int NoteReader::run()
{
    // A response number of -1 asks for a search before anything is shown. search sets the position
    // and rec_ itself, so the record is read here only on the other path.
    if (res_ != -1) {
        if (!read_note() || gone())
            return MN_INDEX;
    } else {
        const int rc = search(true);
        if (rc != -1)
            return rc;
    }
    for (;;) {
        if (show_) {
            // Fast reading never stops between pages, whatever the paging switch says.
            const int rc = show(t_.read_mode >= 0 && t_.more_on != 0);
            if (rc != -1)
                return rc;
        }
        show_ = true;
        const int k = prompt_key();
        // The note may have changed or gone while the prompt waited, so the key must work on a
        // fresh record. A note no longer visible sends the caller back to the index.
        if (!read_note() || gone())
            return MN_INDEX;
        const int rc = key(k);
        if (rc != -1)
            return rc;
    }
}

} // namespace

int mn_reader(BDATA* b, int32_t& note, int32_t& res, uint32_t mark)
{
    // Must come before the reader is built, because its constructor binds a reference to the
    // current task.
    if (cur_task == nullptr || b == nullptr)
        return MN_STOP;
    NoteReader r(b, note, res, mark);
    return r.run();
}

} // namespace kavo
