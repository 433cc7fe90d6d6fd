// The mail writer: addresses, subject and text asked and the mail handed to
// local delivery for every local recipient and to the remote hand-off for
// every remote address; replies with their reference, file mail, and the
// dead mail that keeps an unfinished text in the writer's own box.
#pragma once

#include "core/files/index_file.h"

#include <string>
#include <string_view>

namespace kavo {

struct MailBody;

// 0 sent (every recipient tried); 1 refused, cancelled or stopped.
int mail_write(const char* to, const char* subject, int filemode);
// The same with the text given (the web form); asks nothing.
int mail_write_text(const char* to, const char* subject, const std::string& text);
// A new mail without reference (the reference file is removed first).
int mail_send(const char* to, const char* subject);
// A new mail that keeps the reference just written.
int mail_send_keep(const char* to, const char* subject);
// The binmail command: a file mail.
int mail_binmail(const char* to);
// Reply to the author of a mail, article, note or pool file.
int mail_reply(const INDEX& rec, bool from_mailbox);
// Delivers the composed mail to one local user and reports the outcome.
// 0 (delivered tells whether it arrived); 1 the caller stopped the output.
int mail_deliver_one(int serial, INDEX& rec, const MailBody& body, bool* delivered = nullptr);
// The editor's unfinished text as a mail to the session's own user.
void mail_deadmail();
// A given text kept as dead mail in the session user's box.
void mail_deadmail_text(const std::string& text);

} // namespace kavo
