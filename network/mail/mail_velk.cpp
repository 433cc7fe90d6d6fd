// The network spool writer of the mail hand-off and relay.
#include "network/mail/mail_velk.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/files/error.h"
#include "core/files/locks.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "network/velk/host_records.h"
#include "network/mail/mail_route.h"
#include "network/velk/velk_log.h"
#include "network/velk/velk_route.h"
#include "platform/fd_write.h"
#include "platform/file_io.h"

#include <algorithm>

namespace kavo {

namespace {

std::string host_name_of(int32_t id)
{
    // A host without a name is shown by its number, so a log line can still tell which hop was
    // meant.
    const char* n = velk_host_name(id);
    return n != nullptr ? std::string(n) : str_format("%ld", static_cast<long>(id));
}

// Appends one frame to the spool of the next host for hdr.to_host. True
// with next_hop set; false leaves the spool as it was.
bool append_frame(WHEADER& hdr, const INDEX& rec, std::string_view text, int mode, int32_t& next_hop)
{
    // The head carries the record, so callers must have settled rec.text_length and the attachment
    // fields before this call; later changes to rec don't reach the frame.
    const std::string head = mail_frame_encode_coded(hdr, field_view(cur_task->mail_path), rec);
    if (head.empty())
        return false;
    // Held until return, so that no other writer holding this lock can append between the size
    // read below and a cut back to it.
    MemLock hold = lock_mem();
    int peer_level = 0;
    FileHandle spool(velk_open_spool(hdr.to_host, mode, next_hop, peer_level));
    if (!spool.ok())
        return false;
    // The size before the append is the only way back. With 5000 bytes in the spool and a write
    // failing halfway through the text, the cut to 5000 drops the whole head and the partial text
    // together.
    const int64_t old_end = fd_file_size(spool.get());
    if (old_end < 0)
        return false;
    if (fd_write_all(spool.get(), head) && fd_write_all(spool.get(), text))
        return true;
    // Only a failed write is reported here; an encoding, open or size failure returns false
    // silently and leaves the message to the caller.
    error_report(ERR_WRITE, "mail spool to " + host_name_of(next_hop));
    fd_truncate(spool.get(), old_end);
    return false;
}

} // namespace

int mail_velkqueue(const MailBody& body, WHEADER& hdr, INDEX& rec)
{
    if (body.text.empty())
        return 1;
    std::string text = body.text;
    // Cleared first, so a mail that goes without its attachment doesn't carry values left in the
    // caller's record.
    rec.attached() = 0;
    rec.attach_length() = 0;
    if (field_view(hdr.to_user) != "#uucp" && !body.attach.empty()) {
        // The attachment follows the text with no separator, and attach_length alone marks the
        // split: 1200 bytes of text and 300 attached give text_length 1500 and attach_length 300.
        text += body.attach;
        rec.attached() = 1;
        rec.attach_length() = static_cast<int32_t>(body.attach.size());
        rec.attach_time() = body.attach_time;
    }
    rec.text_length = static_cast<int32_t>(text.size());
    int32_t next_hop = 0;
    if (!append_frame(hdr, rec, text, ROUTE_USER, next_hop))
        return 1;
    velk_log(str_format("#%s %ldbytes to %s (relayed to %s)", field_view(rec.author_id),
                        static_cast<long>(hdr.trail_length + hdr.data_length + wheader_size),
                        velk_address(field_view(hdr.to_user), hdr.to_host), host_name_of(next_hop)));
    return 0;
}

int mail_velkrelay(const MailBody& body, WHEADER& hdr, INDEX& rec, std::string_view sender)
{
    const std::string from =
        sender.empty() ? std::string(velk_address(field_view(rec.author_id), rec.origin_host)) : std::string(sender);
    const std::string dest(velk_address(field_view(hdr.to_user), hdr.to_host));
    // Must be worked out before forwarded is cleared below. With velk_id 5, a mail from host 9
    // goes by ROUTE_RELAY, but by ROUTE_USER once a forward has redirected it.
    const bool relayed = rec.forwarded() == 0 && rec.origin_host > 0 && rec.origin_host != velk_def.velk_id;
    rec.forwarded() = 0;
    std::string_view text = body.text;
    // A negative text_length counts as 0, since the cast would otherwise turn it into a huge size.
    // A 1000 byte body with text_length 800 sends 800.
    if (text.size() > static_cast<std::size_t>(std::max<int32_t>(rec.text_length, 0)))
        text = text.substr(0, static_cast<std::size_t>(std::max<int32_t>(rec.text_length, 0)));
    // When the body is shorter than the record says, the length drops to match, so the record in
    // the frame agrees with the bytes behind it.
    rec.text_length = static_cast<int32_t>(text.size());
    int32_t next_hop = 0;
    if (!append_frame(hdr, rec, text, relayed ? ROUTE_RELAY : ROUTE_USER, next_hop)) {
        const std::string why = str_format("can't relay mail (from %s to %s)", from, dest);
        velk_log("!" + why);
        error_notice(ERR_VELK_MAIL, why);
        return 1;
    }
    const std::string line = str_format("#%ldbytes relay to %s (from %s to %s)",
                                        static_cast<long>(hdr.trail_length + hdr.data_length + wheader_size),
                                        host_name_of(next_hop), from, dest);
    velk_log(line);
    // A negative origin_host also gets the line in the UUCP log, provided the wiring has set that
    // hook.
    if (rec.origin_host < 0 && remote_mail.uucp_log != nullptr)
        remote_mail.uucp_log(line);
    return 0;
}

} // namespace kavo
