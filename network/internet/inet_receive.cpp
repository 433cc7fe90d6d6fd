// Received Internet mail: decoding, dispatch to local users, and reports.
#include "network/internet/inet_receive.h"

#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "network/internet/inet_message.h"
#include "network/internet/mail_handoff.h"
#include "network/internet/pop_log.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_route.h"
#include "network/mail/mailbox.h"
#include "network/velk/host_records.h"
#include "network/velk/velk_log.h"

namespace kavo {

namespace {

// Takes a received Internet mail from its raw text to a mailbox, to another host or to a report
// about its failure. mail_receive_text decodes it, fills the records and settles the address, then
// hands it to relay_to_network or to mail_dispatch, which delivers it and calls mail_report when a
// result has to be told to the sender. A negative origin_host marks Internet mail throughout and
// selects the logs and the handling of temporary failures. cur_task->mail_path is shared state: it
// must be set before the dispatch, because relay_to_internet reads its target there and
// mail_report clears it.
constexpr std::string_view special_names[] = {"?", "!", "#", "%", "postmaster"};

bool from_internet(const INDEX& rec)
{
    return rec.origin_host < 0;
}

// A line about Internet mail: the UUCP log with UUCP mail, else the POP log.
void inet_log(std::string_view text)
{
    // UUCP goes first when both kinds of mail are on; with neither, the line is not logged.
    if (uucp_def.uucp_mail != 0)
        uucp_mail_log(text);
    else if (pop_def.pop_mail != 0)
        pop_log(text);
}

int inet_notice_code()
{
    return uucp_def.uucp_mail != 0 ? ERR_UUCP_MAIL : ERR_POP_MAIL;
}

// The text without its leading '!'.
std::string_view bare(std::string_view s)
{
    // Log lines carry the '!' in front, while notices and report texts go out without it.
    return !s.empty() && s.front() == '!' ? s.substr(1) : s;
}

// A user named exactly by ID or handle (outside mail never reaches a user
// whose handle merely contains the name). 0 none; -1 several.
int exact_user(std::string_view name)
{
    if (const int s = user_find_id(name); s != 0)
        return s;
    const int s = user_find_handle(name);
    // user_find_handle may return a user whose handle merely contains the name, so the handle
    // found is compared again, both sides folded.
    if (s != 0 && str_fold(user_handle_of(s)) == str_fold(name))
        return s;
    return 0;
}

std::string reason_line(int result, std::string_view to_user, int serial)
{
    const std::string who = serial != 0 ? str_format("%s (%s)", user_id_of(serial), user_handle_of(serial)) : "";
    // Result 1 is the value mail_dispatch sets itself when no user was found. Each text starts
    // with '!', which mail_report strips for the notice and the report.
    switch (result) {
    case 1: return str_format("!no such user '%s'", to_user);
    case DISPATCH_NOT_UNIQUE: return str_format("!not unique username '%s'", to_user);
    case MAIL_NO_RIGHT:
    case MAIL_SPOOL_FAIL:
    case MAIL_FILE_FAIL: return "!" + who + " couldn't receive mail";
    case DISPATCH_CONFIRMED: return "!delivered to " + who;
    case DISPATCH_NO_UUCP: return str_format("!%s didn't support your uucp mail", velk_def.velk_name);
    case DISPATCH_NO_ADDRESS:
        return str_format("!couldn't find destination address from your mail at %s", velk_def.velk_name);
    default: return str_format("!unknown error %d", result);
    }
}

// Whether a report may go to this address at all.
bool may_report_to(std::string_view addr)
{
    // A mail without an envelope sender is usually itself a report, and answering it could start a
    // loop of reports. The mailer-daemon names below are refused for the same reason.
    if (addr.empty() || addr == "<>")
        return false;
    const std::string local = str_fold(addr.substr(0, addr.find('@')));
    return local != "mailer-daemon" && local != "mailer_daemon";
}

// The failed mail's header as the reader shows it, for the report.
std::string failed_header(const INDEX& rec, std::string_view sender)
{
    const int32_t attach = rec.kind8 == 1 ? rec.kind32 : 0; // attached, attach_length
    // The length shown leaves out the attachment: a text_length of 5000 with 4200 attached bytes
    // is shown as 800.
    return str_format(message_text(mail_msg("mail_header")), 0, 0, field_view(rec.title), time_format(rec.time, 1),
                      "", sender, field_view(rec.author_handle), static_cast<int>(rec.text_length - attach));
}

std::string own_domain()
{
    return uucp_def.uucp_mail != 0 ? uucp_def.uucp_domain : pop_def.pop_domain;
}

} // namespace

void mail_report(const MailBody& failed, const INDEX& rec, std::string_view reason, std::string_view sender,
                 std::string_view bounce_to)
{
    const std::string log_line = std::string(reason) + "\n from " + std::string(sender);
    const bool internet = from_internet(rec);
    if (internet) {
        inet_log(log_line);
        error_notice(inet_notice_code(), bare(log_line));
        const std::string own = own_domain();
        // The domain may stand anywhere in the address, so hosts below it match too. An empty
        // domain would be found in every address, hence the test before it.
        if (!own.empty() && str_fold(bounce_to).find(str_fold(own)) != std::string::npos) {
            const std::string no = "!above mail is from our domain... not send error mail";
            inet_log(no);
            error_notice(inet_notice_code(), bare(no));
            return;
        }
    } else {
        velk_log(log_line);
        error_notice(ERR_VELK_MAIL, bare(log_line));
    }
    if (!may_report_to(bounce_to)) {
        inet_log(str_format("!no report: no envelope sender for mail from %s", sender));
        return;
    }
    MailBody report;
    report.composed = false;
    report.announce = false;
    report.text = "\n" + std::string(bare(reason)) + "\n";
    // A report on Internet mail holds just the reason; one on network mail also carries the header
    // and text of the failed mail.
    if (!internet)
        report.text += failed_header(rec, sender) + failed.text;
    INDEX r{};
    field_set(r.author_id, velk_def.velk_master);
    const int master = user_find_id(velk_def.velk_master);
    if (master != 0)
        field_set(r.author_handle, user_handle_of(master));
    r.origin_host = velk_def.velk_id;
    r.time = now();
    field_set(r.title, "report mail");
    // Author 0 marks a report. mail_dispatch does not answer a failed network mail with this mark,
    // so reports do not breed further reports.
    r.author = 0;
    r.text_length = static_cast<int32_t>(report.text.size()); // a relay sends this much
    // Still holds the path of the failed mail, which must not go along with the report.
    cur_task->mail_path[0] = '\0';
    if (bounce_to.find('@') != std::string_view::npos) {
        mail_sendremote(report, bounce_to, {}, r);
        return;
    }
    const int to = exact_user(bounce_to);
    WHEADER h{};
    // Delivered with mail_put and not through mail_dispatch, so a failure ends in a notice and not
    // in another report.
    if (to == 0 || mail_put(report, to, r, h, {}) != 0)
        error_notice(ERR_VELK_MAIL, str_format("can't delivery error mail to %s from %s", bounce_to, sender));
}

namespace {

// "#uucp": the Internet address after ">>" in the path text.
int relay_to_internet(const MailBody& body, const WHEADER& hdr, INDEX& rec, std::string_view sender)
{
    const std::string path(field_view(cur_task->mail_path));
    const std::size_t mark = path.find(">>");
    if (mark == std::string::npos) {
        const std::string why =
            str_format("!internet mail without destination address from %s", field_view(rec.author_id));
        uucp_mail_log(why);
        error_notice(ERR_VELK_MAIL, bare(why));
        return DISPATCH_NO_ADDRESS;
    }
    // Only hosts in the gateway's host list may send mail out through it.
    if (uucp_mail_services.host_allowed == nullptr || !uucp_mail_services.host_allowed(rec.origin_host)) {
        const std::string why = str_format("!gateway refused for host %d (from %s, queued by host %d)",
                                           rec.origin_host, sender, hdr.from_host);
        uucp_mail_log(why);
        error_notice(ERR_VELK_MAIL, bare(why));
        return DISPATCH_NO_UUCP;
    }
    std::string addr = path.substr(mark + 2);
    // The address ends at the first '!' or line end and has at most 49 bytes: `x>>joe@site!more`
    // gives `joe@site`. When none of these is found, npos is the larger value and the limit
    // applies.
    addr = addr.substr(0, std::min(addr.find_first_of("!\r\n"), inet_addr_max));
    return mail_sendremote(body, addr, sender, rec);
}

// A bang path "a!b!user" as "user@b". False when the parts are too long.
bool bang_to_at(std::string& to)
{
    const std::size_t last = to.rfind('!');
    if (last == std::string::npos)
        return false;
    const std::string user = to.substr(last + 1);
    // With the '!' in first place, last - 1 would wrap around and search the whole string, so this
    // case is handled apart; the empty host then makes the function fail.
    const std::size_t prev = last == 0 ? std::string::npos : to.rfind('!', last - 1);
    // In `a!b!user` last is 3 and prev is 1, so the host is the one byte at 2, `b`. With a single
    // '!' the host starts at 0.
    const std::string host = to.substr(prev == std::string::npos ? 0 : prev + 1, last - (prev == std::string::npos ? 0 : prev + 1));
    // At most 39 bytes of host, 9 of user and the '@' make 49, which is inet_addr_max. On failure
    // the caller's string is unchanged.
    if (host.empty() || user.empty() || host.size() >= 40 || user.size() >= 10)
        return false;
    to = user + "@" + host;
    return true;
}

bool is_local_domain(std::string_view d)
{
    // Without the test for an empty velk_name, the second comparison would accept the domain with
    // a bare dot in front.
    return equal_nocase(d, uucp_def.uucp_domain) ||
           (!velk_def.velk_name.empty() && equal_nocase(d, velk_def.velk_name + "." + uucp_def.uucp_domain));
}

// Results that mean "try again later": the message stays where it is.
bool temporary(int result)
{
    return result == MAIL_SPOOL_FAIL || result == MAIL_FILE_FAIL;
}

// Received UUCP mail for a user at a network host under the own domain
// ("user@host.domain") goes on to that host when this host is the network's
// gateway; anything else is refused.
int relay_to_network(const MailBody& body, std::string_view to, std::string_view sender, INDEX& rec)
{
    const std::size_t at = to.find('@');
    const std::string_view user_at_host = to.substr(0, to.find('.', at));
    const std::string_view label = user_at_host.substr(at + 1);
    if (label.size() > 17 || velk_host_id(label) == 0 || !is_uucp_gateway()) {
        const std::string why = str_format("!no support uucp mail to %s", to);
        uucp_mail_log(why);
        error_notice(ERR_UUCP_MAIL, bare(why));
        return RECEIVE_REFUSED;
    }
    rec.text_length = static_cast<int32_t>(body.text.size()); // a relay sends this much
    // A mail the network does not take stays whole with the UUCP job.
    return mail_sendremote(body, user_at_host, sender, rec) == 0 ? RECEIVE_DONE : RECEIVE_REFUSED;
}

} // namespace

int mail_dispatch(const MailBody& body, WHEADER& hdr, INDEX& rec, std::string_view sender,
                  std::string_view bounce_to)
{
    std::string name(field_view(hdr.to_user));
    // Names that stand for the operator are replaced by velk_master, and the logs and reports
    // below show that name.
    for (std::string_view s : special_names)
        if (name == s)
            name = velk_def.velk_master;
    int result = 0;
    int serial = 0;
    std::string delivered_to;
    if (name == "#uucp") {
        result = relay_to_internet(body, hdr, rec, sender);
    } else {
        serial = exact_user(name);
        result = serial == 0 ? 1 : mail_put(body, serial, rec, hdr, sender);
        // Turned into a temporary result, so that Internet mail is kept for another try and not
        // reported as failed.
        if (result == -1)
            result = MAIL_FILE_FAIL;
        // Kind 2 turns a success into a result other than 0, so the mail passes the return below
        // and mail_report sends the confirmation.
        if (result == 0 && hdr.kind == 2)
            result = DISPATCH_CONFIRMED;
    }
    if (result == 0 || result == DISPATCH_CONFIRMED) {
        const std::string line = str_format(" delivery mail to %s from %s", name, sender);
        if (from_internet(rec))
            inet_log(line);
        if (result == 0)
            return 0;
    }
    if (rec.author == 0 && !from_internet(rec)) {
        error_notice(ERR_VELK_MAIL, str_format("can't delivery error mail to %s from %s", name, sender));
        return result;
    }
    // Has to come before mail_report: the message will be tried again, and the sender would
    // otherwise get a report for every attempt.
    if (from_internet(rec) && temporary(result)) {
        const std::string why = str_format("!mail to %s from %s kept for a later delivery", name, sender);
        inet_log(why);
        error_notice(inet_notice_code(), bare(why));
        return result;
    }
    mail_report(body, rec, reason_line(result, name, serial), sender, bounce_to);
    return result;
}

int mail_receive(std::string& to, std::string_view path)
{
    std::string raw;
    if (!mail_read_file(path, raw)) {
        // A file that cannot be read is left for a later try and not counted as refused.
        error_notice(ERR_READ_OPEN, path);
        return RECEIVE_LATER;
    }
    return mail_receive_text(to, raw);
}

bool mail_received_before(int serial, std::string_view message)
{
    // Decoded without the UUCP envelope, which matches what mail_receive_text stores when UUCP
    // mail is off: the decoded text with no Received line in front.
    return mail_holds_text(serial, inet_decode(message, false).text);
}

int mail_receive_text(std::string& to, std::string_view message)
{
    const bool uucp = uucp_def.uucp_mail != 0;
    InetDecoded m = inet_decode(message, uucp);
    MailBody body;
    body.composed = false;
    body.announce = false;
    if (uucp)
        body.text = "Received: by " + uucp_def.uucp_domain + " " + rfc822_date(now()) + "\r\n";
    body.text += m.text;
    m.text.clear();
    INDEX rec{};
    // Any value but 0 would do for mail_dispatch, which takes author 0 as the mark of a report.
    rec.author = 1;
    rec.origin_host = -1;
    field_set(rec.author_id, std::string_view(m.from_addr).substr(0, 9));
    field_set(rec.author_handle, m.from_name);
    field_set(rec.title, m.subject);
    rec.time = m.time;
    rec.attach_time() = m.time;
    TASK& t = *cur_task;
    t.mail_path[0] = '\0';
    if (!m.from_addr.empty())
        field_set(t.mail_path, "From: " + m.from_addr);
    WHEADER hdr{};
    hdr.to_host = hdr.from_host = velk_def.velk_id;
    if (uucp) {
        // bang_to_at rewrites the caller's string, so from here on to has the form user@host. A
        // path it cannot convert is refused.
        if (to.find('@') == std::string::npos && !bang_to_at(to)) {
            const std::string why = str_format("!illegal address '%s'", to);
            uucp_mail_log(why);
            error_notice(ERR_UUCP_MAIL, bare(why));
            return RECEIVE_REFUSED;
        }
        const std::string domain = to.substr(to.find('@') + 1);
        // Mail for another domain leaves here without passing mail_dispatch, so the sender gets no
        // report from this function; the result tells the caller what became of it.
        if (!is_local_domain(domain))
            return relay_to_network(body, to, m.from_addr, rec);
        field_set(hdr.to_user, std::string_view(to).substr(0, to.find('@')));
    } else {
        field_set(hdr.to_user, to);
    }
    std::string bounce = m.envelope;
    // A bang path that cannot be converted is cleared, which makes mail_report send nothing. A
    // plain name without '@' or '!' stays and is looked up as a local user there.
    if (bounce.find('@') == std::string::npos && bounce.find('!') != std::string::npos && !bang_to_at(bounce))
        bounce.clear();
    const int r = mail_dispatch(body, hdr, rec, m.from_addr, bounce);
    // Lasting failures count as done too, since mail_dispatch has already dealt with them; just
    // temporary ones ask the caller to keep the message.
    return temporary(r) ? RECEIVE_LATER : RECEIVE_DONE;
}

} // namespace kavo
