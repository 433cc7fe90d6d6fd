// The mail reader and the routines that show, delete and quote mails.
#include "network/mail/mail_reader.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/editor/line_editor.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/term/text_display.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/ranges.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "messages/board/board_reader.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_frame.h"
#include "network/mail/mail_transfer.h"
#include "network/mail/mailbox.h"
#include "network/velk/host_records.h"
#include "platform/file_io.h"
#include "platform/file_times.h"

#include <algorithm>
#include <array>

namespace kavo {

// Runs the session user's mail reader and the routines it shares with other callers: showing,
// saving, deleting, restoring and quoting one mail. mail_read settles the start number and hands
// it to a Reader, whose loop alternates a display pass with one command key; keys move the
// position or call those routines on the current INDEX record. A record's text_length covers the
// text and an attachment at its tail, so the routines split the two by attach_of. Deleting and
// restoring change the record and the user's first and last mail numbers under one hold of the
// data lock.
MailReaderHooks mail_reader_hooks;

namespace {

// Size limit of a quote file, with its date line, the cut marker and the closing NUL counted in.
constexpr std::size_t ref_max = 512;
constexpr std::string_view ref_marker = "\t...\n";
constexpr std::size_t addr_max = 49;

// Bytes at the end of the stored text that belong to the attachment: a text_length of 100 with 30
// attached leaves 70 of readable text. kind32 counts as a length only while kind8 is 1.
int32_t attach_of(const INDEX& rec)
{
    return rec.kind8 == 1 ? rec.kind32 : 0; // attached, attach_length
}

// For a file mail the title field holds two strings with NULs between them: "a.txt", NULs, "hello"
// gives "a.txt hello". The loop steps over the whole run of NULs; when they reach the end of the
// field there is no comment to add.
std::string subject_of(const INDEX& rec)
{
    std::string s(field_view(rec.title));
    if (rec.kind_u8 != 0) { // a file mail: name and comment
        std::size_t i = s.size();
        while (i < sizeof(rec.title) && rec.title[i] == '\0')
            ++i;
        if (i < sizeof(rec.title))
            s += " " + std::string(field_view(rec.title + i, sizeof(rec.title) - i));
    }
    return s;
}

// The first line of text when it is "From: ...": the rest up to '!' or 49
// bytes, line ends trimmed.
std::string from_line_address(std::string_view text)
{
    if (text.substr(0, 6) != "From: ")
        return {};
    std::string_view rest = text.substr(6);
    // A find that fails gives npos, so rest.size() wins the minimum. "From: a@b!c" gives "a@b".
    rest = rest.substr(0, std::min({rest.find('\n'), rest.find('!'), rest.size()}));
    std::string out(rest.substr(0, sjis_fit(rest, addr_max)));
    chop_crlf(out);
    return out;
}

// The size in the header is that of the text without the attachment. The text is passed in because
// the sender of a mail from outside is read from its first line.
std::string header_text(const INDEX& rec, std::string_view text)
{
    return str_format(message_text(mail_msg("mail_header")), static_cast<int>(rec.number), mail_last(),
                      subject_of(rec), time_format(rec.time, 1), rec.deleted == 1 ? " (Deleted)" : "",
                      mail_sender(rec, text), field_view(rec.author_handle),
                      static_cast<int>(rec.text_length - attach_of(rec)));
}

// Opens the session user's box at the mail's text. -1 after error 4.
int open_text(const INDEX& rec)
{
    // On success the caller owns the descriptor and must close it. A failed seek takes the same
    // path as a failed open, so the descriptor is closed here.
    const std::string path = mail_idxpath(cur_task->user.serial);
    const int fd = open_read(path);
    if (fd < 0 || !fd_seek(fd, rec.text_offset)) {
        close_fd(fd);
        error_report(ERR_READ_OPEN, path);
        return -1;
    }
    return fd;
}

// Appends, so mails saved to one name follow each other in the file. Returns 0 when all was
// written, 1 after a message.
int show_to_file(const INDEX& rec, const char* save_to, std::string_view text, int64_t textlen)
{
    std::FILE* fp = fopen_retry(save_to, "a");
    if (fp == nullptr) {
        term_printf(message_text(mail_msg("cantopen")), save_to);
        return 1;
    }
    const std::string head = header_text(rec, text);
    const bool good = fputs_checked(head, fp) == 0 && fputs_checked(text.substr(0, static_cast<std::size_t>(textlen)), fp) == 0;
    // The close writes out what is still buffered, so a full disk may show up only here. It runs
    // even after a failed write, or the file would stay open.
    const bool closed = std::fclose(fp) == 0;
    if (!good || !closed) {
        mail_put_msg("diskfull");
        return 1;
    }
    term_printf(message_text(mail_msg("saved")), static_cast<int>(head.size() + static_cast<std::size_t>(textlen)));
    return 0;
}

// Leaves the quote in the line's temporary file: date line, text, NUL. A failure does not reach
// the caller, so a reply goes on without a quote.
void write_reference(const INDEX& rec)
{
    std::string text;
    if (mail_text(rec, text) != 0)
        return;
    std::string ref = "Date: " + std::string(time_format(rec.time, 1)) + "\n";
    // Room for the text, the marker and the NUL within 512 bytes.
    const std::size_t room = ref_max - 1 - ref.size() - ref_marker.size();
    // A text that fits without the marker may use the marker's 5 bytes too. With a 24-byte date
    // line room is 482: a text of 487 bytes goes in whole, one of 488 is cut to at most 482 and
    // marked.
    if (text.size() <= room + ref_marker.size()) {
        ref += text;
    } else {
        std::string_view part = std::string_view(text).substr(0, sjis_fit(text, room));
        // The cut goes back to the last line end so that the quote stops on a whole line; a text
        // with no line end in that part leaves the marker alone.
        const std::size_t lf = part.rfind('\n');
        part = lf == std::string_view::npos ? std::string_view{} : part.substr(0, lf + 1);
        ref += std::string(part) + std::string(ref_marker);
    }
    ref.push_back('\0');
    const std::string_view path = field_view(cur_task->tmpfile);
    if (!mail_write_file(path, ref))
        error_report(ERR_WRITE, path);
}

// The attachment of a file mail to the caller, through the line's
// attachment file.
int download(const INDEX& rec)
{
    if (mail_transfer_hooks.send_file == nullptr) {
        msg_typeoff();
        return 1;
    }
    std::string all;
    const int32_t attach = attach_of(rec);
    // The text read may be shorter than the record says; without the size check the subtraction
    // below would wrap around.
    if (mail_text(rec, all, true) != 0 || attach <= 0 || all.size() < static_cast<std::size_t>(attach))
        return 1;
    const std::string_view path = field_view(cur_task->tmpfile);
    if (!mail_write_file(path, std::string_view(all).substr(all.size() - static_cast<std::size_t>(attach)))) {
        error_report_rm(ERR_WRITE, path);
        return 1;
    }
    set_file_times(std::string(path), rec.time2); // the attached file's own time
    // The hook gets a copy, so the caller's record stays as it is.
    INDEX file = rec;
    return mail_transfer_hooks.send_file(path, 255, file, nullptr);
}

} // namespace

// Reads from the session user's box and returns 0 on success. The attachment is left out by
// shortening text_length in a copy of the record, which works because it lies at the end.
int mail_text(const INDEX& rec, std::string& text, bool with_attach)
{
    INDEX r = rec;
    if (!with_attach)
        r.text_length -= attach_of(rec);
    // A record whose attachment is longer than its text_length would give a negative length; it is
    // read as an empty text.
    if (r.text_length < 0)
        r.text_length = 0;
    return index_file_read_text(mail_idxpath(cur_task->user.serial), mail_layout, r, text);
}

// A negative origin_host marks a mail whose sender stands in its "From: " line; for the others the
// address is made from the record and text is not looked at.
std::string mail_sender(const INDEX& rec, std::string_view text)
{
    if (rec.origin_host < 0)
        return from_line_address(text);
    return velk_address(field_view(rec.author_id), rec.origin_host);
}

// Returns 0 when shown or saved, 1 on a failure or when the output was broken off. With save_to
// the mail goes to that file and full is not used. On a web line a full of -1 leaves the header
// out.
int mail_show(const INDEX& rec, const char* save_to, int full)
{
    TASK& t = *cur_task;
    const int64_t textlen = std::max<int64_t>(0, static_cast<int64_t>(rec.text_length) - attach_of(rec));
    std::string text;
    // Read even when the display below takes the text from the file itself: the header needs it
    // for the sender.
    if (mail_text(rec, text) != 0)
        return 1;
    if (save_to != nullptr)
        return show_to_file(rec, save_to, text, textlen);
    const int fd = open_text(rec);
    if (fd < 0)
        return 1;
    int r = 0;
    if (t.kind == LINE_WWW) {
        if (full >= 0) {
            // Lives for the header alone; the block ends before show_mail_text puts out the text.
            HtmlEscapedOutput esc;
            term_puts(header_text(rec, text));
        }
        show_mail_text(fd, nullptr, textlen, full == 1, full == -1);
        close_fd(fd);
        return 0;
    }
    term_newpage(0);
    // A header that was broken off skips the text, and either break also skips the download
    // question.
    if (term_puts(header_text(rec, text)) != 0 || show_mail_text(fd, nullptr, textlen, full == 1, false) != 0)
        r = 1;
    close_fd(fd);
    if (r == 0 && rec.kind_u8 != 0) {
        term_printf("'%s' %ldbytes\n", field_view(rec.title), attach_of(rec));
        if (ask_yes("download (y/n) ") == 1)
            return download(rec);
    }
    return r;
}

void mail_end()
{
    term_printf("\nMail / End of %d\n", mail_last());
}

// Marks the record as deleted and leaves its text in the box, which is what lets mail_undelete
// bring it back. The first and last numbers are then moved so that they again name mails that are
// present.
void mail_delete(int32_t n, INDEX& rec)
{
    if (ask_yes(message_text(mail_msg("askdelete"))) != 1)
        return;
    if (rec.deleted == 1) {
        mail_put_msg("deleted");
        return;
    }
    TASK& t = *cur_task;
    const int serial = t.user.serial;
    MemLock hold = lock_mem();
    rec.deleted = 1;
    if (mail_putindex(serial, rec) != 0)
        return;
    user_update(serial, [&](USER& u) {
        // A record that cannot be read counts as absent, so the searches pass over it.
        auto present = [&](int32_t k) {
            INDEX r;
            return mail_getindex(serial, k, r) == 0 && r.deleted != 1;
        };
        // Goes down to the next mail still there: with 3 and 4 already deleted, deleting 5 makes 2
        // the last. None left gives 0.
        if (n == u.mail_last) {
            int32_t k = n - 1;
            while (k >= 1 && !present(k))
                --k;
            u.mail_last = std::max<int32_t>(k, 0);
        }
        // Goes up in the same way, below mail_next. Deleting 5 as the sole mail with mail_next 6
        // leaves first 6 and last 0, which is how an empty box looks.
        if (n == u.mail_first) {
            int32_t k = n + 1;
            while (k <= mail_slots && k < u.mail_next && !present(k))
                ++k;
            if (k > mail_slots || k >= u.mail_next)
                u.mail_last = 0;
            u.mail_first = k;
        }
    });
    mail_put_msg("delete");
}

// Widens the first and last numbers to take n in again: from first 6 and last 0, restoring 5 makes
// both 5.
void mail_undelete(int32_t n, INDEX& rec)
{
    if (rec.deleted != 1) {
        mail_put_msg("exists");
        return;
    }
    const int serial = cur_task->user.serial;
    MemLock hold = lock_mem();
    rec.deleted = 0;
    if (mail_putindex(serial, rec) != 0)
        return;
    user_update(serial, [n](USER& u) {
        if (n < u.mail_first)
            u.mail_first = n;
        if (n > u.mail_last)
            u.mail_last = n;
    });
    mail_put_msg("repair");
}

// Shows the attachment of a mail that is not a file mail, up to its first NUL. Returns 1 when
// there is none or it cannot be read.
int mail_showref(const INDEX& rec)
{
    const int32_t attach = attach_of(rec);
    if (attach <= 0 || rec.kind_u8 != 0)
        return 1;
    std::string all;
    if (mail_text(rec, all, true) != 0 || all.size() < static_cast<std::size_t>(attach))
        return 1;
    std::string ref = all.substr(all.size() - static_cast<std::size_t>(attach));
    ref = ref.substr(0, ref.find('\0'));
    cur_task->page_count = 1;
    mail_put_msg("ref_header");
    term_puts(ref);
    mail_put_msg("ref_footer");
    cur_task->page_count = 0;
    return 0;
}

// Puts the reply address in out and returns 0, or 1 when the mail has none. With quote the mail's
// text is also left in the temporary file.
int mail_replyaddr(const INDEX& rec, bool quote, std::string& out)
{
    out.clear();
    if (rec.author == 0)
        return 1;
    if (rec.origin_host < 0) {
        std::string text;
        if (mail_text(rec, text) != 0)
            return 1;
        // The From address is the fallback; a Return-Path or Reply-To line further down may
        // replace it.
        out = from_line_address(text);
        if (out.empty())
            return 1;
        std::string_view rest = text;
        // With no line end, npos + 1 wraps to 0 and nothing is removed; the loop then passes over
        // the From line, as it matches neither name.
        rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));
        while (!rest.empty()) {
            std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            // An empty line ends the mail's header, so a "Reply-To:" in the body is not taken.
            if (line.empty() || line == "\r")
                break;
            if (line.substr(0, 12) != "Return-Path:" && line.substr(0, 9) != "Reply-To:")
                continue;
            const std::size_t lt = line.find('<');
            // A line without '<' is passed over and the search goes on; the first one with '<'
            // ends it, even if its address is not usable.
            if (lt == std::string_view::npos)
                continue;
            const std::size_t gt = line.find('>', lt);
            if (gt != std::string_view::npos) {
                // Only the first blank-free word of the address is used.
                std::string_view a = line.substr(lt + 1, gt - lt - 1);
                a = a.substr(0, std::min(a.find(' '), a.size()));
                if (!a.empty() && a.size() < 50)
                    out = std::string(a);
            }
            break;
        }
    } else {
        out = velk_address(field_view(rec.author_id), rec.origin_host);
    }
    // Removed even when no quote is wanted, so that one from an earlier reply is not left for this
    // one.
    mail_remove_file(field_view(cur_task->tmpfile));
    if (quote) {
        cur_task->mail_path[0] = '\0';
        write_reference(rec);
    }
    return 0;
}

namespace {

// The reader's state between keys.
class Reader {
public:
    explicit Reader(int32_t start) : cur_(start) {}
    int run();

private:
    bool show_pass();
    bool key(char k, char* arg, const char* line);
    bool current(INDEX& rec);
    void step_back();
    void reply();

    // Number of the mail at hand; one past the last number at the end.
    int32_t cur_;
    // The position last shown. While it equals cur_ the pass shows nothing again; -1 forces a new
    // display.
    int32_t shown_ = -1;
    // Set by show_pass when cur_ is past the last mail; keys that need a mail at cur_ check it.
    bool at_end_ = false;
};

// At the end cur_ names no mail, so the last one is taken: a reply from the end prompt answers it.
bool Reader::current(INDEX& rec)
{
    return mail_getindex(cur_task->user.serial, at_end_ ? mail_last() : cur_, rec) == 0;
}

// Brings the screen in line with cur_ before the prompt. False ends the reader: the record could
// not be read.
bool Reader::show_pass()
{
    TASK& t = *cur_task;
    while (true) {
        at_end_ = false;
        if (cur_ > mail_last()) {
            // Pulls a position far past the end back to one past it (9 with last 5 becomes 6), so
            // that one step back reaches the last mail. The end line is put out once per arrival.
            cur_ = mail_last() + 1;
            if (shown_ != cur_)
                mail_end();
            shown_ = cur_;
            at_end_ = true;
            return true;
        }
        if (cur_ == shown_)
            return true;
        cur_ = std::max(cur_, mail_first());
        INDEX rec;
        if (mail_getindex(t.user.serial, cur_, rec) != 0)
            return false;
        // Deleted mails are passed over, except for the sysop, who may restore them.
        if (rec.deleted == 1 && !access_is_sysop()) {
            ++cur_;
            continue;
        }
        t.page_count = 1;
        mail_show(rec, nullptr, 0);
        t.page_count = 0;
        shown_ = cur_;
        if (t.user.mail_read < cur_) {
            const int32_t n = cur_;
            const int serial = t.user.serial;
            mem_combined([serial, n] {
                // The maximum is taken against the record as it stands at the update, so the read
                // mark does not go back.
                return user_update(serial, [n](USER& u) { u.mail_read = std::max(int32_t{u.mail_read}, n); });
            });
        }
        return true;
    }
}

void Reader::step_back()
{
    INDEX rec;
    // From the end with last 5, cur_ is 6 and this gives 5. The loop then passes over deleted
    // mails, down to the first number at the lowest.
    int32_t n = std::min(cur_, mail_last() + 1) - 1;
    while (n > mail_first()) {
        if (mail_getindex(cur_task->user.serial, n, rec) != 0 || rec.deleted != 1 || access_is_sysop())
            break;
        --n;
    }
    cur_ = std::max(n, mail_first());
    // Needed at the first mail, where cur_ does not move and the pass would otherwise show
    // nothing.
    shown_ = -1;
}

void Reader::reply()
{
    INDEX rec;
    if (mail_last() < 1 || !current(rec))
        return;
    if (mail_reader_hooks.reply == nullptr || mail_reader_hooks.reply(rec, true) != 0)
        return;
    // From the end the position stays and the end line comes again; elsewhere mailmode decides
    // whether the reader goes on to the next mail.
    if (at_end_)
        shown_ = -1;
    else if (sys_def.mailmode != 0)
        ++cur_;
}

// Carries out one command; false leaves the reader. Most moves just set cur_ and shown_ and leave
// the display to the next show_pass.
bool Reader::key(char k, char* arg, const char* line)
{
    TASK& t = *cur_task;
    INDEX rec;
    switch (k) {
    case '\r': case ' ': case '+': case 'n': case 0x1F:
        if (at_end_)
            return false;
        ++cur_;
        break;
    case '\b': case 0x7F: case '-': case 'b': case 0x1E:
        step_back();
        break;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        const long n = str_to_num(line);
        if (n >= 1) {
            // Limited while still a long, so that a huge number is not cut by the cast: 99 with
            // last 5 gives 5. A number below the first mail is raised by show_pass.
            cur_ = static_cast<int32_t>(std::min<long>(n, mail_last()));
            shown_ = -1;
        }
        break;
    }
    case '=': cur_ = mail_first(); shown_ = -1; break;
    case '*': cur_ = mail_last(); shown_ = -1; break;
    case '.': shown_ = -1; break;
    case 'x':
        // Shows the mail again directly, without touching the position or the read mark.
        if (!at_end_ && current(rec))
            mail_show(rec, nullptr, 0);
        break;
    case 't':
        if (current(rec))
            mail_show(rec, nullptr, 1);
        break;
    case 'd':
        // At the end current() would give the last mail while cur_ is one past it, and mail_delete
        // would get a number that does not match its record.
        if (!at_end_ && current(rec))
            mail_delete(cur_, rec);
        break;
    case 'u':
        if (access_is_sysop() && !at_end_ && current(rec))
            mail_undelete(cur_, rec);
        break;
    case 'r': reply(); break;
    case 'm': case 'w':
        if (ask_yes("Send mail (y/n) ") == 1 && mail_reader_hooks.send != nullptr &&
            mail_reader_hooks.send(nullptr, nullptr) == 0) {
            if (at_end_)
                shown_ = -1;
            else
                ++cur_;
        }
        break;
    case 's': {
        std::array<char, 80> name{};
        if (!at_end_ && current(rec) && get_filename(name, arg, 1, 0) == 0)
            mail_show(rec, name.data(), 1);
        break;
    }
    case 'p':
        if (!at_end_ && current(rec)) {
            if (board_reader_hooks.prof_show != nullptr)
                board_reader_hooks.prof_show(rec.author, rec.origin_host);
            else
                msg_typeoff();
        }
        break;
    case 'v':
        if (!at_end_ && current(rec) && mail_showref(rec) != 0)
            mail_put_msg("mail_refno");
        break;
    case 'l': {
        // Without a range the list runs from the current mail to the last; at the end it starts at
        // the last one.
        int32_t from = std::min(cur_, mail_last()), to = mail_last();
        if (parse_range(arg ? arg : "", from, to, mail_first(), mail_last(), t.user.mail_read) == 0)
            mail_list(from, to);
        break;
    }
    case '?': case 'h': put_help(mail_msg("mail_comhelp"), access_is_sysop()); break;
    case 'q': case 'z': return false;
    // Marks everything up to the last mail as read and leaves; a mark already higher stays.
    case '!': case 'k': {
        MemLock hold = lock_mem();
        const int32_t last = mail_last();
        user_update(t.user.serial, [last](USER& u) { u.mail_read = std::max(int32_t{u.mail_read}, last); });
        return false;
    }
    default:
        if (t.user.help_mode != 0)
            put_help(mail_msg("mail_comhelp"), access_is_sysop());
        else
            mail_put_msg("typequit");
        break;
    }
    return true;
}

int Reader::run()
{
    while (true) {
        if (!show_pass())
            return 0;
        std::array<char, 512> line{};
        const std::string_view prompt = message_text(mail_msg(at_end_ ? "mailpromptend" : "mailprompt"));
        // No line was read: back to the pass, which shows nothing again as shown_ still equals
        // cur_.
        if (term_gets(prompt, line) != 0)
            continue;
        std::string folded = str_fold(std::string_view(line.data()));
        std::array<char, 512> buf{};
        field_set(buf, folded);
        std::array<char, 81> word{};
        char* arg = get_command(buf.data(), word);
        char k = word[0];
        // When no command word was found, the first character of the rest is the key.
        if (k == '\0' && arg != nullptr && *arg != '\0') {
            k = *arg;
        }
        // An empty line acts as Enter and goes on to the next mail, or leaves at the end.
        if (k == '\0')
            k = '\r';
        if (!key(k, arg, buf.data()))
            return 0;
    }
}

} // namespace

int mail_read(BDATA*, const char* args)
{
    TASK& t = *cur_task;
    // The box is brought up to date first: the read mark must be the one
    // that describes it.
    if (mail_exists() == 0)
        return 0;
    // Without an argument reading starts after the read mark: mark 7 starts at 8.
    long start = args != nullptr && *args != '\0' ? str_to_num(args) : t.user.mail_read + 1;
    if (start < 0)
        return 0;
    t.mail_dirty = 1;
    // The mark may not lie past the highest number given out: with mail_next 6 a mark of 9 becomes
    // 5. Otherwise mails to come would count as read.
    if (t.user.mail_read > t.user.mail_next - 1) {
        MemLock hold = lock_mem();
        user_update(t.user.serial, [](USER& u) { u.mail_read = std::min(int32_t{u.mail_read}, int32_t{u.mail_next} - 1); });
    }
    // With nothing new the reader opens at the end prompt. The limit also keeps the cast below in
    // range.
    if (start > mail_last())
        start = mail_last() + 1;
    Reader r(static_cast<int32_t>(start));
    return r.run();
}

} // namespace kavo
