// The formatting engine and its string outlets: strings and bounded
// buffers.
#include "core/text/formatter.h"

#include <climits>

namespace kavo {

namespace {

// The description of one conversion, reset at every '%'.
struct ConvSpec {
    char pad = ' ';
    int width = 0;
    bool left = false;
    bool plus = false;
    bool group = false;
};

// Room for a sign, ten digits (eleven octal), three separators and more.
using NumBuf = std::array<char, 24>;

std::string_view to_digits(NumBuf& buf, uint32_t v, unsigned base, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::size_t pos = buf.size();
    do {
        buf[--pos] = digits[v % base];
        v /= base;
    } while (v != 0);
    return {buf.data() + pos, buf.size() - pos};
}

// Signed decimal with the optional '+' and thousands separators.
std::string_view signed_text(NumBuf& buf, int32_t v, bool plus, bool group)
{
    uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    std::size_t pos = buf.size();
    int count = 0;
    do {
        if (group && count > 0 && count % 3 == 0)
            buf[--pos] = ',';
        buf[--pos] = static_cast<char>('0' + mag % 10);
        mag /= 10;
        ++count;
    } while (mag != 0);
    if (v < 0)
        buf[--pos] = '-';
    else if (plus)
        buf[--pos] = '+';
    return {buf.data() + pos, buf.size() - pos};
}

int clamp_width(int64_t w)
{
    return w > fmt_max_width ? fmt_max_width : static_cast<int>(w);
}

int put_converted(FmtSink& sink, const ConvSpec& cspec, std::string_view text)
{
    int width = cspec.width;
    const int len = static_cast<int>(text.size() > INT_MAX ? INT_MAX : text.size());
    if (!cspec.left && width > 0) {
        if (cspec.pad == '0' && !text.empty() && (text[0] == '+' || text[0] == '-')) {
            if (int r = sink.put_byte(text[0]))
                return r;
            text.remove_prefix(1);
        }
        for (; width > len; --width)
            if (int r = sink.put_byte(cspec.pad))
                return r;
    }
    if (!text.empty())
        if (int r = sink.put_text(text))
            return r;
    if (cspec.left && width > 0)
        for (; width > len; --width)
            if (int r = sink.put_byte(' '))
                return r;
    return 0;
}

// Collects the output in a string; with a limit, stops once it holds limit
// bytes (enough to tell whether the text fits and where to cut it).
class StringSink final : public FmtSink {
public:
    explicit StringSink(std::size_t limit = SIZE_MAX) : limit_(limit) {}
    int put_byte(char c) override
    {
        if (out.size() >= limit_)
            return 2;
        out.push_back(c);
        return 0;
    }
    int put_text(std::string_view s) override
    {
        const std::size_t room = limit_ - out.size();
        if (s.size() > room) {
            out.append(s.substr(0, room));
            return 2;
        }
        out.append(s);
        return 0;
    }
    std::string out;

private:
    std::size_t limit_;
};


} // namespace

int format_engine(FmtSink& sink, std::string_view fmt, std::span<const FmtArg> args)
{
    std::size_t next_arg = 0;
    auto fetch = [&]() -> const FmtArg* { return next_arg < args.size() ? &args[next_arg++] : nullptr; };
    auto word_of = [](const FmtArg* a) -> uint32_t { return (a && a->kind == FmtArg::Word) ? a->word : 0; };

    const std::size_t n = fmt.size();
    auto at = [&](std::size_t k) -> char { return k < n ? fmt[k] : '\0'; };

    std::size_t i = 0;
    while (i < n && fmt[i] != '\0') {
        if (fmt[i] != '%') {
            if (int r = sink.put_byte(fmt[i]))
                return r;
            ++i;
            continue;
        }
        ++i;
        ConvSpec cspec;

        // Flags, any number, in any order.
        for (;; ++i) {
            const char f = at(i);
            if (f == '-')
                cspec.left = true;
            else if (f == '+')
                cspec.plus = true;
            else if (f == ',')
                cspec.group = true;
            else if (f != ' ' && f != '#')
                break;
        }

        // Width: '*' takes an argument word; else an optional '0', then digits.
        if (at(i) == '*') {
            const auto w = static_cast<int32_t>(word_of(fetch()));
            if (w < 0) {
                cspec.left = true;
                cspec.width = clamp_width(-static_cast<int64_t>(w));
            } else {
                cspec.width = clamp_width(w);
            }
            ++i;
        } else {
            if (at(i) == '0') {
                cspec.pad = '0';
                ++i;
            }
            for (char d = at(i); d >= '0' && d <= '9'; d = at(++i))
                cspec.width = clamp_width(int64_t{cspec.width} * 10 + (d - '0'));
        }

        // Size letters: 'l' takes the argument at once, 'h' is skipped.
        const FmtArg* arg = nullptr;
        bool fetched = false;
        if (at(i) == 'l') {
            arg = fetch();
            fetched = true;
            ++i;
        } else if (at(i) == 'h') {
            ++i;
        }

        const char conv = at(i);
        if (conv == '\0')
            return 0; // the format ends inside a conversion: nothing more is printed
        ++i;
        if (conv != '%' && !fetched)
            arg = fetch();

        NumBuf buf;
        std::string_view text;
        switch (conv) {
        case 'd':
        case 'i':
            text = signed_text(buf, static_cast<int32_t>(word_of(arg)), cspec.plus, cspec.group);
            break;
        case 'u':
            text = to_digits(buf, word_of(arg), 10, false);
            break;
        case 'o':
            text = to_digits(buf, word_of(arg), 8, false);
            break;
        case 'x':
            text = to_digits(buf, word_of(arg), 16, false);
            break;
        case 'X':
            text = to_digits(buf, word_of(arg), 16, true);
            break;
        case 'c':
            buf[0] = static_cast<char>(word_of(arg) & 0xFF);
            text = buf[0] != '\0' ? std::string_view(buf.data(), 1) : std::string_view();
            break;
        case 's':
            if (arg && arg->kind == FmtArg::Str)
                text = arg->str.substr(0, arg->str.find('\0')); // a string ends at its NUL
            else if (arg && arg->kind == FmtArg::NullStr)
                text = "(null)";
            break;
        case '%':
            text = "%";
            break;
        case 'k':
            continue; // the argument is left out: no text, no padding
        default:
            break; // unknown conversion: its argument is consumed, padding only
        }
        if (int r = put_converted(sink, cspec, text))
            return r;
    }
    return 0;
}

std::string str_vformat(std::string_view fmt, std::span<const FmtArg> args)
{
    StringSink sink;
    format_engine(sink, fmt, args);
    return std::move(sink.out);
}

int str_vprintf(std::span<char> dst, std::string_view fmt, std::span<const FmtArg> args)
{
    if (dst.empty())
        return 1;
    StringSink sink(dst.size());
    format_engine(sink, fmt, args);
    const std::size_t len = sjis_fit(sink.out, dst.size() - 1);
    sink.out.copy(dst.data(), len);
    dst[len] = '\0';
    return len < sink.out.size() ? 1 : 0;
}

} // namespace kavo
