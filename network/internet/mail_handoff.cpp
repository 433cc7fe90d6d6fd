// The remote mail hand-off: SMTP, UUCP jobs, and the network route.
#include "network/internet/mail_handoff.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/term/message_text.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/jis.h"
#include "core/text/mime.h"
#include "core/text/text_util.h"
#include "network/internet/inet_message.h"
#include "network/mail/mail_files.h"
#include "network/velk/host_records.h"
#include "network/mail/mail_route.h"
#include "network/mail/mail_velk.h"
#include "network/internet/pop_log.h"
#include "network/internet/smtp_client.h"
#include "platform/random.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kavo {

UucpMailServices uucp_mail_services;

namespace {

constexpr std::string_view from_prefix = "From: ";
constexpr int uucp_seq_mod = 4095;
constexpr uint32_t week_seconds = 604800;

bool printable_ascii(std::string_view s)
{
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F)
            return false;
    }
    return true;
}

// The hosts a mail passed, from the path text: its notes (">>address" of a
// mail for the Internet, ">can't forward ...") left out.
std::string received_of(std::string_view path)
{
    if (path.substr(0, from_prefix.size()) == from_prefix)
        path.remove_prefix(from_prefix.size());
    std::string hosts;
    while (!path.empty()) {
        const std::size_t bang = path.find('!');
        const std::string_view elem = path.substr(0, bang);
        const std::string_view host = elem.substr(0, elem.find('>'));
        if (!host.empty())
            hosts += (hosts.empty() ? "" : "!") + std::string(host);
        path.remove_prefix(bang == std::string_view::npos ? path.size() : bang + 1);
    }
    return header_clean(hosts);
}

// The text that leaves: a composed mail's text, or a stored mail's text
// without its attachment.
std::string_view outgoing_text(const MailBody& body, const INDEX& rec)
{
    if (body.composed && !body.internet_text.empty())
        return body.internet_text;
    std::string_view t = body.text;
    const int32_t attach = rec.kind32; // the attachment's length
    if (!body.composed && attach > 0 && static_cast<std::size_t>(attach) <= t.size())
        t.remove_suffix(static_cast<std::size_t>(attach));
    return t;
}

// The body in ISO-2022-JP with LF line ends.
std::string jis_body(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 64);
    while (!text.empty()) {
        std::string_view line = take_line(text);
        out += sjis_to_jis(line);
        out.push_back('\n');
    }
    return out;
}

// A user's POP account, else the user's ID; empty when there is no such user.
std::string user_account(int serial)
{
    USER u{};
    if (user_get(serial, &u) != 0)
        return {};
    return std::string(field_view(!field_view(u.pop_account).empty() ? u.pop_account : u.id));
}

// The POP account of the mail's author, else the author's ID.
std::string smtp_account(const INDEX& rec)
{
    USER u{};
    if (rec.author > 0 && rec.origin_host == 0 && user_get(rec.author, &u) == 0 && !field_view(u.pop_account).empty())
        return std::string(field_view(u.pop_account));
    return std::string(field_view(rec.author_id));
}

// A Message-ID (without its angle brackets) that no other mail of this host
// shares: the time, random bits, the host part when there is one, the domain.
std::string message_id(uint32_t t, std::string_view host, std::string_view domain)
{
    std::string id = str_format("%lx.%08x%08x", static_cast<unsigned long>(t), random_u32(), random_u32());
    if (!host.empty())
        id += "." + std::string(host);
    return id + "@" + std::string(domain);
}

int send_smtp(const MailBody& body, std::string_view to, INDEX& rec, int forwarder)
{
    const std::string author(field_view(rec.author_id));
    const std::string fail_text = str_format("couldn't send mail to %s from %s", to, author);
    Rfc822Fields f;
    f.received = velk_def.velk_name;
    // A forward, and a mail from the Internet passed on, leave now: the
    // Date of the mail's record is the time it was written, or the time its
    // own Date header gave (read without its zone, or none at all).
    f.time = forwarder != 0 || rec.origin_host < 0 ? now() : rec.time;
    const std::string forwarding = forwarder != 0 ? user_account(forwarder) : std::string{};
    f.from_addr = (forwarding.empty() ? smtp_account(rec) : forwarding) + "@" + pop_def.pop_domain;
    f.handle = std::string(field_view(rec.author_handle));
    f.message_id = message_id(f.time, {}, pop_def.pop_domain);
    f.to = std::string(to);
    f.subject = std::string(field_view(rec.title));
    // A system mail (a delivery report) goes out with the null sender, so
    // that it never causes a report in return.
    const std::string from = rec.author == 0         ? std::string{}
                             : !forwarding.empty() ? f.from_addr
                                                   : author + "@" + pop_def.pop_domain;
    const bool plain = mail_address_plain(to) && (from.empty() || mail_address_plain(from));
    if (!plain || smtp_send(from, to, rfc822_header(f) + "\n" + jis_body(outgoing_text(body, rec))) != 0) {
        pop_log(fail_text);
        error_notice(ERR_POP_MAIL, fail_text);
        return 3;
    }
    pop_log(str_format(" %s sent mail to %s", author, to));
    cmdlog_event(CMD_SEND_MAIL, to);
    return 0;
}

// The network name of the host a mail was written on (this host's name
// when the network does not know the host).
std::string origin_name(const INDEX& rec)
{
    const int32_t origin = rec.origin_host == 0 ? velk_def.velk_id : rec.origin_host;
    const char* name = origin > 0 ? velk_host_name(origin) : nullptr;
    return name != nullptr && *name != '\0' ? std::string(name) : velk_def.velk_name;
}

// The mail domain of a UUCP mail: with subdomains the origin host's name
// in front of uucp_domain.
std::string uucp_mail_domain(const INDEX& rec)
{
    const std::string host = origin_name(rec);
    if (uucp_def.uucp_subdomain != 0 && !host.empty())
        return host + "." + uucp_def.uucp_domain;
    return uucp_def.uucp_domain;
}

std::string hex3(int seq)
{
    return str_format("%03x", seq);
}

// Takes the next free job number under sys_mutex and stores it.
int next_job_number()
{
    MemLock mem = lock_mem(); // the data lock first: system_save takes it
    SysLock hold = lock_sys();
    BDATA& area = sysareas[SYS_UUCP];
    int seq = area.mnotes < 0 ? 0 : area.mnotes % uucp_seq_mod;
    for (int tries = 0; tries < uucp_seq_mod; ++tries) {
        seq = (seq + 1) % uucp_seq_mod;
        const std::string c = uucp_spool_path("C." + uucp_def.uucp_mserv + "C" + hex3(seq));
        if (!c.empty() && !mail_file_exists(c))
            break;
    }
    area.mnotes = static_cast<int16_t>(seq);
    system_save(&area);
    return seq;
}

bool make_dir(const std::string& dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        error_notice(ERR_MKDIR, dir);
        return false;
    }
    return true;
}

int write_uucp_job(const MailBody& body, std::string_view to, std::string_view sender, INDEX& rec)
{
    const std::string domain = uucp_mail_domain(rec);
    const std::string author(field_view(rec.author_id));
    const std::string from = sender.empty() ? author + "@" + domain : std::string(sender);
    const std::string fail_text = str_format("can't send mail to %s from %s", to, from);
    const std::string mserv_dir = uucp_def.uucp_spool + "/" + uucp_def.uucp_mserv;
    // Addresses go into the job's execute file: only plain mailboxes.
    if (!mail_address_plain(to) || !mail_address_plain(from) || !mail_address_plain(velk_def.velk_master, true) ||
        !make_dir(mserv_dir) || !make_dir(mserv_dir + "/C") || !make_dir(mserv_dir + "/D")) {
        error_notice(ERR_UUCP_MAIL, fail_text);
        return 3;
    }
    const std::string& n = uucp_def.uucp_node;
    const std::string& m = velk_def.velk_master;
    const std::string s = hex3(next_job_number());
    const std::string cmd_name = "C." + uucp_def.uucp_mserv + "C" + s;
    const std::string x_name = "D." + n + s + "e";
    const std::string d_name = "D." + n + s + "d";
    const std::string cmd = "S " + d_name + " D." + n + s + "r " + m + " - " + d_name + " 0666\n" + "S " + x_name +
                            " X." + n + s + "r " + m + " - " + x_name + " 0666\n";
    const std::string exe = "R " + from + "\nU " + m + " " + n + "\nF D." + n + s + "r\nI D." + n + s + "r\nC rmail " +
                            std::string(to) + "\n";
    std::string data;
    // A mail from the Internet that is passed on keeps its own header; every
    // other mail (written here or on a host of the network, a report) gets
    // one built from its record.
    if (rec.origin_host >= 0) {
        Rfc822Fields f;
        f.received = received_of(field_view(cur_task->mail_path));
        f.time = rec.time;
        f.from_addr = author + "@" + domain;
        f.handle = std::string(field_view(rec.author_handle));
        f.message_id = message_id(rec.time, uucp_def.uucp_subdomain != 0 ? origin_name(rec) : n, domain);
        f.to = std::string(to);
        f.subject = std::string(field_view(rec.title));
        f.mime = uucp_def.uucp_mime != 0;
        data = rfc822_header(f);
        const std::string_view text = outgoing_text(body, rec);
        if (!text.empty() && text.front() != '\n' && text.substr(0, 2) != "\r\n")
            data.push_back('\n');
    }
    data += jis_body(outgoing_text(body, rec));
    const std::string paths[3] = {uucp_spool_path(cmd_name), uucp_spool_path(x_name), uucp_spool_path(d_name)};
    const std::string bytes[3] = {cmd, exe, data};
    for (int i = 0; i < 3; ++i) {
        // A mapped name that an older job still holds is never overwritten.
        if (paths[i].empty() || mail_file_exists(paths[i]) || !mail_write_file(paths[i], bytes[i])) {
            if (!paths[i].empty())
                error_notice(ERR_CREATE_OPEN, paths[i]);
            for (int j = 0; j < i; ++j)
                mail_remove_file(paths[j]);
            error_notice(ERR_UUCP_MAIL, fail_text);
            return 3;
        }
    }
    if (sender.empty()) {
        uucp_mail_log(str_format(" %s sent mail to %s", author, to));
        cmdlog_event(CMD_SEND_MAIL, to);
    } else {
        uucp_mail_log(str_format(" %s sent mail to %s (forwarding)", sender, to));
    }
    return 0;
}

// Step 5 for a mail composed here: the weekly allowance of the session's
// user, then the frame into the next host's spool and the counters.
int queue_composed(const MailBody& body, std::string_view to, WHEADER& hdr, INDEX& rec)
{
    TASK& t = *cur_task;
    USER& u = t.user;
    rec.origin_host = velk_def.velk_id;
    const uint32_t t_now = now();
    if (t_now - u.velk_week > week_seconds) {
        u.velk_week = t_now;
        u.velk_week_bytes = 0;
    }
    const int level = std::clamp<int>(u.level, 0, static_cast<int>(velk_def.velk_limit.size()) - 1);
    const uint64_t limit = static_cast<uint64_t>(std::max(velk_def.velk_limit[static_cast<std::size_t>(level)], 0));
    if (limit != 0 && u.velk_week_bytes > limit * 1024) {
        term_printf(message_text(mail_msg("velkover")), time_format(u.velk_week + week_seconds, 1));
        return 3;
    }
    hdr.kind = 1;
    hdr.from_host = velk_def.velk_id;
    if (mail_velkqueue(body, hdr, rec) != 0)
        return 3;
    const uint32_t bytes = static_cast<uint32_t>(hdr.trail_length) + 176u + static_cast<uint32_t>(rec.text_length);
    const uint32_t week = u.velk_week;
    const uint32_t week_bytes = u.velk_week_bytes;
    MemLock hold = lock_mem();
    // The session's own record is the live copy: updated with user.dat.
    user_update(u.serial, [=](USER& r) {
        r.velk_week = week;
        r.velk_week_bytes = week_bytes + bytes;
        r.velk_bytes += bytes;
        r.velk_mails += 1; // the writer counts USER.mail_count for every mail sent
    });
    cmdlog_event(CMD_SEND_MAIL, to);
    return 0;
}

// Step 5: towards the next host of the network, a composed mail queued, a
// stored mail relayed.
int send_network(const MailBody& body, std::string_view to, std::string_view sender, INDEX& rec)
{
    const std::size_t at = to.find('@');
    WHEADER hdr{};
    hdr.to_host = at == std::string_view::npos ? 0 : velk_host_id(to.substr(at + 1));
    if (hdr.to_host == 0) {
        error_notice(ERR_VELK_MAIL, str_format("no route to '%s'", to));
        return 3;
    }
    const std::string_view user = to.substr(0, std::min(at, sizeof(hdr.to_user) - 1));
    field_set(hdr.to_user, user);
    if (body.composed)
        return queue_composed(body, to, hdr, rec);
    return mail_velkrelay(body, hdr, rec, sender) == 0 ? 0 : 3;
}

} // namespace

void uucp_mail_log(std::string_view text)
{
    if (uucp_mail_services.log != nullptr)
        uucp_mail_services.log(text);
}

std::string uucp_spool_path(std::string_view name)
{
    if (uucp_mail_services.local_name != nullptr)
        return uucp_mail_services.local_name(uucp_def.uucp_spool, name);
    const std::string type = name.size() > 2 && name[1] == '.' ? std::string(1, name[0]) + "/" : std::string{};
    return uucp_def.uucp_spool + "/" + uucp_def.uucp_mserv + "/" + type + std::string(name);
}

std::string rfc822_header(const Rfc822Fields& f)
{
    std::string comment;
    const std::string handle = header_clean(f.handle);
    if (!handle.empty() && printable_ascii(handle) && handle.find_first_of("()") == std::string::npos)
        comment = " (" + handle + ")";
    else if (!handle.empty() && f.mime)
        comment = "\n\t(" + mime_b_encode(sjis_to_jis(handle)) + ")";
    const std::string subject = header_clean(f.subject);
    std::string h;
    h += "Received: by " + header_clean(f.received) + "\n";
    h += "Date: " + rfc822_date(f.time) + "\n";
    h += "From: " + header_clean(f.from_addr) + comment + "\n";
    h += "Message-ID: <" + header_clean(f.message_id) + ">\n";
    h += "To: " + header_clean(f.to) + "\n";
    h += "Subject: " + (f.mime ? mime_encode_header(subject) : sjis_to_jis(subject)) + "\n";
    if (f.mime)
        h += "Mime-Version: 1.0\nContent-Type: text/plain; charset=iso-2022-jp\n";
    h += std::string("X-Mailer: ") + banner + "\n";
    return h;
}

bool is_uucp_gateway()
{
    return uucp_def.uucp_mail != 0 && uucp_def.uucp_site.empty() && uucp_def.uucp_subdomain != 0 &&
           uucp_mail_services.host_allowed != nullptr;
}

int mail_sendremote(const MailBody& body, std::string_view to, std::string_view sender, INDEX& rec, int forwarder)
{
    TASK& t = *cur_task;
    mail_path_append(velk_def.velk_name);
    const std::size_t at = to.find('@');
    const std::string_view domain = at == std::string_view::npos ? std::string_view{} : to.substr(at + 1);
    const bool dotted = domain.find('.') != std::string_view::npos;
    if (pop_def.pop_mail != 0 && dotted)
        return send_smtp(body, to, rec, forwarder);
    const std::string path(field_view(t.mail_path));
    if (path.find(">>") != std::string::npos && !is_uucp_gateway()) {
        const std::string why = str_format("no support uucp mail to %s from %s", to, field_view(rec.author_id));
        uucp_mail_log("!" + why);
        error_notice(ERR_UUCP_MAIL, why);
        return 7;
    }
    if (uucp_def.uucp_mail != 0 && dotted) {
        if (uucp_def.uucp_site.empty())
            return write_uucp_job(body, to, sender, rec);
        if (!mail_path_append(">>" + std::string(to)))
            return 3;
        return send_network(body, "#uucp@" + uucp_def.uucp_site, sender, rec);
    }
    return send_network(body, to, sender, rec);
}

} // namespace kavo
