// Expansion of the token filter's tokens: date and time fields of one
// moment, the host name and the local IPv4 addresses, each with an optional
// left alignment, zero padding and width.
#pragma once

#include "platform/local_host.h"

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace kavo {

constexpr int token_width_max = 511;
constexpr std::size_t token_addresses = 10;

class TokenExpander {
public:
    // now: the local time of the run; lookup: the host name and addresses,
    // asked once at the first token that needs them.
    TokenExpander(const std::tm& now, std::function<LocalHost()> lookup);

    // The output for the text between a token's percent signs; a name that
    // matches nothing gives the token back as it was written.
    std::string expand(std::string_view token);

private:
    // The failure text of the lookup, empty when it succeeded.
    std::string_view lookup_failure();
    std::string ip_text(std::string_view digits, bool zero);

    std::tm now_;
    std::function<LocalHost()> lookup_;
    bool looked_up_ = false;
    bool failed_ = false;
    LocalHost local_;
};

} // namespace kavo
