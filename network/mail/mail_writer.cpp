// Writing mail: addresses, subject, text, delivery, replies and dead mail.
#include "network/mail/mail_writer.h"

#include "areas/tree/access.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/editor/line_editor.h"
#include "core/files/cmdlog.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_reader.h"
#include "network/mail/mail_route.h"
#include "network/mail/mail_transfer.h"
#include "network/mail/mailbox.h"

#include <algorithm>
#include <array>
#include <optional>

namespace kavo {

namespace {

bool on_web()
{
    return cur_task->kind == LINE_WWW;
}

// The end of a recipient's "mailing" line once the mail went: a blank line
// on a terminal after a local delivery; a web page shows no blank line, so
// it says in words that the mail went.
void say_sent(bool local)
{
    if (on_web())
        mail_put_msg("writesuccess");
    else if (local)
        term_puts("\n");
}

// Step 1: the address text. 0 with text set; 1 refused or cancelled.
int ask_addresses(const char* to, std::string& text)
{
    if (area_can_write(&mail_area())) {
        if (to != nullptr && *to != '\0') {
            text = to;
            return 0;
        }
        if (on_web()) {
            mail_put_msg("user_nosuch"); // a page cannot be asked: it is told
            return 1;
        }
        std::array<char, 512> buf{};
        if (term_gets(message_text(mail_msg("mailto")), buf) != 0 || buf[0] == '\0')
            return 1;
        text = buf.data();
        return 0;
    }
    const std::string& only = sys_def.mail_only;
    if (only.empty() || user_find_id(only) == 0) {
        mail_put_msg("denied");
        return 1;
    }
    if (!on_web() && ask_yes(str_format(message_text(mail_msg("mail_tosysop")), only)) != 1)
        return 1;
    text = only;
    return 0;
}

// The editor's text: as it is stored, and as it leaves for the Internet.
void take_editor_text(MailBody& body)
{
    copy_editor_text(body.text, 1);
    copy_editor_plain(body.internet_text);
}

// Step 4 on a terminal: text and subject in the configured order.
int ask_text(INDEX& rec, const char* subject, MailBody& body)
{
    auto ask_subject = [&] {
        std::optional<std::string_view> replied;
        if (subject != nullptr)
            replied = subject;
        return input_subject(message_text(mail_msg("subject")), std::span<char>(rec.title, sizeof(rec.title)),
                             replied, true);
    };
    mail_empty_file(field_view(cur_task->edtfile));
    if (sys_def.mail_titlefirst != 0 && ask_subject() != 0)
        return 1;
    if (editor(0, 1) == 0)
        return 1;
    if (sys_def.mail_titlefirst == 0 && ask_subject() != 0)
        return 1;
    take_editor_text(body);
    return 0;
}

// File mode: the upload dialog receives the file into the line's
// attachment file; the description is the text.
int ask_file(INDEX& rec, MailBody& body)
{
    if (mail_transfer_hooks.input_upload == nullptr) {
        msg_typeoff();
        return 1;
    }
    TASK& t = *cur_task;
    mail_remove_file(field_view(t.edtfile));
    mail_remove_file(field_view(t.tmpfile));
    if (mail_transfer_hooks.input_upload(rec, field_view(t.tmpfile)) != 0 || !mail_file_exists(field_view(t.tmpfile)))
        return 1;
    rec.filemail() = 1;
    take_editor_text(body);
    return 0;
}

// The attachment: the reference of a reply or the file of a file mail.
void take_attachment(MailBody& body, const INDEX& rec)
{
    std::string ref;
    if (mail_read_file(field_view(cur_task->tmpfile), ref) && !ref.empty()) {
        body.attach = std::move(ref);
        body.attach_time = rec.time2 != 0 ? rec.time2 : now(); // a file mail keeps its file's time
    }
}

// Steps 2 and 3: every address word checked before anything is asked or
// sent. 0 with recipients; 1 refused or none (each said).
int resolve(const std::string& addresses, MailRecipients& to)
{
    std::string folded = str_fold(addresses);
    std::replace_if(folded.begin(), folded.end(), [](char c) { return c == ',' || c == ';'; }, ' ');
    if (select_mailgroup(folded, to, on_web(), access_subject()) != 0)
        return 1;
    if (to.local.empty() && to.remote.empty()) {
        mail_put_msg("user_nosuch"); // only separators, or a group without members
        return 1;
    }
    return 0;
}

int send_all(const MailRecipients& to, INDEX& rec, MailBody& body)
{
    TASK& t = *cur_task;
    rec.time = now();
    rec.author = t.user.serial;
    field_set(rec.author_id, field_view(t.user.id));
    field_set(rec.author_handle, field_view(t.user.handle));
    take_attachment(body, rec);
    // A local delivery counts itself with the recipient's counters; the
    // remote hand-offs below are counted here.
    body.count_sender = t.user.serial;
    for (int serial : to.local) {
        INDEX copy = rec;
        if (mail_deliver_one(serial, copy, body) != 0)
            return 1;
    }
    body.count_sender = 0;
    int sent = 0;
    bool failed = false;
    for (const std::string& a : to.remote) {
        if (term_printf(message_text(mail_msg("mailing")), a) != 0)
            return 1;
        t.mail_path[0] = '\0';
        INDEX copy = rec;
        if (mail_send_remote(body, a, {}, copy) != 0) {
            mail_put_msg("failed");
            failed = true;
        } else {
            ++sent;
            say_sent(false);
        }
    }
    if (failed)
        mail_deadmail_text(body.text);
    if (sent > 0) {
        MemLock hold = lock_mem();
        user_update(t.user.serial, [sent](USER& u) { u.mail_count += static_cast<uint32_t>(sent); });
    }
    return 0;
}

} // namespace

int mail_deliver_one(int serial, INDEX& rec, const MailBody& body, bool* delivered)
{
    if (delivered != nullptr)
        *delivered = false;
    rec.origin_host = 0;
    cur_task->mail_path[0] = '\0';
    WHEADER hdr{};
    const int r = mail_put(body, serial, rec, hdr, {});
    if (r == -1)
        return 1;
    const char* id = user_id_of(serial);
    switch (r) {
    case 0:
        cmdlog_event(CMD_SEND_MAIL, id);
        if (delivered != nullptr)
            *delivered = true;
        if (body.announce)
            say_sent(true);
        break;
    case 1: mail_put_msg("user_nosuch"); break;
    case MAIL_NO_RIGHT: term_printf(message_text(mail_msg("mail_toguest")), id); break;
    // The box is full, but the mail would have waited in the spool had the
    // disk taken it: the disk is what refused it.
    case MAIL_SPOOL_FAIL: mail_put_msg("diskfull"); break;
    default: mail_put_msg("failed"); break;
    }
    return 0;
}

int mail_write(const char* to, const char* subject, int filemode)
{
    std::string addresses;
    if (ask_addresses(to, addresses) != 0)
        return 1;
    MailRecipients rcpt;
    if (resolve(addresses, rcpt) != 0)
        return 1;
    INDEX rec{};
    MailBody body;
    if (filemode != 0) {
        if (ask_file(rec, body) != 0)
            return 1;
    } else if (ask_text(rec, subject, body) != 0) {
        return 1;
    }
    return send_all(rcpt, rec, body);
}

int mail_write_text(const char* to, const char* subject, const std::string& text)
{
    std::string addresses;
    if (ask_addresses(to, addresses) != 0)
        return 1;
    MailRecipients rcpt;
    if (resolve(addresses, rcpt) != 0)
        return 1;
    INDEX rec{};
    field_set(rec.title, subject != nullptr ? subject : "");
    MailBody body;
    body.text = text;
    return send_all(rcpt, rec, body);
}

int mail_send(const char* to, const char* subject)
{
    mail_remove_file(field_view(cur_task->tmpfile));
    return mail_write(to, subject, 0);
}

int mail_send_keep(const char* to, const char* subject)
{
    return mail_write(to, subject, 0);
}

int mail_binmail(const char* to)
{
    if (mail_transfer_hooks.input_upload == nullptr) {
        msg_typeoff(); // no upload protocols on this host yet
        return 1;
    }
    mail_remove_file(field_view(cur_task->tmpfile));
    return mail_write(to, nullptr, 1);
}

int mail_reply(const INDEX& rec, bool from_mailbox)
{
    std::string addr;
    if (mail_replyaddr(rec, from_mailbox, addr) != 0) {
        mail_put_msg("user_nosuch");
        return 1;
    }
    const std::string title(field_view(rec.title));
    return mail_send_keep(addr.c_str(), title.c_str());
}

void mail_deadmail_text(const std::string& text)
{
    TASK& t = *cur_task;
    INDEX rec{};
    field_set(rec.author_id, "kavo");
    field_set(rec.author_handle, "quillmoth");
    field_set(rec.title, "edited message");
    rec.time = now();
    rec.author = 0;
    MailBody body;
    body.announce = false;
    body.text = text;
    mail_deliver_one(t.login_serial, rec, body);
}

void mail_deadmail()
{
    TASK& t = *cur_task;
    const std::string dead(msgtext_path("DEADMAIL.TXT"));
    if (mail_file_exists(field_view(t.edtfile)))
        edit_insert_file(dead, 1, 0);
    std::string text;
    copy_editor_text(text, 1);
    mail_deadmail_text(text);
}

} // namespace kavo
