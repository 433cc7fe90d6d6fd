// Splitting text into plain runs and %name% tokens.
#include "tools/tokmill/token_scanner.h"

namespace kavo {

bool token_char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

void TokenScanner::feed(std::string_view bytes, TokenSink& sink)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (open_) {
            in_token(bytes[i++], sink);
            continue;
        }
        const std::size_t pct = bytes.find('%', i);
        const std::size_t end = pct == std::string_view::npos ? bytes.size() : pct;
        if (end > i)
            sink.text(bytes.substr(i, end - i));
        if (pct == std::string_view::npos)
            return;
        open_ = true;
        collected_.clear();
        i = pct + 1;
    }
}

// A closing "%" ends the token; a byte a token may not hold, or one past
// the limit, gives it up: the "%" and everything collected are plain text.
void TokenScanner::in_token(char c, TokenSink& sink)
{
    if (c == '%') {
        open_ = false;
        sink.token(collected_);
        return;
    }
    collected_ += c;
    if (token_char(static_cast<unsigned char>(c)) && collected_.size() <= token_max)
        return;
    open_ = false;
    sink.text("%");
    sink.text(collected_);
}

void TokenScanner::finish(TokenSink& sink)
{
    if (!open_)
        return;
    open_ = false;
    sink.text("%");
    sink.text(collected_);
}

} // namespace kavo
