// The SMTP client dialogue for one message to one recipient, as a pure
// engine: reply bytes and time-outs in, commands and the outcome out. Only
// the expected reply code lets the dialogue go on; any other reply, a
// time-out or a closed connection fails it. Once connected the dialogue
// always ends with QUIT.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

class SmtpDialog {
public:
    enum class State { running, sent, failed };

    // helo: the domain for HELO; from and to: plain mailboxes (checked by the
    // caller); data: the message, lines ended by LF or CR LF.
    SmtpDialog(std::string helo, std::string from, std::string to, std::string_view data);

    // Feeds reply bytes; returns the bytes to send now (may be empty).
    std::string feed(std::string_view bytes);
    // No reply within the wait: the dialogue fails.
    std::string timeout();
    // The server closed the connection.
    void closed();

    State state() const { return state_; }
    // Why the dialogue failed: the server's reply line or what happened.
    const std::string& error() const { return error_; }

    // The message body as sent after DATA: CR LF line ends, a leading '.'
    // doubled, and the final ".\r\n".
    static std::string data_block(std::string_view text);

private:
    enum class Step { greeting, helo, mail, rcpt, data, body, quit, done };
    std::string on_reply(std::string_view line);
    std::string fail(std::string why);

    Step step_ = Step::greeting;
    State state_ = State::running;
    std::string helo_, from_, to_, data_, error_, pending_;
};

} // namespace kavo
