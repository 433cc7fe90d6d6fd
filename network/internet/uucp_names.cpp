// The 8.3 names of the UUCP spool: the 20-byte number arithmetic, the base-52
// digits and the short-name rules.
#include "network/internet/uucp_names.h"

#include "core/base/config.h"

#include <algorithm>

namespace kavo {

namespace {

// Maps a UUCP file name to a path with a short 8.3 name. uucp_map_name splits off the type letter,
// turns a known prefix into a starting number and folds the remaining characters into it; base52
// writes that number as digits, and uucp_dos_name fits them into 8.3 form. Long digit strings lose
// their middle, so the path cannot be turned back into the name. Changing the alphabet, radix,
// offset or starting number changes the paths, and files stored under the old ones would no longer
// be found.
constexpr std::size_t max_base = 8;  // characters before the period
constexpr std::size_t max_ext = 3;   // characters after it
constexpr std::size_t max_dos = max_base + 1 + max_ext;
constexpr uint32_t name_radix = 88;  // one character of a UUCP name
constexpr int name_offset = 35;      // '#' counts 0

unsigned char lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool in_alphabet(unsigned char c)
{
    return c != 0 && uucp_alphabet.find(static_cast<char>(lower(c))) != std::string_view::npos;
}

// The alphabet character that stands for a character outside it.
char replacement(unsigned char c, int alphabet_size)
{
    int v = lower(c);
    if (v > 122)
        v -= 62;
    else if (v > 90)
        v -= 36;
    else if (v > 57)
        v -= 10;
    const int size = std::clamp(alphabet_size, 1, static_cast<int>(uucp_alphabet.size()));
    // The second modulo brings negative values back into range, since % keeps the sign. With all
    // 52 characters, '+' (43) gives index 8, '-', and a space (32) gives -3, hence index 49, '{'.
    const int index = ((v - name_offset) % size + size) % size;
    return uucp_alphabet[static_cast<std::size_t>(index)];
}

// The number of leading characters of name that match the start of prefix
// (the longest k with name starting with prefix[0, k)).
std::size_t prefix_length(std::string_view name, std::string_view prefix)
{
    // Tries the longest match first. For the prefix "alpha" the name "alto" gives 2; a name
    // shorter than k cannot match at k because the lengths differ.
    for (std::size_t k = prefix.size(); k > 0; --k)
        if (name.substr(0, k) == prefix.substr(0, k))
            return k;
    return 0;
}

bool is_zero(const UucpNumber& n)
{
    return std::all_of(n.begin(), n.end(), [](uint8_t b) { return b == 0; });
}

// n in base 52, most significant digit first; "" for 0.
std::string base52(UucpNumber n)
{
    std::string digits;
    uint32_t rem = 0;
    // Division yields the lowest digit first, hence the reversal. For 60 the remainders are 8 and
    // 1, which read "#-" after reversing.
    while (!is_zero(n)) {
        uucp_bignum_div(n, static_cast<uint32_t>(uucp_alphabet.size()), rem);
        digits.push_back(uucp_alphabet[rem]);
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

} // namespace

int uucp_bignum_div(UucpNumber& n, uint32_t divisor, uint32_t& rem)
{
    const int was_nonzero = is_zero(n) ? 0 : 1;
    uint64_t r = 0;
    for (uint8_t& b : n) {
        // Long division from the top byte down. The remainder carried in is below divisor, so each
        // quotient fits in one byte.
        const uint64_t cur = (r << 8) | b;
        b = static_cast<uint8_t>(cur / divisor);
        r = cur % divisor;
    }
    rem = static_cast<uint32_t>(r);
    return was_nonzero;
}

void uucp_bignum_add(UucpNumber& n, uint32_t value)
{
    // 64 bits are needed because a byte added to a large 32-bit value can exceed 32 bits. Adding
    // 300 to zero leaves 44 in the last byte and carries 1 into the next.
    uint64_t carry = value;
    for (auto it = n.rbegin(); it != n.rend() && carry != 0; ++it) {
        carry += *it;
        *it = static_cast<uint8_t>(carry & 0xFF);
        carry >>= 8;
    }
}

void uucp_bignum_mul(UucpNumber& n, uint32_t factor)
{
    uint64_t carry = 0;
    for (auto it = n.rbegin(); it != n.rend(); ++it) {
        carry += static_cast<uint64_t>(*it) * factor;
        *it = static_cast<uint8_t>(carry & 0xFF);
        carry >>= 8;
    }
}

int uucp_valid_dos_name(std::string_view name)
{
    if (name.empty() || name.size() > max_dos)
        return 0;
    const std::size_t dot = name.find('.');
    if (dot == std::string_view::npos) {
        if (name.size() > max_base)
            return 0;
    } else if (dot == 0 || dot > max_base || name.find('.', dot + 1) != std::string_view::npos ||
               name.size() - dot - 1 > max_ext) {
        return 0;
    }
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return c == '.' || in_alphabet(static_cast<unsigned char>(c)); })
               ? 1
               : 0;
}

int uucp_dos_name(std::string& out, std::string_view name, int alphabet_size)
{
    if (name.empty() || name.find('/') != std::string_view::npos)
        return 1;
    if (uucp_valid_dos_name(name)) {
        out.assign(name);
        return 0;
    }
    std::string s;
    std::size_t period = std::string_view::npos; // the position that keeps its character
    const std::size_t first_dot = name.find('.');
    // A first period after one to eight characters splits the name, and a long extension keeps its
    // last three characters: "abc.defghi" becomes "abc.ghi".
    if (first_dot != std::string_view::npos && first_dot >= 1 && first_dot <= max_base) {
        period = first_dot;
        s.assign(name.substr(0, first_dot + 1));
        if (name.size() > first_dot + 1 + max_ext)
            s.append(name.substr(name.size() - max_ext));
        else
            s.append(name.substr(first_dot + 1));
    } else {
        s.assign(name.substr(0, max_base));
        const std::size_t last_dot = name.rfind('.');
        // Here the first period is missing, leads the name or comes too late, so the last one
        // supplies the extension: "longfilename.text" becomes "longfile.tex".
        if (last_dot != std::string_view::npos && last_dot >= 1 && last_dot + 1 < name.size()) {
            period = s.size();
            s.append(name.substr(last_dot, 1 + max_ext));
        } else if (name.size() > max_base) {
            period = s.size();
            s.push_back('.');
            // Nine or ten characters have fewer than three beyond the base, so just those are
            // taken; "abcdefghi" becomes "abcdefgh.i" with nothing repeated.
            s.append(name.size() >= max_base + max_ext ? name.substr(name.size() - max_ext) : name.substr(max_base));
        }
    }
    if (!s.empty() && s.back() == '.')
        s.pop_back();
    if (s.empty())
        return 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Other periods are replaced like any foreign character: with the full alphabet "a.b.c"
        // becomes "a.b2c".
        if (i != period && !in_alphabet(c))
            s[i] = replacement(c, alphabet_size);
    }
    out = std::move(s);
    return 0;
}

std::optional<std::string> uucp_map_name(std::string_view root, std::string_view mserv, std::string_view node,
                                         std::string_view name)
{
    std::string local(mserv);
    local.push_back('/');
    if (name.size() >= 2 && name[0] >= 'A' && name[0] <= 'Z' && name[1] == '.') {
        local.push_back(name[0]);
        local.push_back('/');
        name.remove_prefix(2);
    }
    std::size_t k1 = prefix_length(name, mserv);
    std::size_t k2 = prefix_length(name, node);
    // The longer match wins and a tie goes to mserv. Zeroing the other length lets a single prefix
    // enter the starting number: three characters of node give 3, three of mserv give 24.
    if (k2 <= k1) {
        name.remove_prefix(k1);
        k2 = 0;
    } else {
        name.remove_prefix(k2);
        k1 = 0;
    }
    UucpNumber n{};
    uucp_bignum_add(n, static_cast<uint32_t>(k2 + 8 * k1));
    for (char ch : name) {
        // Stopping once the top byte is in use keeps the multiplication by 88 within 20 bytes;
        // characters after that point do not affect the result. Without a prefix match, "AB" gives
        // 30 * 88 + 31 = 2671, written "~@".
        if (n[0] != 0)
            break;
        uucp_bignum_mul(n, name_radix);
        uucp_bignum_add(n, static_cast<uint32_t>(static_cast<unsigned char>(ch)) - static_cast<uint32_t>(name_offset));
    }
    std::string dos;
    // A number of zero has no digits, so a name such as "#" without a prefix match cannot be
    // mapped.
    if (uucp_dos_name(dos, base52(n), static_cast<int>(uucp_alphabet.size())) != 0)
        return std::nullopt;
    std::string path(root);
    path.push_back('/');
    path += local;
    path += dos;
    return path;
}

std::optional<std::string> uucp_local_name(std::string_view root, std::string_view name)
{
    return uucp_map_name(root, uucp_def.uucp_mserv, uucp_def.uucp_node, name);
}

} // namespace kavo
