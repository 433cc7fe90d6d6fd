// Mail routing and local delivery: address words turned into local users,
// groups and remote addresses; delivery into a mailbox with the recipient's
// forward chain and its path line; the overflow spool of a full box and its
// flush at logout.
#pragma once

#include "areas/tree/access.h"
#include "core/files/index_file.h"
#include "network/mail/mail_frame.h"

#include <string>
#include <string_view>
#include <vector>

namespace kavo {

inline constexpr std::size_t mail_max_local = 1000;
inline constexpr std::size_t mail_max_remote = 9;

// Mail routine results (besides 0 done, 1 refused, -1 stopped).
enum MailResult : int {
    MAIL_NO_RIGHT = 3,    // the recipient may not receive mail
    MAIL_SPOOL_FAIL = 4,  // the box is full and writing its spool failed (the disk)
    MAIL_FILE_FAIL = 5,   // opening or writing the box or spool failed
};

struct MailRecipients {
    std::vector<int> local;          // user serials, each once
    std::vector<std::string> remote; // addresses for the remote hand-off
};

// Turns blank-separated address words (already folded) into recipients,
// with the rights of `who`. Every refusal prints its message. quiet (the
// web, a forward text): asks nothing, so a word that several users match is
// refused with user_nounique. 0; 1 after a message (nothing is to be sent).
int select_mailgroup(std::string_view text, MailRecipients& out, bool quiet, const AccessSubject& who);

// The text of a mail being delivered. composed: written on this line (text
// and attachment apart); otherwise a stored mail whose text already holds
// its attachment as the record says.
struct MailBody {
    bool composed = true;
    bool announce = true; // print message mailing for a composed mail
    std::string text;
    // A composed mail's text as it leaves for the Internet (the editor's
    // text without the stored-text '.' rule); empty: text serves.
    std::string internet_text;
    std::string attach;
    uint32_t attach_time = 0;
    // The writer whose USER.mail_count a delivery raises, in the critical
    // section that sets the recipient's counters; 0 counts nothing.
    int count_sender = 0;
};

// The way out to the Internet, which Internet mail (a folder above this one)
// provides and the network's wiring fills: the hand-off of a mail to a
// remote address (as mail_sendremote) and a line for the UUCP log. Unset, a
// remote address fails (3) and the log line is dropped.
struct RemoteMail {
    int (*send)(const MailBody& body, std::string_view to, std::string_view sender, INDEX& rec,
                int forwarder) = nullptr;
    void (*uucp_log)(std::string_view text) = nullptr;
};
extern RemoteMail remote_mail;

// Hands a mail to a remote address through remote_mail: 0 handed off; 3
// failed; 7 refused (as mail_sendremote, forwarder too).
int mail_send_remote(const MailBody& body, std::string_view to, std::string_view sender, INDEX& rec,
                     int forwarder = 0);

// Delivers to one local user, following the forward chain (TASK.mail_path
// holds the path text). 0 delivered or spooled; -1 stopped; 1 no such
// user; 3, 4, 5 as MailResult.
int mail_put(const MailBody& body, int serial, INDEX& rec, WHEADER& hdr, std::string_view sender);

// True when the path text (after "From: ", split at '!') holds elem whole.
bool mail_path_has(std::string_view path, std::string_view elem);
// Appends a hop or a note to TASK.mail_path. False when it would not fit.
bool mail_path_append(std::string_view text);

// The logout's flush of the session user's overflow spool into the box.
// Each mail moves under a mark (mail%04d.mov), so a kill halfway leaves it
// in the box or in the spool, never in both once settled.
void mail_flushspool();
// Finishes a spooled mail's move into box `serial` that a kill cut short:
// when the box holds the mail and the spool still does too, the spool lets
// it go (with a notice). Run at the start and before a box is compacted.
void mail_spool_settle(int serial);

// Test seam: `moved` runs once a spooled mail is in the box, before the
// spool lets it go (where a kill must not leave it twice).
struct MailSpoolHooks {
    void (*moved)() = nullptr;
};
extern MailSpoolHooks mail_spool_hooks;

} // namespace kavo
