// The SMTP client at the socket edge: one message to the server of pop.def.
#include "network/internet/smtp_client.h"

#include "core/base/config.h"
#include "core/files/error.h"
#include "network/internet/server_socket.h"
#include "network/internet/smtp_dialog.h"

namespace kavo {

// Drives one SmtpDialog over a socket, receiving before each send because the server speaks first.
// The loop ends once the dialogue has sent or failed, so the reply to QUIT is not awaited.
int smtp_send(std::string_view from, std::string_view to, std::string_view message)
{
    Socket s = mail_server_connect(ERR_SMTP, pop_def.pop_smtpserver, pop_def.pop_smtpport);
    if (!s)
        return 1;
    SmtpDialog d(pop_def.pop_domain, std::string(from), std::string(to), message);
    std::string in;
    while (d.state() == SmtpDialog::State::running) {
        std::string out;
        switch (mail_server_receive(s, in)) {
        case ServerWait::data: out = d.feed(in); break;
        case ServerWait::silent:
        case ServerWait::stopped: out = d.timeout(); break;
        case ServerWait::closed: d.closed(); break;
        }
        // After acceptance the dialogue is at its quit step, so closed() here leaves the state at
        // sent even when QUIT cannot be delivered.
        if (!mail_server_send(s, out))
            d.closed();
    }
    mail_server_shut(s);
    if (d.state() != SmtpDialog::State::sent) {
        error_notice(ERR_SMTP, d.error());
        return 1;
    }
    return 0;
}

} // namespace kavo
