// Fuzz target for the formatting engine: any format with any mix of argument
// kinds must format without crashing, and the bounded variant must stay in
// its buffer and never end on half a double-byte character.
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kavo;
    if (size < 2)
        return 0;
    // Byte 0: buffer size of the bounded call. Byte 1: argument kinds, two
    // bits each. The rest: format, a 0xFF byte, then the text of a string
    // argument.
    const std::size_t bufsize = data[0] % 64;
    const unsigned kinds = data[1];
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string_view fmt = rest;
    std::string_view text;
    if (auto cut = rest.find('\xff'); cut != std::string_view::npos) {
        fmt = rest.substr(0, cut);
        text = rest.substr(cut + 1);
    }

    std::array<FmtArg, 4> args{};
    for (std::size_t i = 0; i < args.size(); ++i) {
        switch ((kinds >> (2 * i)) & 3) {
        case 0:
            args[i] = fmt_detail::make_arg(static_cast<int32_t>(size * 7919 + i));
            break;
        case 1:
            args[i] = fmt_detail::make_arg(-static_cast<int32_t>(i + 1));
            break;
        case 2:
            args[i] = fmt_detail::make_arg(text);
            break;
        default:
            args[i] = fmt_detail::make_arg(static_cast<const char*>(nullptr));
            break;
        }
    }
    const std::size_t nargs = kinds % 5;
    const std::span<const FmtArg> used(args.data(), nargs);

    const std::string whole = str_vformat(fmt, used);
    if (whole.size() > fmt.size() * (static_cast<std::size_t>(fmt_max_width) + 2 * text.size() + 16) + 1)
        std::abort();

    std::array<char, 64> buf{};
    const std::span<char> dst(buf.data(), bufsize);
    const int cut = str_vprintf(dst, fmt, used);
    if (bufsize > 0) {
        const std::size_t len = std::strlen(buf.data());
        if (len >= bufsize)
            std::abort();
        // The buffer holds a prefix of the whole text, cut where sjis_fit cuts.
        if (std::string_view(buf.data(), len) != std::string_view(whole).substr(0, len))
            std::abort();
        if (len != sjis_fit(whole, bufsize - 1))
            std::abort();
        if ((cut != 0) != (len < whole.size()))
            std::abort();
    }
    return 0;
}
