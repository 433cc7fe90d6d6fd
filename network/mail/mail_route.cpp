// Address words, local delivery with forward chains, and the overflow spool.
#include "network/mail/mail_route.h"

#include "areas/tree/area_tree.h"
#include "areas/users/group_file.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/crc32.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "network/velk/host_records.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_frame.h"
#include "network/mail/mail_journal.h"
#include "network/mail/mail_lock.h"
#include "network/mail/mailbox.h"
#include "network/velk/velk_route.h"

#include <algorithm>

namespace kavo {

namespace {

constexpr std::string_view from_prefix = "From: ";
constexpr int max_hops = 1000;

bool equal_nocase(std::string_view a, std::string_view b)
{
    return str_fold(a) == str_fold(b);
}

AccessSubject subject_of(const USER& u)
{
    return AccessSubject{u.level, u.level, u.groups};
}

void add_local(MailRecipients& out, int serial)
{
    if (serial != 0 && out.local.size() < mail_max_local &&
        std::find(out.local.begin(), out.local.end(), serial) == out.local.end())
        out.local.push_back(serial);
}

void say_host(std::string_view key, std::string_view host)
{
    term_printf(message_text(mail_msg(key)), host);
}

// An Internet address leaves through the gate area (UUCP or POP): the caller
// needs write right there, and the session user's ID goes into the envelope,
// so it must be printable ASCII. 1 refused, 2 a remote address.
int internet_word(int gate, const AccessSubject& who)
{
    if (!area_can_write(&sysareas[gate], who)) {
        mail_put_msg("denied");
        return 1;
    }
    if (gate == SYS_UUCP && !uucp_def.uucp_site.empty()) {
        const int32_t site = velk_host_id(uucp_def.uucp_site);
        if (site == 0 || velk_route(site, ROUTE_USER) == 0) {
            say_host("velk_cantsend", uucp_def.uucp_site);
            return 1;
        }
    }
    if (!str_is_ascii(field_view(cur_task->user.id))) {
        mail_put_msg("uucp_badid");
        return 1;
    }
    return 2;
}

// A domain with a "." while UUCP mail is on: the own domain is this host (or
// the site host that takes its mail), a host name under the own domain is
// that network host, anything else is Internet mail. -1: the word now holds
// a network address (or none, when cut to the bare ID) to go on with.
int uucp_domain_word(std::string& word, std::size_t at, const AccessSubject& who)
{
    const std::string_view domain = std::string_view(word).substr(at + 1);
    if (equal_nocase(domain, uucp_def.uucp_domain)) {
        if (uucp_def.uucp_site.empty())
            word.resize(at);
        else
            word = word.substr(0, at + 1) + uucp_def.uucp_site;
        return -1;
    }
    const std::size_t dot = domain.find('.');
    if (equal_nocase(domain.substr(dot + 1), uucp_def.uucp_domain)) {
        word.resize(at + 1 + dot);
        return -1;
    }
    return internet_word(SYS_UUCP, who);
}

// A word with '@': 0 local again (word cut), 1 refused, 2 a remote address.
int at_word(std::string& word, const AccessSubject& who)
{
    const std::size_t at = word.find('@');
    if (at == 0) {
        mail_put_msg("user_nosuch");
        return 1;
    }
    if (word.find('.', at) != std::string::npos) {
        if (uucp_def.uucp_mail != 0) {
            const int r = uucp_domain_word(word, at, who);
            if (r >= 0)
                return r;
        } else if (pop_def.pop_mail != 0) {
            if (!equal_nocase(std::string_view(word).substr(at + 1), pop_def.pop_domain))
                return internet_word(SYS_POP, who);
            word.resize(at);
        }
    }
    if (word.size() == at)
        return 0;
    const std::string host = word.substr(at + 1);
    if (!velk_def.velk_name.empty() && equal_nocase(host, velk_def.velk_name)) {
        word.resize(at);
        return 0;
    }
    const int32_t id = velk_host_id(host);
    if (id == 0) {
        say_host("velk_nosuch", host);
        return 1;
    }
    if (id == velk_def.velk_id) {
        word.resize(at);
        return 0;
    }
    if (velk_route(id, ROUTE_USER) == 0) {
        say_host("velk_cantsend", host);
        return 1;
    }
    if (!area_can_write(&sysareas[SYS_VELK], who)) {
        mail_put_msg("denied");
        return 1;
    }
    return 2;
}

// A word naming a group: 0 added, 1 refused, 2 not a group.
int group_word(std::string_view word, MailRecipients& out, const AccessSubject& who)
{
    if (!area_can_write(&sysareas[SYS_GROUP], who))
        return 2;
    const int n = group_find(word);
    if (n == 0)
        return 2;
    USERGROUP g{};
    if (group_get(n, &g) != 0)
        return 1;
    term_printf("%-10s%s\n", field_view(g.name), field_view(g.comment));
    if (g.flag != 0 && !access_is_sysop(who)) {
        mail_put_msg("user_nosuch");
        return 1;
    }
    for (int i = 0; i < group_member_max && g.members[i] != 0; ++i)
        add_local(out, g.members[i]);
    return 0;
}

// A word naming one user: the ID, the handle, then the handle search. A word
// that several users match is asked again, or refused in quiet mode. 0
// added; 1 refused.
int user_word(const std::string& word, MailRecipients& out, bool quiet)
{
    int serial = 0;
    if (user_resolve(word.c_str(), &serial) != 0) {
        mail_put_msg("user_nosuch");
        return 1;
    }
    if (serial == 0) {
        if (quiet) {
            mail_put_msg("user_nounique");
            return 1;
        }
        // The candidates are listed already: only the question remains.
        serial = input_user(nullptr, message_text(mail_msg("user_request")).data());
        if (serial == 0)
            return 1;
    }
    add_local(out, serial);
    return 0;
}

bool may_receive(const USER& u)
{
    return u.level != 0 && area_can_read(&mail_area(), subject_of(u));
}

std::string path_text()
{
    return std::string(field_view(cur_task->mail_path));
}

void path_note(std::string_view note)
{
    mail_path_append(note); // a note that no longer fits is left out
}

void notify(int serial)
{
    SysLock sys = lock_sys(); // another line's record is read under sys_mutex
    for (int i = 0; i < ntasks; ++i) {
        TASK* t = tasks[static_cast<std::size_t>(i)];
        if (t != nullptr && t->in_use && t->user.serial == serial && t->login_serial == serial) {
            t->newmail_pending = 1;
            return;
        }
    }
}

// The stored text: the path line, the text, the attachment.
std::string stored_text(const MailBody& body, INDEX& rec, std::string_view path)
{
    std::string out;
    if (!path.empty()) {
        out.append(path);
        out.push_back('\n');
    }
    out.append(body.text);
    if (body.composed) {
        rec.attached() = 0;
        rec.attach_length() = 0;
        if (!body.attach.empty()) {
            out.append(body.attach);
            rec.attached() = 1;
            rec.attach_length() = static_cast<int32_t>(body.attach.size());
            rec.attach_time() = body.attach_time;
        }
    }
    return out;
}

// The next free number of a box: USER.mail_next, moved past records a
// delivery wrote before its counters could follow (a crash, a failed write).
// Read through `in`, a staged append into the box, when there is one.
int32_t next_free(int serial, int32_t next, const StagedAppend* in = nullptr)
{
    if (next < 1 || next > mail_slots)
        return next;
    int slot = 0;
    if (in != nullptr) {
        slot = in->first_free(next - 1);
    } else {
        const std::string path = mail_idxpath(serial);
        if (!mail_file_exists(path))
            return next;
        slot = index_file_first_free(path, next - 1);
    }
    return slot < 0 ? next : std::min(slot, mail_slots) + 1;
}

void number_as(INDEX& rec, int32_t n)
{
    rec.number = n;
    rec.mail_no() = static_cast<int16_t>(n);
    rec.deleted = 0;
}

// Under the data lock: the counters after mail n went into the box, and the
// writer's count too when the box is the writer's own (one store).
int count_in(int serial, int32_t n, bool own_mail = false)
{
    const int r = user_update(serial, [n, own_mail](USER& u) {
        u.mail_last = n;
        u.mail_next = n + 1;
        if (own_mail)
            ++u.mail_count;
    });
    if (r == 0)
        notify(serial);
    return r;
}

// Under the data lock: the mail into the box at the next number.
int deliver_box(int serial, int32_t next, std::string_view stored, INDEX& rec)
{
    const std::string path = mail_idxpath(serial);
    if (!mail_file_exists(path) && mail_initbox(serial) != 0)
        return MAIL_FILE_FAIL;
    number_as(rec, next);
    {
        MemLock hold = lock_mem(); // taken before the box lock, as everywhere
        BoxLock box = lock_box(serial);
        if (index_file_append(path, mail_layout, rec, next - 1, stored) != 0)
            return MAIL_FILE_FAIL;
    }
    return count_in(serial, next) != 0 ? MAIL_FILE_FAIL : 0;
}

// One more mail sent by the body's writer (when it counts one).
void count_sent(const MailBody& body)
{
    if (body.count_sender != 0)
        user_update(body.count_sender, [](USER& u) { ++u.mail_count; });
}

// Under the data lock: a raw frame appended to the user's spool.
int deliver_spool(const MailBody& body, const USER& u, INDEX& rec, WHEADER hdr, std::string_view sender)
{
    std::string text;
    if (!sender.empty())
        text = str_format("From: %s\r\n", sender);
    text += stored_text(body, rec, {});
    if (body.composed) {
        hdr = WHEADER{};
        hdr.kind = 1;
        hdr.to_host = hdr.from_host = velk_def.velk_id;
        field_set(hdr.to_user, field_view(u.id));
    }
    rec.text_length = static_cast<int32_t>(text.size());
    hdr.data_length = static_cast<int32_t>(index_record_size + text.size());
    const std::string spl = mail_splpath(u.serial);
    std::string old;
    if (mail_file_exists(spl) && !mail_read_file(spl, old)) {
        error_report(ERR_READ_OPEN, spl);
        return MAIL_FILE_FAIL;
    }
    if (!mail_write_file(spl, old + mail_frame_encode(hdr, path_text(), rec, text))) {
        error_report(ERR_WRITE, spl);
        return MAIL_SPOOL_FAIL;
    }
    notify(u.serial);
    return 0;
}

// The recipient's state (settled under the data lock; a look without it
// may be stale by the time it is used). 0 with the next free number
// (above mail_slots when the box is full); 1 no such user; MAIL_NO_RIGHT.
int box_state(int serial, USER& u, int32_t& next, const StagedAppend* in = nullptr)
{
    mail_fit_recover(serial);
    if (mail_user_get(serial, u) != 0)
        return 1;
    if (!may_receive(u))
        return MAIL_NO_RIGHT;
    next = next_free(serial, std::max<int32_t>(int32_t{u.mail_next}, 1), in);
    return 0;
}

// One delivery into a box in stages (StagedAppend): the text goes onto the
// end of the box under the box's own lock; the record and the counters are
// written, and the delivery logged in the journal, in one critical section
// of the data lock; then the journal goes to disk, together with the other
// deliveries logged meanwhile. The data lock is taken once, so deliveries
// into different boxes do not queue behind each other. Before the second
// stage the box may be compacted, killed or filled by others: it checks
// again.
class BoxDelivery {
public:
    BoxDelivery(const MailBody& body, int serial, INDEX& rec, WHEADER& hdr, std::string_view sender)
        : body_(body), serial_(serial), rec_(rec), hdr_(hdr), sender_(sender), path_(mail_idxpath(serial)),
          stored_(stored_text(body, rec, path_text()))
    {
    }

    // 0 delivered or spooled; 1, 3, 4, 5 as mail_put.
    int run()
    {
        for (int attempt = 0; attempt < max_attempts; ++attempt) {
            int r = put_text();
            if (r == no_box)
                r = mail_initbox(serial_) != 0 ? MAIL_FILE_FAIL : again;
            else if (r == placed)
                r = committed(put_record());
            if (r == spooled)
                return 0;
            if (r != again)
                return r;
        }
        error_report(ERR_WRITE, path_ + " changed under every delivery attempt");
        return MAIL_FILE_FAIL;
    }

private:
    static constexpr int again = -2; // the box changed between the stages
    static constexpr int placed = -3; // the text is in the box
    static constexpr int no_box = -4;  // no box yet, and none can be made with the text
    static constexpr int spooled = -5; // the box filled meanwhile: the mail went to the spool
    static constexpr int max_attempts = 5;

    // Stage 1: the text at the end of the box under the box lock. The
    // recipient is looked at without the data lock (stage 2 looks again);
    // only a box that looks full takes it, to spool. placed, or the
    // delivery's result.
    int put_text()
    {
        USER u{};
        int32_t next = 0;
        if (const int r = box_state(serial_, u, next); r != 0)
            return r;
        if (next > mail_slots)
            return spool_if_full();
        if (!mail_file_exists(path_))
            return first_text();
        int r = 0;
        {
            BoxLock box = lock_box(serial_);
            r = staged_.put_text(path_, mail_layout, stored_);
        }
        if (r != 0) // a box that cannot be read goes aside, and a new one takes the mail
            return mail_journal_set_aside_cut(serial_) ? again : MAIL_FILE_FAIL;
        return placed;
    }

    // The box's first text: the box is made with the text in it. No lock:
    // the name appears whole or not at all. placed, or the delivery's
    // result.
    int first_text()
    {
        switch (staged_.create_with_text(path_, mail_layout, stored_)) {
        case 0: return placed;
        case 3: return again;  // another delivery made it meanwhile
        case 4: return no_box; // made empty the plain way, then tried again
        default: return MAIL_FILE_FAIL;
        }
    }

    // Under the data lock: the spool when the box is full indeed; again when
    // it has room after all.
    int spool_if_full()
    {
        MemLock hold = lock_mem();
        USER u{};
        int32_t next = 0;
        if (const int r = box_state(serial_, u, next); r != 0)
            return r;
        return next > mail_slots ? spool(u) : again;
    }

    // Stage 2, under the data lock: the record at the next free number and
    // the counters, on the box the text went into.
    int put_record()
    {
        // Deliveries finishing at once pass the data lock together.
        return mem_combined([this] { return put_record_locked(); });
    }

    int put_record_locked()
    {
        if (!staged_.same_file())
            return again; // compacted or killed: the text went with the old file
        USER u{};
        int32_t next = 0;
        const int r = box_state(serial_, u, next, &staged_);
        if (r != 0 || next > mail_slots) {
            withdraw();
            if (r != 0)
                return r;
            const int s = spool(u);
            return s == 0 ? spooled : s;
        }
        number_as(rec_, next);
        const bool own = body_.count_sender == serial_;
        if (put_record(next) != 0 || count_in(serial_, next, own) != 0 ||
            (ticket_ = mail_journal_log({serial_, staged_.made(), next - 1, &rec_, stored_})) < 0) {
            withdraw();
            return MAIL_FILE_FAIL;
        }
        if (!own)
            count_sent(body_);
        return 0;
    }

    // What stage 2 gave, once a delivery it logged is on disk.
    int committed(int r)
    {
        if (r != 0 || mail_journal_commit(ticket_))
            return r;
        MemLock hold = lock_mem();
        withdraw();
        return MAIL_FILE_FAIL;
    }

    // Under the data lock: the record written (the box lock keeps out a
    // text being placed meanwhile, whose open would be refused).
    int put_record(int32_t next)
    {
        BoxLock box = lock_box(serial_);
        return staged_.put_record(rec_, next - 1);
    }

    // Under the data lock: the append taken back (its end cut under the
    // box lock, so no other text is placed meanwhile).
    void withdraw()
    {
        BoxLock box = lock_box(serial_);
        staged_.withdraw();
    }

    int spool(const USER& u)
    {
        const int r = deliver_spool(body_, u, rec_, hdr_, sender_);
        if (r == 0)
            count_sent(body_);
        return r;
    }

    const MailBody& body_;
    int serial_;
    INDEX& rec_;
    WHEADER& hdr_;
    std::string_view sender_;
    std::string path_;
    std::string stored_;
    StagedAppend staged_;
    int64_t ticket_ = -1; // the journal's end after this delivery
};

// Step 2: follows the recipient's forward address. 0 with serial the final
// recipient; otherwise the result of a remote forward. failed: the remote
// address that refused the mail, which then stays with serial.
int follow_forward(const MailBody& body, int& serial, INDEX& rec, std::string_view sender, bool& forwarded,
                   std::string& failed)
{
    for (int hop = 0; hop < max_hops; ++hop) {
        USER u{};
        if (mail_user_get(serial, u) != 0)
            return 1;
        const std::string fwd(field_view(u.forward));
        if (fwd.empty())
            return 0;
        const std::string self = std::string(field_view(u.id)) + "@" + velk_def.velk_name;
        const std::string cant = "can't forward to '" + fwd + "'";
        if (mail_path_has(path_text(), self)) {
            path_note(">looped address '" + self + "'");
            return 0;
        }
        MailRecipients to;
        std::string folded = str_fold(fwd);
        std::replace_if(folded.begin(), folded.end(), [](char c) { return c == ',' || c == ';'; }, ' ');
        // The forward is followed with the recipient's own rights, asking
        // nothing and showing the sender nothing: a refusal stays in the
        // path line of the mail, which stays with this recipient.
        int refused = 0;
        {
            OutputOff off;
            refused = select_mailgroup(folded, to, true, subject_of(u));
        }
        if (refused != 0 || to.local.size() + to.remote.size() != 1) {
            path_note(">" + cant);
            return 0;
        }
        if (!mail_path_append(self)) {
            path_note(">" + cant);
            return 0;
        }
        if (!to.remote.empty()) {
            rec.forwarded() = 1;
            if (mail_send_remote(body, to.remote.front(), sender, rec, serial) == 0) {
                count_sent(body);
                forwarded = true;
                return 0;
            }
            rec.forwarded() = 0;
            path_note(">" + cant); // the mail stays with this recipient
            failed = to.remote.front();
            return 0;
        }
        serial = to.local.front();
        rec.forwarded() = 1;
    }
    path_note(">can't forward");
    return 0;
}

} // namespace

RemoteMail remote_mail;

int mail_send_remote(const MailBody& body, std::string_view to, std::string_view sender, INDEX& rec, int forwarder)
{
    return remote_mail.send != nullptr ? remote_mail.send(body, to, sender, rec, forwarder) : 3;
}

bool mail_path_has(std::string_view path, std::string_view elem)
{
    if (path.substr(0, from_prefix.size()) == from_prefix)
        path.remove_prefix(from_prefix.size());
    while (!path.empty()) {
        const std::size_t bang = path.find('!');
        if (path.substr(0, bang) == elem)
            return true;
        if (bang == std::string_view::npos)
            break;
        path.remove_prefix(bang + 1);
    }
    return false;
}

bool mail_path_append(std::string_view text)
{
    auto& buf = cur_task->mail_path;
    const std::string_view cur = field_view(buf);
    std::string next(cur);
    if (!text.empty() && text.front() == '>')
        next += text;
    else
        next += cur.empty() ? std::string(from_prefix) + std::string(text) : "!" + std::string(text);
    if (next.size() >= buf.size())
        return false;
    field_set(buf, next);
    return true;
}

int select_mailgroup(std::string_view text, MailRecipients& out, bool quiet, const AccessSubject& who)
{
    out = MailRecipients{};
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ')
            ++pos;
        std::size_t end = pos;
        while (end < text.size() && static_cast<unsigned char>(text[end]) > ' ')
            end += sjis_lead(static_cast<unsigned char>(text[end])) && end + 1 < text.size() ? 2 : 1;
        if (end == pos)
            break;
        std::string word(text.substr(pos, end - pos));
        pos = end;
        if (word.find('@') != std::string::npos) {
            const int r = at_word(word, who);
            if (r == 1)
                return 1;
            if (r == 2) {
                if (out.remote.size() >= mail_max_remote) {
                    mail_put_msg("mail_manygateway");
                    return 1;
                }
                out.remote.push_back(word);
                continue;
            }
        }
        const int g = group_word(word, out, who);
        if (g == 1)
            return 1;
        if (g == 2 && user_word(word, out, quiet) != 0)
            return 1;
    }
    return 0;
}

namespace {

// A forward to a remote address failed and the mail stayed in the box: a
// report beside it tells its owner, who expects the mail elsewhere.
void report_failed_forward(int serial, std::string_view address)
{
    MailBody report;
    report.composed = false;
    report.announce = false;
    report.text = "\ncan't forward to '" + std::string(address) + "'\n";
    INDEX r{};
    field_set(r.author_id, velk_def.velk_master);
    if (const int master = user_find_id(velk_def.velk_master); master != 0)
        field_set(r.author_handle, user_handle_of(master));
    r.origin_host = velk_def.velk_id;
    r.time = now();
    field_set(r.title, "report mail");
    r.author = 0;
    r.text_length = static_cast<int32_t>(report.text.size());
    TASK& t = *cur_task;
    const std::string path = path_text();
    t.mail_path[0] = '\0';
    WHEADER h{};
    BoxDelivery(report, serial, r, h, {}).run();
    field_set(t.mail_path, path);
}

} // namespace

int mail_put(const MailBody& body, int serial, INDEX& rec, WHEADER& hdr, std::string_view sender)
{
    if (body.composed && body.announce) {
        USER first{};
        if (mail_user_get(serial, first) != 0)
            return 1;
        const std::string who = str_format("%s (%s)", field_view(first.id), field_view(first.handle));
        if (term_printf(message_text(mail_msg("mailing")), who) != 0)
            return -1;
    }
    bool forwarded = false;
    std::string failed;
    const int f = follow_forward(body, serial, rec, sender, forwarded, failed);
    if (f != 0 || forwarded)
        return f;
    const int r = BoxDelivery(body, serial, rec, hdr, sender).run();
    if (r == 0 && !failed.empty())
        report_failed_forward(serial, failed);
    return r;
}

namespace {

// The mark of a spooled mail on its way into the box (mail%04d.mov): the
// number it takes there, and the length and CRC-32 of the spool as it was
// before. Written before the mail goes into the box, removed once the
// spool has let it go. After a kill in between, the box's record at that
// number tells whether the mail went in, and the spool's first bytes
// whether it still holds it: the move is finished or not begun, never done
// twice.
constexpr std::size_t move_mark_size = 12;

std::string move_mark_path(int serial)
{
    return mail_path(str_format("mail%04d.mov", serial));
}

void put_le32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFFu));
}

uint32_t get_le32(std::string_view in, std::size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(in[at + static_cast<std::size_t>(i)]);
    return v;
}

// The text a spooled mail takes in the box.
std::string box_text(const MailFrame& f)
{
    return f.path.empty() ? f.text : f.path + "\n" + f.text;
}

// Whether mail n of the box is the frame's mail.
bool box_holds(int serial, int32_t n, const MailFrame& f)
{
    INDEX r;
    std::string box;
    if (mail_getindex(serial, n, r) != 0 || r.deleted == 1 || !mail_read_file(mail_idxpath(serial), box))
        return false;
    const std::string text = box_text(f);
    return r.time == f.rec.time && r.author == f.rec.author && field_view(r.title) == field_view(f.rec.title) &&
           r.text_length == static_cast<int32_t>(text.size()) && r.text_offset >= 0 &&
           static_cast<std::size_t>(r.text_offset) + text.size() <= box.size() &&
           std::string_view(box).substr(static_cast<std::size_t>(r.text_offset), text.size()) == text;
}

// Replaces the spool with rest (removes it when rest is empty). False on a
// failure (reported).
bool spool_keep(const std::string& spl, std::string_view rest)
{
    if (rest.empty()) {
        mail_remove_file(spl);
        if (!mail_file_exists(spl))
            return true;
    } else if (mail_write_file(spl, rest)) {
        return true;
    }
    error_report(ERR_WRITE, spl);
    return false;
}

} // namespace

MailSpoolHooks mail_spool_hooks;

void mail_spool_settle(int serial)
{
    const std::string mark_path = move_mark_path(serial);
    if (!mail_file_exists(mark_path))
        return;
    MemLock hold = lock_mem();
    std::string mark, file;
    if (!mail_file_exists(mark_path) || !mail_read_file(mark_path, mark))
        return;
    const std::string spl = mail_splpath(serial);
    if (mark.size() != move_mark_size) {
        error_notice(ERR_FILE_DATA, mark_path + " damaged spool move mark");
    } else if (mail_file_exists(spl) && mail_read_file(spl, file)) {
        const std::size_t len = get_le32(mark, 4);
        MailFrame f;
        std::string why;
        if (len <= file.size() && crc32_update(0, std::string_view(file).substr(0, len)) == get_le32(mark, 8) &&
            mail_frame_read(file, 0, f, why) == FrameRead::ok &&
            box_holds(serial, static_cast<int32_t>(get_le32(mark, 0)), f)) {
            if (!spool_keep(spl, std::string_view(file).substr(f.end)))
                return; // the mark stays for the next try
            error_notice(ERR_FILE_DATA, str_format("%s mail %d was in the box already: taken off the spool", spl,
                                                   static_cast<int>(get_le32(mark, 0))));
        }
    }
    mail_remove_file(mark_path);
}

void mail_flushspool()
{
    TASK& t = *cur_task;
    const int serial = t.user.serial;
    const std::string spl = mail_splpath(serial);
    MemLock hold = lock_mem();
    mail_fit_recover(serial);
    mail_spool_settle(serial);
    std::string file;
    if (!mail_file_exists(spl) || !mail_read_file(spl, file))
        return;
    t.mail_dirty = 1;
    const std::string mark_path = move_mark_path(serial);
    while (!file.empty()) {
        MailFrame f;
        std::string why;
        const FrameRead r = mail_frame_read(file, 0, f, why);
        if (r == FrameRead::end)
            break;
        if (r == FrameRead::damaged) {
            // The damaged rest is kept aside for the sysop, not dropped.
            const std::string bad = mail_path(str_format("mail%04d.bad", serial));
            mail_write_file(bad, file);
            error_report(ERR_INTERNAL, str_format(" !data error '%s' (%s)", spl, why));
            spool_keep(spl, {});
            break;
        }
        USER u{};
        if (mail_user_get(serial, u) != 0)
            break;
        const int32_t next = next_free(serial, std::max<int32_t>(int32_t{u.mail_next}, 1));
        if (next > mail_slots)
            break; // still full: the rest waits for the next logout
        std::string mark;
        put_le32(mark, static_cast<uint32_t>(next));
        put_le32(mark, static_cast<uint32_t>(file.size()));
        put_le32(mark, crc32_update(0, file));
        if (!mail_write_file(mark_path, mark)) {
            error_report(ERR_WRITE, mark_path);
            break;
        }
        const std::string text = box_text(f);
        f.rec.text_length = static_cast<int32_t>(text.size());
        if (deliver_box(serial, next, text, f.rec) != 0) {
            mail_remove_file(mark_path);
            break;
        }
        if (mail_spool_hooks.moved)
            mail_spool_hooks.moved();
        // The spool keeps exactly the frames not yet in the box.
        if (!spool_keep(spl, std::string_view(file).substr(f.end)))
            break; // the mark stays: the next flush or start finishes the move
        mail_remove_file(mark_path);
        file.erase(0, f.end);
    }
    t.mail_dirty = 0;
}

} // namespace kavo
