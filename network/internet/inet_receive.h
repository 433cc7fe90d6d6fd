// Incoming Internet mail and delivery reports: one received RFC 822 message
// (fetched by POP3 or delivered by an rmail job) decoded and handed to the
// dispatch, which delivers mail for this host to its users and answers a
// failed delivery with a report to the envelope sender.
#pragma once

#include "core/files/index_file.h"
#include "network/mail/mail_frame.h"

#include <string>
#include <string_view>

namespace kavo {

struct MailBody;

// Dispatch results besides those of local delivery (0, 1, 3, 4, 5).
enum DispatchResult : int {
    DISPATCH_NOT_UNIQUE = 2,   // the name fits several users
    DISPATCH_CONFIRMED = 6,    // delivered, and its sender asked for a notice
    DISPATCH_NO_UUCP = 7,      // an Internet mail reached a host without UUCP
    DISPATCH_NO_ADDRESS = 8,   // a "#uucp" mail without its destination
};

// What became of one received Internet mail for one recipient.
enum ReceiveResult : int {
    RECEIVE_DONE = 0,    // delivered, or refused and answered with a report
    RECEIVE_LATER = 1,   // not done now (unreadable file, a mailbox or spool
                         // that could not be written): keep it for a later try
    RECEIVE_REFUSED = 2, // refused for good (an illegal address, or one this
                         // host cannot serve): logged and recorded, no retry
};

// Delivers one received Internet mail. to: the recipient: with POP mail the
// session user's ID; with UUCP mail one address of the rmail command (a
// bang path "host!user" is rewritten in place to "user@host"). With UUCP
// mail on, the first line of the message is the UUCP envelope line
// ("From sender date ..."), which names the sender that reports go to.
// The result is a ReceiveResult.
int mail_receive(std::string& to, std::string_view path);
// The same for a message already in memory.
int mail_receive_text(std::string& to, std::string_view message);

// Whether a fetched POP message (as mail_receive_text is given it) was
// stored for the user before: a mail of the user's box or overflow spool
// ends with its decoded text. (A mail a forward sent on is not seen.)
bool mail_received_before(int serial, std::string_view message);

// Delivers one mail for this host: special names go to the network master
// user, "#uucp" mail leaves for the Internet through this gateway, any
// other name is a user (exact ID or handle). A failure is answered with a
// report mail to bounce_to (never for a report itself, never to an empty or
// mailer-daemon sender, never from our own domain). sender: the sender for
// logs. The result is one of the local delivery or DispatchResult values.
int mail_dispatch(const MailBody& body, WHEADER& hdr, INDEX& rec, std::string_view sender,
                  std::string_view bounce_to);

// The report mail about a failed (or confirmed) delivery: reason (a line
// starting with '!') is logged and recorded as a notice, then sent with the
// failed mail's header and text (an Internet mail's reason alone) to
// bounce_to, unless that is empty, a mailer-daemon, or (for an Internet mail)
// in our own domain. sender: the sender for logs.
void mail_report(const MailBody& failed, const INDEX& rec, std::string_view reason, std::string_view sender,
                 std::string_view bounce_to);

} // namespace kavo
