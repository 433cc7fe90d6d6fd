// Salted one-way hashes of callers' passwords (yescrypt through the system's
// crypt library). The host keeps only these hashes, never a password itself.
#pragma once

#include <string>
#include <string_view>

namespace kavo {

// A new salted hash of clear ("$y$..." text, about 73 bytes); "" when no
// hash could be made (no random salt, or the library refused).
std::string password_hash_make(std::string_view clear);

// True when clear hashes to `hash` (a text made by password_hash_make).
// A malformed or empty hash never matches.
bool password_hash_match(std::string_view clear, std::string_view hash);

} // namespace kavo
