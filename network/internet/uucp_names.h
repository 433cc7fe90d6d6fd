// Local file names of the UUCP spool. The spool lives under short 8.3 names:
// a UUCP file name is turned into a number (prefixes of the mail server's
// and this node's names folded into its first digits), the number is
// written in base 52 with a fixed alphabet, and the digits are made an 8.3
// name. The job writer and the rmail delivery both name files this way.
// Pure: no file is touched.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavo {

// The digits of the 8.3 names, in order.
constexpr std::string_view uucp_alphabet = "!#$%&'()-0123456789@^_`abcdefghijklmnopqrstuvwxyz{}~";
static_assert(uucp_alphabet.size() == 52);

// A 20-byte unsigned number, most significant byte first.
using UucpNumber = std::array<uint8_t, 20>;

// Divides n in place by divisor (not 0) and returns the remainder in rem.
// 1 when n was not zero before the division, else 0.
int uucp_bignum_div(UucpNumber& n, uint32_t divisor, uint32_t& rem);
// Adds value at the least significant end, carrying upward (an overflow
// past the top byte is lost).
void uucp_bignum_add(UucpNumber& n, uint32_t value);
// Multiplies n in place by factor (an overflow past the top byte is lost).
void uucp_bignum_mul(UucpNumber& n, uint32_t factor);

// 1 when name already is a valid 8.3 name over the alphabet.
int uucp_valid_dos_name(std::string_view name);

// Makes an 8.3 name of name over the first alphabet_size (1-52) characters
// of the alphabet. 0 with the name in out; 1 when name is empty, holds
// '/', or leaves nothing (".").
int uucp_dos_name(std::string& out, std::string_view name, int alphabet_size);

// The local path of a UUCP file name: root, the mail server's directory
// mserv, the type letter's directory for names such as "D.xxx", and the
// mapped 8.3 name, joined by '/'. node is this host's UUCP node name.
// Empty when the name cannot be mapped.
std::optional<std::string> uucp_map_name(std::string_view root, std::string_view mserv, std::string_view node,
                                         std::string_view name);

// uucp_map_name with uucp_mserv and uucp_node of uucp.def.
std::optional<std::string> uucp_local_name(std::string_view root, std::string_view name);

} // namespace kavo
