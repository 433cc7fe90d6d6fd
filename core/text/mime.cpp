// MIME encoded words of mail headers.
#include "core/text/mime.h"

#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/jis.h"
#include "core/text/sjis.h"
#include "platform/charset.h"

namespace kavo {

namespace {

std::string q_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else if (c == '_') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// An encoded word starting at pos ("=?"): where its text begins, its kind
// ('B' or 'Q'), or kind 0 when it is not a well-formed start, and its
// character set (a language tag after '*' dropped).
struct WordStart {
    std::size_t text = 0;
    char kind = 0;
    std::string_view charset;
};

WordStart word_start(std::string_view s, std::size_t pos)
{
    std::size_t q = s.find('?', pos + 2);
    if (q == std::string_view::npos || q + 2 >= s.size() || s[q + 2] != '?')
        return {};
    char k = s[q + 1];
    if (k == 'b')
        k = 'B';
    else if (k == 'q')
        k = 'Q';
    if (k != 'B' && k != 'Q')
        return {};
    std::string_view charset = s.substr(pos + 2, q - pos - 2);
    return {q + 3, k, charset.substr(0, charset.find('*'))};
}

// Quoted-printable body text: "=XX" a byte, "=" at a line end joins the
// lines; blanks before a line end are dropped.
std::string qp_body_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        bool soft = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c != '=') {
                out.push_back(c);
            } else if (i + 1 == line.size()) {
                soft = true;
            } else if (i + 2 < line.size() && hex_value(line[i + 1]) >= 0 && hex_value(line[i + 2]) >= 0) {
                out.push_back(static_cast<char>(hex_value(line[i + 1]) * 16 + hex_value(line[i + 2])));
                i += 2;
            } else {
                out.push_back(c);
            }
        }
        if (!soft && lf != std::string_view::npos)
            out.push_back('\n');
    }
    return out;
}

bool linear_white(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

std::string mime_b_encode(std::string_view jis)
{
    return "=?ISO-2022-JP?B?" + base64_encode(jis) + "?=";
}

std::string mime_encode_header(std::string_view sjis)
{
    if (str_is_ascii(sjis))
        return std::string(sjis);
    return mime_b_encode(sjis_to_jis(sjis));
}

bool mime_charset_is_jis(std::string_view charset)
{
    return charset.empty() || equal_nocase(charset, "us-ascii") || starts_nocase(charset, "iso-2022-jp") ||
           !charset_to_sjis(charset, {}).has_value();
}

std::string mime_to_sjis(std::string_view charset, std::string_view text)
{
    if (!mime_charset_is_jis(charset))
        if (auto converted = charset_to_sjis(charset, text)) {
            // As in ISO-2022-JP text, a stray ESC never reaches the text.
            std::erase(*converted, '\x1b');
            return *converted;
        }
    return jis_to_sjis(text);
}

std::string mime_decode_body(std::string_view encoding, std::string_view raw)
{
    if (equal_nocase(encoding, "base64"))
        return base64_decode(raw);
    if (equal_nocase(encoding, "quoted-printable"))
        return qp_body_decode(raw);
    return std::string(raw);
}

std::string mime_decode_header(std::string_view src)
{
    // ISO-2022-JP runs (plain text and JIS words) are collected and decoded
    // together, since a shift may span them; a word of another set ends a run.
    std::string out;
    std::string raw;
    raw.reserve(src.size());
    std::size_t pos = 0;
    while (pos < src.size()) {
        std::size_t at = src.find("=?", pos);
        if (at == std::string_view::npos)
            break;
        WordStart w = word_start(src, at);
        if (w.kind == 0)
            break;
        raw.append(src.substr(pos, at - pos));
        std::size_t end = src.find("?=", w.text);
        std::string_view text = src.substr(w.text, end == std::string_view::npos ? std::string_view::npos : end - w.text);
        std::string bytes = w.kind == 'B' ? base64_decode(text) : q_decode(text);
        if (mime_charset_is_jis(w.charset)) {
            raw += bytes;
        } else {
            out += jis_to_sjis(raw);
            raw.clear();
            out += mime_to_sjis(w.charset, bytes);
        }
        if (end == std::string_view::npos) {
            pos = src.size();
            break;
        }
        pos = end + 2;
        // White space up to the next encoded word belongs to neither word.
        std::size_t next = pos;
        while (next < src.size() && linear_white(src[next]))
            ++next;
        if (next > pos && src.compare(next, 2, "=?") == 0 && word_start(src, next).kind != 0)
            pos = next;
    }
    raw.append(src.substr(pos));
    return out + jis_to_sjis(raw);
}

} // namespace kavo
