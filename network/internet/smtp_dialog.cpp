// The SMTP client dialogue engine.
#include "network/internet/smtp_dialog.h"

#include "core/text/text_util.h"

namespace kavo {

namespace {

// A reply line longer than this is cut (the code is at its start).
constexpr std::size_t reply_max = 4095;

} // namespace

SmtpDialog::SmtpDialog(std::string helo, std::string from, std::string to, std::string_view data)
    : helo_(std::move(helo)), from_(std::move(from)), to_(std::move(to)), data_(data_block(data))
{
}

std::string SmtpDialog::data_block(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 8);
    while (!text.empty()) {
        std::string_view line = take_line(text);
        if (!line.empty() && line.front() == '.')
            out.push_back('.');
        out.append(line);
        out.append("\r\n");
    }
    out.append(".\r\n");
    return out;
}

std::string SmtpDialog::fail(std::string why)
{
    error_ = std::move(why);
    state_ = State::failed;
    const bool connected_dialogue = step_ != Step::quit && step_ != Step::done;
    step_ = Step::done;
    // A dialogue that fails in the middle still says goodbye; the server
    // drops the unfinished transaction.
    return connected_dialogue ? std::string("QUIT\r\n") : std::string{};
}

std::string SmtpDialog::on_reply(std::string_view line)
{
    // The reply code each step waits for, in the order of Step.
    static constexpr std::string_view expect[] = {"220", "250", "250", "250", "354", "250"};
    const auto i = static_cast<std::size_t>(step_);
    if (step_ == Step::quit) {
        step_ = Step::done;
        return {};
    }
    if (line.substr(0, 3) != expect[i])
        return fail(std::string(line));
    switch (step_) {
    case Step::greeting: step_ = Step::helo; return "HELO " + helo_ + "\r\n";
    case Step::helo: step_ = Step::mail; return "MAIL FROM:<" + from_ + ">\r\n";
    case Step::mail: step_ = Step::rcpt; return "RCPT TO:<" + to_ + ">\r\n";
    case Step::rcpt: step_ = Step::data; return "DATA\r\n";
    case Step::data: step_ = Step::body; return std::move(data_);
    case Step::body:
        state_ = State::sent;
        step_ = Step::quit;
        return "QUIT\r\n";
    default: return {};
    }
}

std::string SmtpDialog::feed(std::string_view bytes)
{
    std::string out;
    for (char c : bytes) {
        if (step_ == Step::done)
            break;
        if (c != '\n') {
            if (pending_.size() < reply_max)
                pending_.push_back(c);
            continue;
        }
        std::string line = std::move(pending_);
        pending_.clear();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // "250-..." continues a multi-line reply; only its last line counts.
        if (line.size() >= 4 && line[3] == '-')
            continue;
        out += on_reply(line);
    }
    return out;
}

std::string SmtpDialog::timeout()
{
    if (step_ == Step::quit || step_ == Step::done) {
        step_ = Step::done;
        return {};
    }
    return fail("timeout (smtp)");
}

void SmtpDialog::closed()
{
    if (step_ != Step::quit && step_ != Step::done)
        fail("connection closed (smtp)");
    step_ = Step::done;
}

} // namespace kavo
