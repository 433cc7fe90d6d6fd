// Passwords of user records: the marker in USER.password, the salted hash in
// USER.reserved, and the one check every login path uses.
#include "areas/users/password.h"

#include "core/text/fixed_str.h"
#include "platform/password_hash.h"

#include <cstring>
#include <string>

namespace kavo {

namespace {

// The view points into u itself, so it holds only while u lives and its reserved bytes stay as
// they are.
std::string_view stored_hash(const USER& u)
{
    return field_view(reinterpret_cast<const char*>(u.reserved), password_hash_bytes);
}

bool hash_fits(std::string_view h)
{
    // Strictly shorter than the space, so the closing NUL fits too: 127 characters pass, 128 do
    // not.
    return !h.empty() && h.size() < password_hash_bytes;
}

// Compares every byte, so the time taken does not tell how much matched.
bool same_text(std::string_view a, std::string_view b)
{
    // Bits are only ever added to diff, so unequal lengths cannot end as a match: for "abc"
    // against "ab" it starts at 1, and the missing byte is read as 0.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    return diff == 0;
}

void store_hash(USER& u, std::string_view h)
{
    // Zeroing first wipes the tail of a longer earlier hash and leaves the NUL behind the new one;
    // h must have passed hash_fits.
    std::memset(u.reserved, 0, password_hash_bytes);
    std::memcpy(u.reserved, h.data(), h.size());
    field_set(u.password, password_marker);
}

} // namespace

bool password_is_set(const USER& u)
{
    return u.password[0] != '\0';
}

bool password_is_hashed(const USER& u)
{
    const std::string_view h = stored_hash(u);
    // The marker alone is not enough, as eight asterisks can also be a clear password; a text
    // starting with $ must stand in reserved as well.
    return field_view(u.password) == password_marker && h.size() > 3 && h[0] == '$' &&
           h.size() < password_hash_bytes;
}

int password_set(USER& u, std::string_view clear)
{
    if (clear.size() > password_max || clear.find('\0') != std::string_view::npos)
        return 1;
    if (clear.empty()) {
        password_clear(u);
        return 0;
    }
    // The hash is made before u is touched, so a failure leaves the old password in force.
    const std::string h = password_hash_make(clear);
    if (!hash_fits(h))
        return 1;
    store_hash(u, h);
    return 0;
}

void password_clear(USER& u)
{
    std::memset(u.password, 0, sizeof u.password);
    std::memset(u.reserved, 0, password_hash_bytes);
}

int password_check(const USER& u, std::string_view typed)
{
    if (typed.size() > password_max)
        return 0;
    if (!password_is_set(u))
        return typed.empty() && u.level == 0 ? 1 : 0;
    if (typed.empty())
        return 0;
    if (password_is_hashed(u))
        return password_hash_match(typed, stored_hash(u)) ? 1 : 0;
    // A password set in memory and not yet written (it is hashed when the
    // record is stored).
    return same_text(field_view(u.password), typed) ? 1 : 0;
}

int password_check_unknown(std::string_view typed)
{
    // These texts skip the hashing here just as password_check skips it for a record that has a
    // password.
    if (typed.empty() || typed.size() > password_max)
        return 0;
    static const std::string dummy = password_hash_make("unknown");
    (void)password_hash_match(typed, dummy);
    return 0;
}

int password_seal(USER& u)
{
    if (!password_is_set(u) || password_is_hashed(u))
        return 0;
    const std::string clear(field_view(u.password));
    const std::string h = password_hash_make(clear);
    if (!hash_fits(h))
        return 1;
    store_hash(u, h);
    return 0;
}

void user_reserved_clear(USER& u)
{
    // Without a stored hash nothing is kept and the whole of reserved is zeroed; a password still
    // in the clear sits in USER.password and is not touched.
    const std::size_t keep = password_is_hashed(u) ? password_hash_bytes : 0;
    std::memset(u.reserved + keep, 0, sizeof u.reserved - keep);
}

} // namespace kavo
