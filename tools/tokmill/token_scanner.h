// The scanner of the token filter: splits a byte stream into plain text and
// tokens written between percent signs. Bytes in, events out; the result is
// the same whether the input comes a byte at a time or all at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavo {

// Receives what the scanner finds: plain text to copy as it stands, and the
// text of a complete token (between its two "%", without them).
class TokenSink {
public:
    virtual void text(std::string_view bytes) = 0;
    virtual void token(std::string_view name) = 0;

protected:
    ~TokenSink() = default;
};

// Most bytes a token may collect between its percent signs.
constexpr std::size_t token_max = 62;

class TokenScanner {
public:
    void feed(std::string_view bytes, TokenSink& sink);
    // The end of the input: a token still open is plain text.
    void finish(TokenSink& sink);

private:
    void in_token(char c, TokenSink& sink);

    bool open_ = false;
    std::string collected_;
};

// True for the bytes a token may hold: ASCII letters, digits and '-'.
bool token_char(unsigned char c);

} // namespace kavo
