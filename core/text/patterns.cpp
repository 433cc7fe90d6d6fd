// Wildcard matching over Shift-JIS text. The match is computed backwards over
// the pattern, one row of results per pattern element, so any number of '*'
// costs time in proportion to pattern length times text length.
#include "core/text/patterns.h"

#include "core/text/fixed_str.h"

#include <vector>

namespace kavo {

namespace {

enum class Kind { literal, any, star, end };

struct Element {
    Kind kind;
    std::string_view bytes; // literal: one character (one or two bytes)
};

std::vector<Element> compile(std::string_view p)
{
    std::vector<Element> out;
    for (std::size_t i = 0; i < p.size();) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c == '*') {
            if (out.empty() || out.back().kind != Kind::star)
                out.push_back({Kind::star, {}});
            ++i;
        } else if (c == '?') {
            out.push_back({Kind::any, {}});
            ++i;
        } else if (c == '$' && i + 1 == p.size()) {
            out.push_back({Kind::end, {}});
            ++i;
        } else {
            std::size_t n = (sjis_lead(c) && i + 1 < p.size()) ? 2 : 1;
            out.push_back({Kind::literal, p.substr(i, n)});
            i += n;
        }
    }
    return out;
}

// Character length at every byte of text; 0 marks a byte inside a character.
std::vector<uint8_t> char_steps(std::string_view s)
{
    std::vector<uint8_t> step(s.size() + 1, 0);
    for (std::size_t i = 0; i < s.size();) {
        bool pair = sjis_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() && s[i + 1] != '\0';
        step[i] = pair ? 2 : 1;
        i += step[i];
    }
    step[s.size()] = 1; // the end is a boundary
    return step;
}

// Byte length of the match of the elements at every position of s (-1: no
// match; only character boundaries are filled).
std::vector<long> match_lengths(std::string_view s, const std::vector<Element>& pat)
{
    const std::size_t n = s.size();
    std::vector<uint8_t> step = char_steps(s);
    std::vector<long> next(n + 1, 0); // past the last element: empty match
    std::vector<long> cur(n + 1, -1);
    for (std::size_t e = pat.size(); e-- > 0;) {
        const Element& el = pat[e];
        bool star_takes_all = el.kind == Kind::star
                              && (e + 1 == pat.size() || (e + 2 == pat.size() && pat[e + 1].kind == Kind::end));
        long best = -1; // for '*': the furthest boundary where the rest matches
        for (std::size_t si = n + 1; si-- > 0;) {
            cur[si] = -1;
            if (step[si] == 0)
                continue;
            switch (el.kind) {
            case Kind::end:
                cur[si] = si == n ? 0 : -1;
                break;
            case Kind::any:
                if (si < n && next[si + step[si]] >= 0)
                    cur[si] = step[si] + next[si + step[si]];
                break;
            case Kind::literal:
                if (si < n && step[si] == el.bytes.size() && s.substr(si, step[si]) == el.bytes
                    && next[si + step[si]] >= 0)
                    cur[si] = static_cast<long>(step[si]) + next[si + step[si]];
                break;
            case Kind::star:
                if (star_takes_all) {
                    cur[si] = static_cast<long>(n - si);
                } else {
                    if (best < 0 && next[si] >= 0)
                        best = static_cast<long>(si);
                    if (best >= 0)
                        cur[si] = best - static_cast<long>(si) + next[static_cast<std::size_t>(best)];
                }
                break;
            }
        }
        next.swap(cur);
    }
    return next;
}

bool same_letter(unsigned char a, unsigned char b)
{
    if (a >= 'A' && a <= 'Z')
        a = static_cast<unsigned char>(a + 0x20);
    if (b >= 'A' && b <= 'Z')
        b = static_cast<unsigned char>(b + 0x20);
    return a == b;
}

} // namespace

bool wild_search(std::string_view text, std::string_view pattern, std::size_t& pos, std::size_t& len)
{
    bool anchored = !pattern.empty() && pattern[0] == '^';
    if (anchored)
        pattern.remove_prefix(1);
    std::vector<long> m = match_lengths(text, compile(pattern));
    long best = -1;
    std::size_t at = 0;
    for (std::size_t si = 0; si <= text.size(); ++si) {
        if (m[si] > best) {
            best = m[si];
            at = si;
        }
        if (anchored)
            break;
    }
    if (best < 0)
        return false;
    pos = at;
    len = static_cast<std::size_t>(best);
    return true;
}

bool wild_search(std::string_view text, const char* pattern, std::size_t& pos, std::size_t& len)
{
    if (pattern == nullptr)
        return false;
    return wild_search(text, std::string_view(pattern), pos, len);
}

bool wild_match(std::string_view text, std::string_view pattern, std::size_t& len)
{
    std::vector<long> m = match_lengths(text, compile(pattern));
    if (m[0] < 0)
        return false;
    len = static_cast<std::size_t>(m[0]);
    return true;
}

bool str_abbrev_match(std::string_view keyword, std::string_view typed, std::size_t least)
{
    if (typed.size() < least || typed.size() > keyword.size())
        return false;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(keyword[i]);
        unsigned char b = static_cast<unsigned char>(typed[i]);
        if (sjis_lead(a)) { // a double-byte character compares exactly, and whole
            if (i + 1 >= typed.size() || a != b || keyword[i + 1] != typed[i + 1])
                return false;
            ++i;
            continue;
        }
        if (!same_letter(a, b))
            return false;
    }
    return true;
}

} // namespace kavo
