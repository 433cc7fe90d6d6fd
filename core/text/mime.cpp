// MIME encoded words of mail headers.
#include "core/text/mime.h"

#include "core/text/ascii.h"
#include "core/text/base64.h"
#include "core/text/jis.h"
#include "core/text/sjis.h"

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

// An encoded word starting at pos ("=?"): where its text begins and its
// kind ('B' or 'Q'), or kind 0 when it is not a well-formed start.
struct WordStart {
    std::size_t text = 0;
    char kind = 0;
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
    return {q + 3, k};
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

std::string mime_decode_header(std::string_view src)
{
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
        raw += w.kind == 'B' ? base64_decode(text) : q_decode(text);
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
    return jis_to_sjis(raw);
}

} // namespace kavo
