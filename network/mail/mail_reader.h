// The mail reader: the session user's box one mail at a time with one-key
// commands; showing or saving a mail with its header; deleting and (sysop)
// undeleting; the reference of a reply and the reply address of a mail.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <string>

namespace kavo {

// The writer's reply and new mail, which the reader's keys r, m and w
// start; filled by the network's wiring. Unset, the keys do nothing.
struct MailReaderHooks {
    int (*reply)(const INDEX& rec, bool from_mailbox) = nullptr;
    int (*send)(const char* to, const char* subject) = nullptr;
};
extern MailReaderHooks mail_reader_hooks;

// The reader; args is the first number to show. Always 0.
int mail_read(BDATA* area, const char* args);
// Shows one mail (save_to nullptr) or appends it to save_to. full: 1 every
// header line, 0 the short form, -1 (web) the quoting form without header.
// 0 shown; 1 stopped or failed.
int mail_show(const INDEX& rec, const char* save_to, int full);
void mail_end();
// Delete / undelete mail n after the question; the counters change under
// the data lock.
void mail_delete(int32_t n, INDEX& rec);
void mail_undelete(int32_t n, INDEX& rec);
// The reference of a reply: 0 shown, 1 none.
int mail_showref(const INDEX& rec);
// The sender address shown in a mail's header.
std::string mail_sender(const INDEX& rec, std::string_view text);
// The address to reply to. 0 with out set; 1 none. With quote (a mail of
// the session user's box) the reference file is written.
int mail_replyaddr(const INDEX& rec, bool quote, std::string& out);
// The text of a mail of the session user's box without its attachment.
// 0; 1 after an error report.
int mail_text(const INDEX& rec, std::string& text, bool with_attach = false);

} // namespace kavo
