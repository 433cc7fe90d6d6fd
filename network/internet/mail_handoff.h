// The remote mail hand-off: a mail for an address outside this host leaves
// by SMTP (POP mail configured), as a UUCP job in the spool of the outside
// UUCP program (this host the UUCP gateway), or towards the next network
// host. Builds the RFC 822 header in ISO-2022-JP and writes the UUCP job
// files (LF line ends). Addresses that go into an SMTP command or a job
// file must be plain mailboxes; header values lose their control bytes.
#pragma once

#include "core/files/index_file.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

struct MailBody;

// What the UUCP side of the host provides to the mail code; its set-up
// fills the slots. Unset: no UUCP log, names unmapped, no host allowed.
struct UucpMailServices {
    // Appends one line (a ready-made text) to the UUCP log.
    void (*log)(std::string_view text) = nullptr;
    // Full local path of a UUCP spool file name ("C.xxx", "D.xxx") under
    // spool root/uucp_mserv; empty when the name cannot be mapped.
    std::string (*local_name)(std::string_view root, std::string_view name) = nullptr;
    // True when the network host has an active record in the UUCP area's
    // host list (it may send Internet mail through this gateway).
    bool (*host_allowed)(int32_t host) = nullptr;
};
extern UucpMailServices uucp_mail_services;

// True when this host is the gateway of the network's UUCP mail: UUCP mail
// on, no site host, the network's hosts named under the own domain.
bool is_uucp_gateway();

// Hands one mail to a remote address. body: the mail composed on this line
// or a stored mail; sender: the sender of a mail being forwarded or relayed
// (empty for a new mail). TASK.mail_path holds the path text. 0 handed off;
// 3 failed (notice 21, 22 or 23 recorded; the caller keeps the text);
// 7 refused (an Internet mail that already passed a gateway). forwarder:
// the serial of the user whose forward address `to` is (0 for none); by
// SMTP a forwarded mail leaves in that user's name, since its author may
// have no address of this domain.
int mail_sendremote(const MailBody& body, std::string_view to, std::string_view sender, INDEX& rec,
                    int forwarder = 0);

// The RFC 822 header of a mail written here (Shift-JIS values, the result
// in ISO-2022-JP, lines ended by LF).
struct Rfc822Fields {
    std::string received;   // hosts the mail passed
    uint32_t time = 0;
    std::string from_addr;  // user@domain
    std::string handle;     // the comment after the address
    std::string message_id; // without the angle brackets
    std::string to;
    std::string subject;
    bool mime = true;       // encode non-ASCII values, add the MIME lines
};
std::string rfc822_header(const Rfc822Fields& f);

// A line for the UUCP log (the UUCP services' log when set).
void uucp_mail_log(std::string_view text);

// The local path of a UUCP spool file name: the UUCP services' mapping,
// else spool root/uucp_mserv/<type letter>/name.
std::string uucp_spool_path(std::string_view name);

} // namespace kavo
