// Queue file processing: the frame reader's dispatch of relayed and local mail.
#include "network/exchange/mail_queue.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "network/velk/host_records.h"
#include "network/internet/inet_receive.h"
#include "network/mail/mail_files.h"
#include "network/mail/mail_frame.h"
#include "network/mail/mail_route.h"
#include "network/mail/mail_velk.h"
#include "network/mail/mailbox.h"
#include "network/velk/velk_codec.h"
#include "network/velk/velk_files.h"
#include "network/velk/velk_log.h"

namespace kavo {

namespace {

constexpr std::string_view from_prefix = "From: ";
constexpr std::size_t sender_max = 49;
constexpr int rmail_files = 99;

// True when this host is already a hop of the path since the mail was last
// forwarded by a user (a forward restarts the hops at its address).
bool passed_here(std::string_view path)
{
    if (path.substr(0, from_prefix.size()) == from_prefix)
        path.remove_prefix(from_prefix.size());
    bool seen = false;
    while (!path.empty()) {
        const std::size_t bang = path.find('!');
        std::string_view hop = path.substr(0, bang);
        hop = hop.substr(0, hop.find('>'));
        if (hop.find('@') != std::string_view::npos)
            seen = false;
        else if (hop == velk_def.velk_name)
            seen = true;
        if (bang == std::string_view::npos)
            break;
        path.remove_prefix(bang + 1);
    }
    return seen;
}

// The sender address of a mail for this host.
std::string sender_of(const MailFrame& f)
{
    if (f.rec.origin_host >= 0)
        return velk_address(field_view(f.rec.author_id), f.rec.origin_host);
    if (f.header.from_host == velk_def.velk_id)
        return {};
    std::string_view p = f.path;
    if (p.substr(0, from_prefix.size()) == from_prefix)
        p.remove_prefix(from_prefix.size());
    p = p.substr(0, p.find('!'));
    return std::string(p.substr(0, sender_max));
}

bool temporary(int result)
{
    return result == MAIL_SPOOL_FAIL || result == MAIL_FILE_FAIL || result == -1;
}

// Delivers a frame here. False when it could not be delivered for now.
bool deliver_here(MailFrame& f)
{
    const std::string sender = sender_of(f);
    if (f.rec.origin_host < 0)
        f.path.clear(); // an Internet mail carries its own header lines
    field_set(cur_task->mail_path, f.path);
    MailBody body;
    body.composed = false;
    body.announce = false;
    body.text = std::move(f.text);
    return !temporary(mail_dispatch(body, f.header, f.rec, sender, sender));
}

std::string destination_of(const MailFrame& f)
{
    return std::string(velk_address(field_view(f.header.to_user), f.header.to_host));
}

// Gives a frame to the network master as dead mail, with note and its
// destination at the end of its path.
bool to_master(MailFrame& f, std::string_view note)
{
    f.path += std::string(note) + " '" + destination_of(f) + "'";
    if (f.path.size() >= mail_path_max)
        f.path.resize(mail_path_max - 1);
    f.header.to_host = velk_def.velk_id;
    field_set(f.header.to_user, "postmaster");
    f.header.kind = 1;
    if (f.rec.origin_host < 0)
        f.rec.origin_host = 0; // no reply leaves for the Internet
    return deliver_here(f);
}

// A frame that loops or claims to come from this host goes to the network
// master as dead mail instead.
bool deliver_dead(MailFrame& f)
{
    const std::string from(velk_address(field_view(f.rec.author_id), f.rec.origin_host));
    velk_log(str_format("!looped mail (from %s to %s)", from, destination_of(f)));
    return to_master(f, ">looped mail to");
}

// A frame that could not be relayed for velk_holddays: its sender gets a
// report with the mail (not for a report itself, nor for Internet mail,
// whose sender is outside the network) and the network master keeps it as
// dead mail.
bool give_up(MailFrame& f)
{
    const std::string from(velk_address(field_view(f.rec.author_id), f.rec.origin_host));
    const std::string why = str_format("!can't relay mail (from %s to %s)", from, destination_of(f));
    MailFrame dead = f;
    if (!to_master(dead, ">can't relay to"))
        return false;
    velk_log(str_format("%s: given up after %d days", why, velk_def.velk_holddays));
    if (f.rec.author != 0 && f.rec.origin_host > 0) {
        MailBody failed;
        failed.composed = false;
        failed.announce = false;
        failed.text = std::move(f.text);
        mail_report(failed, f.rec, why, from, from);
    }
    return true;
}

// Relays a frame for another host. False when it could not be relayed now.
bool relay(MailFrame& f)
{
    field_set(cur_task->mail_path, f.path);
    if (!mail_path_append(velk_def.velk_name))
        return deliver_dead(f);
    MailBody body;
    body.composed = false;
    body.announce = false;
    body.text = std::move(f.text);
    return mail_velkrelay(body, f.header, f.rec, {}) == 0;
}

bool handle(MailFrame& f)
{
    const bool here = f.header.to_host == velk_def.velk_id;
    if ((f.header.from_host == velk_def.velk_id && velk_def.velk_id != 0) || (!here && passed_here(f.path)))
        return deliver_dead(f);
    return here ? deliver_here(f) : relay(f);
}

// Whether a frame first kept at held_since has waited its time.
bool held_too_long(uint32_t held_since, uint32_t t)
{
    const uint64_t limit = static_cast<uint64_t>(std::max(velk_def.velk_holddays, 1)) * 86400;
    return held_since != 0 && held_since <= t && t - held_since >= limit;
}

// Handles one frame (raw: its bytes in the file). The frame's bytes to keep
// for a later run when it could not be handled now (stamped with the time
// it was first kept), else nothing.
std::string handle_or_keep(MailFrame& f, std::string_view raw, bool coded)
{
    const uint32_t t = now();
    uint32_t held = f.header.held_since;
    f.header.held_since = 0; // the stamp never leaves this host
    if (held > t)
        held = t;
    MailFrame copy = f;
    if (handle(f))
        return {};
    if (copy.header.to_host != velk_def.velk_id && held_too_long(held, t) && give_up(copy))
        return {};
    copy.header.held_since = held != 0 ? held : t;
    if (!coded)
        return mail_frame_encode(copy.header, copy.path, copy.rec, copy.text);
    const std::string head = mail_frame_encode_coded(copy.header, copy.path, copy.rec);
    return head.empty() ? std::string(raw) : head + copy.text;
}

void keep_damaged(std::string_view path, std::string_view rest, std::string_view why)
{
    error_report(ERR_INTERNAL, str_format(" !data error '%s'", path));
    velk_log(str_format(" !data error '%s' (%s)", path, why));
    const std::string bad = mail_path("velkmail.bad");
    std::string old;
    if (mail_file_exists(bad))
        mail_read_file(bad, old);
    mail_write_file(bad, old + std::string(rest));
}

} // namespace

void mail_processqueue(std::string_view path)
{
    std::string file;
    if (!mail_read_file(path, file)) {
        mail_remove_file(path);
        return;
    }
    const bool coded = !file.empty() && static_cast<uint8_t>(file.front()) == velk_marker;
    // The frames that stay for a later run, in the file's own coding.
    const std::string head = coded ? file.substr(0, 1) : std::string{};
    std::string kept = head;
    std::size_t pos = head.size();
    while (true) {
        MailFrame f;
        std::string why;
        const FrameRead r = mail_frame_read(file, pos, f, why, coded);
        if (r == FrameRead::end)
            break;
        if (r == FrameRead::damaged) {
            keep_damaged(path, std::string_view(file).substr(pos), why);
            pos = file.size();
            break;
        }
        kept += handle_or_keep(f, std::string_view(file).substr(f.start, f.end - f.start), coded);
        pos = f.end;
        // The file holds exactly what is not yet delivered or relayed.
        if (pos < file.size())
            mail_write_file(path, kept + file.substr(pos));
    }
    if (kept.size() > head.size())
        mail_write_file(path, kept);
    else
        mail_remove_file(path);
}

void velk_import_mail()
{
    for (int n = 1; n <= rmail_files; ++n) {
        const std::string p = velk_rmail_path(n);
        if (mail_file_exists(p))
            mail_processqueue(p);
    }
}

} // namespace kavo
