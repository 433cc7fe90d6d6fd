// Character set conversion to Shift-JIS with glibc iconv.
#include "platform/charset.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <iconv.h>

namespace kavo {

namespace {

constexpr std::string_view geta = "\x81\xAC";                     // 〓 in Shift-JIS
constexpr std::string_view wide_geta("\x13\x30\x00\x00", 4);  // U+3013 in UTF-32LE

// An iconv descriptor that closes itself.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter()
    {
        if (ok())
            iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// One character (step bytes) that cd refused, through the fallback: false
// when there is none or it refuses too.
bool convert_one(const Converter* fallback, std::string_view ch, std::string& out)
{
    if (fallback == nullptr || !fallback->ok())
        return false;
    iconv(fallback->get(), nullptr, nullptr, nullptr, nullptr);
    std::array<char, 16> buf{};
    char* ip = const_cast<char*>(ch.data());
    std::size_t il = ch.size();
    char* op = buf.data();
    std::size_t ol = buf.size();
    if (iconv(fallback->get(), &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0)
        return false;
    out.append(buf.data(), static_cast<std::size_t>(op - buf.data()));
    return true;
}

// Runs cd over in, appending to out. A sequence iconv refuses (no character
// of the source, or none in the target) goes through the fallback, or else
// is replaced by `bad`, and is skipped by `step` bytes; a cut sequence at
// the end likewise.
void run(iconv_t cd, std::string_view in, std::string& out, std::string_view bad, std::size_t step,
         const Converter* fallback = nullptr)
{
    std::array<char, 4096> buf{};
    char* ip = const_cast<char*>(in.data());
    std::size_t il = in.size();
    while (il > 0) {
        char* op = buf.data();
        std::size_t ol = buf.size();
        const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
        out.append(buf.data(), static_cast<std::size_t>(op - buf.data()));
        if (r != static_cast<std::size_t>(-1) || errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: one character that does not convert.
        const std::size_t skip = std::min(step, il);
        if (!convert_one(fallback, std::string_view(ip, skip), out))
            out.append(bad);
        ip += skip;
        il -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* op = buf.data();
    std::size_t ol = buf.size();
    iconv(cd, nullptr, nullptr, &op, &ol);
    out.append(buf.data(), static_cast<std::size_t>(op - buf.data()));
}

} // namespace

std::optional<std::string> charset_to_sjis(std::string_view charset, std::string_view text)
{
    // A set's name comes from a mail: only the characters of MIME names,
    // so that no converter option ("//...") rides along.
    if (charset.empty() || charset.size() > 40 ||
        charset.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.:") !=
            std::string_view::npos)
        return std::nullopt;
    const std::string name(charset);
    // Through UTF-32 so that a character the target lacks is skipped whole:
    // every character there is four bytes.
    Converter to_wide("UTF-32LE", name.c_str());
    Converter to_sjis("CP932", "UTF-32LE");
    // The JIS mapping knows the few characters code page 932 maps elsewhere
    // (the wave dash U+301C among them).
    const Converter jis_mapping("SHIFT_JIS", "UTF-32LE");
    if (!to_wide.ok() || !to_sjis.ok())
        return std::nullopt;
    std::string wide;
    run(to_wide.get(), text, wide, wide_geta, 1);
    std::string out;
    run(to_sjis.get(), wide, out, geta, 4, &jis_mapping);
    return out;
}

} // namespace kavo
