// The host's own formatting engine and its string outlets, str_printf /
// str_format (a buffer or a string); term_printf (the caller's line, paged)
// and con_printf (the local console) run the same engine. Arguments are
// typed: each one becomes a FmtArg (a 32-bit word or a string) and the
// engine takes them in order.
//
// Flags: '-' left, '+' plus sign, ',' thousands groups (d, i), '0' padding,
// width digits or '*'; ' ', '#', 'h' are accepted and ignored, 'l' takes the
// word at once. Conversions: d i u o x X c s % and k (k consumes an argument
// and prints nothing). No precision, no floating point. Any other conversion
// byte consumes one argument and prints only the padding. The size letter
// is a single 'l' or 'h': in "%lld" the second 'l' is taken as the
// conversion (one argument, padding only) and "d" is printed as it stands.
//
// Argument mismatches never crash: a conversion with no argument left reads
// the word 0 or, for %s, the empty text; a string taken by a number
// conversion reads as 0; a number taken by %s prints as empty text; a null
// const char* prints "(null)". Widths above fmt_max_width are cut to it.
//
// Never pass text a caller, a file or a peer wrote as the format: print it
// with "%s" or term_puts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/text/fixed_str.h"

namespace kavo {

// One argument of a formatted call.
struct FmtArg {
    enum Kind : uint8_t { Word, Str, NullStr };
    Kind kind = Word;
    uint32_t word = 0;
    std::string_view str{};
};

// Largest field width honoured; larger widths (typed digits or '*') are cut.
constexpr int fmt_max_width = 4096;

// Where the engine's output goes. put_byte takes literal format bytes and
// padding, put_text the converted text of one conversion. A nonzero result
// stops the engine, which then returns it.
class FmtSink {
public:
    virtual int put_byte(char c) = 0;
    virtual int put_text(std::string_view s) = 0;

protected:
    ~FmtSink() = default;
};

// Runs the format over the arguments into the sink: 0, or the first nonzero
// result of the sink.
int format_engine(FmtSink& sink, std::string_view fmt, std::span<const FmtArg> args);

namespace fmt_detail {

template <class T>
struct is_char_std_array : std::false_type {};
template <std::size_t N>
struct is_char_std_array<std::array<char, N>> : std::true_type {};

template <class>
inline constexpr bool always_false = false;

template <class A>
FmtArg make_arg(const A& a)
{
    using T = std::remove_cv_t<A>;
    if constexpr (std::is_array_v<T>) {
        static_assert(std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>,
                      "only char arrays print as text");
        // A fixed field: the text up to its NUL, never past its end.
        return {FmtArg::Str, 0, field_view(a, std::extent_v<T>)};
    } else if constexpr (is_char_std_array<T>::value) {
        return {FmtArg::Str, 0, field_view(a)};
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        return {FmtArg::Str, 0, std::string_view(a)};
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return {FmtArg::NullStr, 0, {}};
    } else if constexpr (std::is_pointer_v<T>) {
        static_assert(std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char>,
                      "only char pointers print as text");
        if (a == nullptr)
            return {FmtArg::NullStr, 0, {}};
        return {FmtArg::Str, 0, std::string_view(a)};
    } else if constexpr (std::is_enum_v<T>) {
        return {FmtArg::Word, static_cast<uint32_t>(static_cast<std::underlying_type_t<T>>(a)), {}};
    } else if constexpr (std::is_integral_v<T>) {
        // 64-bit values are taken as their low 32-bit word.
        return {FmtArg::Word, static_cast<uint32_t>(a), {}};
    } else {
        static_assert(always_false<T>, "unsupported argument type for the formatter");
    }
}

} // namespace fmt_detail

// Non-template entry points behind the templates below.
std::string str_vformat(std::string_view fmt, std::span<const FmtArg> args);
int str_vprintf(std::span<char> dst, std::string_view fmt, std::span<const FmtArg> args);

// The formatted text as a string.
template <class... A>
std::string str_format(std::string_view fmt, const A&... args)
{
    const std::array<FmtArg, sizeof...(A)> a{fmt_detail::make_arg(args)...};
    return str_vformat(fmt, a);
}

// The formatted text into dst, NUL-terminated, cut at a character boundary
// when it does not fit. 0 the whole text fit; 1 it was cut (or dst is empty).
template <class... A>
int str_printf(std::span<char> dst, std::string_view fmt, const A&... args)
{
    const std::array<FmtArg, sizeof...(A)> a{fmt_detail::make_arg(args)...};
    return str_vprintf(dst, fmt, a);
}

} // namespace kavo
