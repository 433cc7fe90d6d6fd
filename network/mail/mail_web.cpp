// The mail pages of the web view.
#include "network/mail/mail_web.h"

#include "areas/session/general_commands.h"
#include "areas/users/user_file.h"
#include "areas/web/www_tags.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/files/locks.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/text_util.h"
#include "core/web/form_fields.h"
#include "core/web/http_server.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_reader.h"
#include "network/mail/mail_writer.h"
#include "network/mail/mailbox.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <vector>

namespace kavo {

namespace {

// Both limits are one less than the arrays post_page reads the fields into (512 and 64), which
// leaves room for the closing NUL.
constexpr int address_max = 511;
constexpr int subject_max = 63;

// State for answering one tag, built afresh by mail_www on each call. rec holds mail n only while
// valid is true; n is 0 when the argument had no usable number, and conn may be null.
struct Page {
    WWWCONN* conn = nullptr;
    BDATA* area = nullptr;
    std::string mode;
    int32_t n = 0;
    bool valid = false;
    INDEX rec;
};

void link(const Page& p, std::string_view verb, int32_t n)
{
    // The number goes last, where mail_www looks for it: "read,r" with 12 becomes "read,r,12",
    // from which mode r and mail 12 are taken when the link is followed.
    www_link(p.conn, p.area, str_format("%s,%d", verb, n));
}

// Mail n when it is not deleted: through the page's reads of the box (read
// once for the page), or a read of its own without a connection.
bool undeleted(const Page& p, int32_t n, INDEX& rec)
{
    // Checked before the read, so a number from a link that lies outside the box never reaches the
    // index.
    if (n < mail_first() || n > mail_last())
        return false;
    const int serial = cur_task->user.serial;
    const int rc =
        p.conn != nullptr ? mail_getindex(serial, n, rec, p.conn->index_reads) : mail_getindex(serial, n, rec);
    return rc == 0 && rec.deleted != 1;
}

int32_t neighbour(const Page& p, int step)
{
    INDEX rec;
    // Deleted mails are stepped over: with mails 1 to 5, 3 deleted and 4 shown, a step of -1 gives
    // 2. When nothing is left in that direction the page's own number comes back, so the link
    // points at the same mail.
    for (int32_t k = p.n + step; k >= mail_first() && k <= mail_last(); k += step)
        if (undeleted(p, k, rec))
            return k;
    return p.n;
}

int read_page(Page& p, std::string_view tag)
{
    if (tag == "?ISINDEX")
        return 0;
    // Tested before the tag is looked at, so without a valid mail even a tag unknown here ends
    // with 1 and does not go on to www_bbs_command.
    if (!p.valid)
        return 1;
    if (tag == "MESSAGE") {
        mail_show(p.rec, nullptr, p.mode == "rh" ? 1 : 0);
        MemLock hold = lock_mem();
        const int32_t n = p.n;
        // The mark only rises: with mail_read at 10, opening mail 7 leaves it at 10. index_page
        // flags mails above this mark, so lowering it would make read ones look new again.
        user_update(cur_task->user.serial, [n](USER& u) { u.mail_read = std::max(int32_t{u.mail_read}, n); });
        cur_task->mail_dirty = 1;
    } else if (tag == "A_INDEX") {
        www_link(p.conn, p.area, "read,i,$");
    } else if (tag == "A_PREVIOUS") {
        link(p, "read,r", neighbour(p, -1));
    } else if (tag == "A_NEXT") {
        link(p, "read,r", neighbour(p, 1));
    } else if (tag == "A_WRITE") {
        link(p, "write,w", p.n);
    } else if (tag == "A_REPLY") {
        link(p, "write,f", p.n);
    } else if (tag == "A_SHOWHEADER") {
        link(p, "read,rh", p.n);
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

void input_field(std::string_view name, int size, int max, std::string_view value)
{
    term_rawputs(str_format("<INPUT TYPE=\"TEXT\" NAME=\"%s\" SIZE=\"%d\" MAXLENGTH=\"%d\" VALUE=\"", name, size, max));
    {
        // Escaping covers the value alone; the block ends it before the closing quote and bracket,
        // which must go out as markup.
        HtmlEscapedOutput esc;
        term_puts(value);
    }
    term_rawputs("\">");
}

void signature()
{
    if (cur_task->user.autosignature == 0)
        return;
    std::string text;
    if (!mail_read_file(signature_path(), text))
        return;
    // The signature lands inside the form's TEXTAREA, where a raw tag in it could end the field
    // early.
    HtmlEscapedOutput esc;
    term_puts(text);
}

int write_page(Page& p, std::string_view tag)
{
    const USER& u = cur_task->user;
    if (tag == "?ISINDEX")
        return p.valid ? 0 : 1;
    if (tag == "FORM_WRITE") {
        www_form(p.conn, p.area, str_format("post,p,%d", p.n));
    } else if (tag == "F_ADDRESS") {
        std::string addr;
        // The mode is not looked at, so a "w" page for a valid mail also gets that mail's reply
        // address; only the subject and the quoted text depend on "f". The tmpfile matters because
        // send_all attaches whatever it holds when the form is posted.
        if (!p.valid || mail_replyaddr(p.rec, true, addr) != 0) {
            addr.clear();
            mail_remove_file(field_view(cur_task->tmpfile)); // a new mail carries no reference
        }
        input_field("address", std::min<int>(int32_t{u.width}, address_max), address_max, addr);
    } else if (tag == "F_SUBJECT") {
        // Starts zeroed, so a page that is not a reply shows an empty subject field.
        std::array<char, 64> re{};
        if (p.mode == "f" && p.valid)
            re_subject(re, field_view(p.rec.title), true);
        input_field("subject", std::min<int>(int32_t{u.width}, subject_max), subject_max, field_view(re));
    } else if (tag == "MESSAGE") {
        term_rawputs(str_format("<TEXTAREA NAME=\"text\" ROWS=%d COLS=%d>", static_cast<int>(u.lines),
                                static_cast<int>(u.width)));
        // The replied mail comes first and the signature after it, both inside the TEXTAREA, so
        // the writer can edit them together.
        if (p.mode == "f" && p.valid)
            mail_show(p.rec, nullptr, -1);
        signature();
        term_rawputs("</TEXTAREA>");
    } else if (tag == "A_INDEX") {
        www_link(p.conn, p.area, "read,i,$");
    } else if (tag == "A_RETURN") {
        link(p, "read,r", p.n);
    } else {
        return WWW_UNKNOWN;
    }
    return 0;
}

// The text field of the posted form; false when it is missing.
bool form_text(const Page& p, std::string& text)
{
    std::ifstream in(p.conn->bodyfile, std::ios::binary);
    if (!in)
        return false;
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    // Line length and line count are kept at 2 or more, even when the configuration holds 0 or 1.
    const int size = std::max(sys_def.edit_size, 2);
    if (!form_field_lines(body, "text", static_cast<std::size_t>(size), std::max(sys_def.edit_lines, 2),
                          sys_def.checkcode != 0, lines))
        return false;
    text = "\n"; // a mail text starts with an empty line
    for (const std::string& l : lines)
        text += l;
    return true;
}

int post_page(Page& p, std::string_view tag)
{
    if (tag == "?ISINDEX")
        return p.valid ? 0 : 1;
    // The link tags are answered before anything is read from the form; sending hangs on the
    // MESSAGE tag alone, and each MESSAGE tag on the page sends once.
    if (tag == "A_INDEX") {
        www_link(p.conn, p.area, "read,i,$");
        return 0;
    }
    if (tag == "A_RETURN") {
        link(p, "read,r", p.n);
        return 0;
    }
    if (tag != "MESSAGE")
        return WWW_UNKNOWN;
    std::array<char, 512> addr{};
    std::array<char, 64> subject{};
    std::string text;
    // The null test also covers form_text below, which uses p.conn without a check of its own.
    if (p.conn == nullptr || www_getparam(p.conn->bodyfile, "address", addr.data(), static_cast<int>(addr.size())) != 0)
        return 1;
    // The result is ignored because a mail may go without a subject, while a missing address or
    // text ends the page with 1.
    www_getparam(p.conn->bodyfile, "subject", subject.data(), static_cast<int>(subject.size()));
    if (!form_text(p, text))
        return 1;
    // form_text puts a newline in front, so the text is never empty; the search for a character
    // other than blanks is what finds a form with nothing written.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        www_put_msg("editor_nomsg");
        return 0;
    }
    // A refusal (an unknown address, a full box) has printed its message:
    // the caller's page says why, and nothing failed in the page itself.
    // What the send prints names users by their handles: escaped.
    HtmlEscapedOutput esc;
    mail_write_text(addr.data(), subject.data(), text);
    return 0;
}

int index_page(Page& p, std::string_view tag)
{
    if (tag == "?ISINDEX")
        return 1;
    if (tag == "A_WRITE") {
        www_link(p.conn, p.area, "write,w,$");
        return 0;
    }
    if (tag != "MESSAGE")
        return WWW_UNKNOWN;
    const USER& u = cur_task->user;
    // A first number below 1 ends the loop at once and the list stays empty.
    for (int32_t n = mail_first(); n >= 1 && n <= mail_last(); ++n) {
        INDEX rec;
        if (!undeleted(p, n, rec))
            continue;
        link(p, "read,r", n);
        {
            HtmlEscapedOutput esc;
            // With mail_read at 10, mail 11 is listed as new and mail 10 is not.
            mail_listline(rec, n > u.mail_read);
        }
        // Closes the anchor that link opened, after the block has ended the escaping; inside it
        // the tag would show up as text.
        term_rawputs("</A>");
    }
    return 0;
}

} // namespace

int mail_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg)
{
    if (tag == nullptr || cur_task == nullptr)
        return WWW_UNKNOWN;
    if (arg == nullptr)
        return www_bbs_command(conn, area, tag, arg);
    std::string_view a = www_verb(arg);
    Page p;
    p.conn = conn;
    p.area = area;
    const std::size_t comma = a.find(',');
    // Without a comma the whole argument is the mode and the number is empty: "r,12" gives mode r
    // and mail 12, "w" gives mode w and n 0.
    p.mode = std::string(a.substr(0, comma));
    const std::string_view num = comma == std::string_view::npos ? std::string_view{} : a.substr(comma + 1);
    const long n = str_to_num(num);
    // Zero and negative numbers both become 0, which undeleted is never asked about, so valid
    // stays false.
    p.n = n > 0 ? static_cast<int32_t>(n) : 0;
    p.valid = p.n > 0 && undeleted(p, p.n, p.rec);
    const std::string_view t(tag);
    int r = WWW_UNKNOWN;
    if (p.mode == "r" || p.mode == "rh")
        r = read_page(p, t);
    else if (p.mode == "w" || p.mode == "f")
        r = write_page(p, t);
    else if (p.mode == "p")
        r = post_page(p, t);
    else if (p.mode == "i")
        r = index_page(p, t);
    // Tags the page doesn't know, and modes that match no page, go to the general handler with the
    // argument as it came in.
    return r != WWW_UNKNOWN ? r : www_bbs_command(conn, area, tag, arg);
}

} // namespace kavo
