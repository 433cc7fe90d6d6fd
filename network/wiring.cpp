// Fills the hook tables of the lower layers with the mail routines.
#include "network/wiring.h"

#include "areas/tree/area_tree.h"
#include "areas/session/general_commands.h"
#include "areas/tree/session_services.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/lines/session_hooks.h"
#include "messages/board/board_article.h"
#include "messages/board/board_reader.h"
#include "messages/pool/pool_reader.h"
#include "messages/pool/pool_transfer.h"
#include "chat/chat.h"
#include "network/exchange/board_transfer.h"
#include "network/exchange/vlink_exchange.h"
#include "network/internet/inet_receive.h"
#include "network/internet/mail_handoff.h"
#include "network/internet/pop_area.h"
#include "network/internet/pop_client.h"
#include "network/internet/uucp_area.h"
#include "network/internet/uucp_names.h"
#include "network/internet/uucp_poll.h"
#include "network/mail/mail_journal.h"
#include "network/mail/mail_reader.h"
#include "network/mail/mail_route.h"
#include "network/mail/mail_transfer.h"
#include "network/mail/mail_writer.h"
#include "network/mail/mailbox.h"
#include "network/mail/mailbox_area.h"
#include "network/mail/mail_orphans.h"
#include "network/velk/host_records.h"
#include "network/velk/net_area.h"
#include "network/velk/velk_check.h"
#include "network/velk/velk_session.h"

namespace kavo {

// Stores routines in tables of function slots that other layers call through, so those layers can
// reach mail, network and UUCP code without naming it. Apart from three install calls it only
// assigns; the stored routines run later, when a slot is called. A routine whose signature fits
// goes in directly, and a lambda that captures nothing adapts the others by fixing arguments or
// converting results. A slot must be filled before its first use.
void install_network()
{
    chat_install();
    remote_mail.send = mail_sendremote;
    remote_mail.uucp_log = uucp_mail_log;
    board_transfer_install();
    // The lambda returns a std::string of its own, so the text the hook's caller gets does not
    // depend on storage behind velk_address.
    board_address_hook = [](std::string_view id, int32_t origin_host) {
        return std::string(velk_address(id, origin_host));
    };
    vlink_exchange_install();
    session_hooks.call_scheduler = [] { velk_check(); };
    session_services.velk_login = velk_login;
    area_setups.system[SYS_MBOX] = mail_setup;
    area_setups.system[SYS_VELK] = velk_init;
    area_setups.system[SYS_POP] = pop_setup;
    session_services.pop_getmail = [] { pop_getmail(); };
    area_setups.system[SYS_UUCP] = uucp_init;
    // The poll test answers with a number; any value but 0 counts as due.
    session_hooks.uucp_poll_due = [] { return uucp_poll_due() != 0; };
    session_hooks.uucp_poll = uucp_poll;
    // The address goes through as a modifiable reference, so a change mail_receive makes to it
    // reaches the caller.
    uucp_delivery.receive = [](std::string& to, const std::string& path) { return mail_receive(to, path); };
    uucp_mail_services.log = uucp_log_text;
    uucp_mail_services.local_name = [](std::string_view root, std::string_view name) {
        // A missing result becomes an empty string, so users of this slot must test for empty text
        // instead of an optional.
        return uucp_local_name(root, name).value_or(std::string());
    };
    uucp_mail_services.host_allowed = uucp_host_allowed;
    uucp_net_names.host_id = [](std::string_view name) { return velk_host_id(name); };
    uucp_net_names.host_name = [](int32_t id) {
        // The name can be null, and building a std::string from a null pointer is undefined, so an
        // unknown ID yields "".
        const char* name = velk_host_name(id);
        return std::string(name != nullptr ? name : "");
    };
    general_services.mail_binmail = mail_binmail;
    // The command supplies only its argument and the second parameter is fixed to null; the mail
    // reader's send slot below takes mail_send itself and can pass both.
    general_services.mail_send = [](const char* arg) { return mail_send(arg, nullptr); };
    general_services.mail_readmail = mail_readmail;
    general_services.mail_check = mail_check;
    session_services.fit_mail = fit_mail;
    session_services.mail_settle = mail_reconcile;
    session_services.mail_checkpoint = [] { mail_journal_checkpoint(); };
    session_services.mail_flushspool = mail_flushspool;
    session_services.mail_deadmail = mail_deadmail;
    user_links.mail_remove = mail_remove;
    user_links.mail_highest_serial = mail_highest_serial;
    user_links.mail_set_aside = mail_set_aside;
    // File mail goes through the pools' upload dialog and protocol menus.
    mail_transfer_hooks.input_upload = pl_input_upload;
    mail_transfer_hooks.send_file = send_file;
    mail_reader_hooks.reply = mail_reply;
    mail_reader_hooks.send = mail_send;
    board_reader_hooks.mail_send = [] { return mail_send(nullptr, nullptr); };
    // The board record is ignored and the flag is fixed to false, while the mail reader's reply
    // slot leaves that flag to its caller.
    board_reader_hooks.mail_reply = [](BDATA*, const INDEX& rec) { return mail_reply(rec, false); };
}

} // namespace kavo
