// Decoding of received Internet mail, header value and address checks, and
// the RFC 822 date.
#include "network/internet/inet_message.h"

#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/mime.h"
#include "core/text/time_scan.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace kavo {

namespace {

// Turns the raw bytes of a received mail into Shift-JIS text and the header values stored with it,
// and also checks addresses and converts dates. inet_decode splits the message into views of raw,
// put_header writes the header and hands each joined line on twice, decoded for header_field and
// undecoded for MimeHead, and put_body then picks how the body is written. A multipart body goes
// through put_multipart, which calls put_header and put_body again for each part. Nothing is kept
// between calls, but raw must stay alive until the decode ends, since the lines point into it.
constexpr std::array<const char*, 12> month_names = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 7> day_names = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// Takes off a CR as well as blanks, which skip_blanks does not do at the front.
std::string_view trim_right(std::string_view s)
{
    while (!s.empty() && (is_blank(s.back()) || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string_view skip_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

// The physical lines of the message: LF or CR LF ends a line; a line longer
// than inet_line_max goes on as a new line.
std::vector<std::string_view> split_lines(std::string_view raw)
{
    std::vector<std::string_view> out;
    while (!raw.empty()) {
        std::size_t lf = raw.find('\n');
        std::size_t len = lf == std::string_view::npos ? raw.size() : lf;
        std::size_t take = len;
        // Forgetting the LF makes the step below drop just the bytes taken, so the rest of the
        // line starts the next round: 1200 bytes before an LF become pieces of 511, 511 and 178.
        if (len > inet_line_max) {
            take = len = inet_line_max;
            lf = std::string_view::npos;
        }
        std::string_view line = raw.substr(0, take);
        if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos)
            line.remove_suffix(1);
        out.push_back(line);
        raw.remove_prefix(lf == std::string_view::npos ? len : lf + 1);
    }
    return out;
}

// A decoded line as it is stored: Shift-JIS, no control bytes but TAB.
std::string decode_line(std::string_view line)
{
    // The cleaning comes after the decoding, so control bytes that were hidden inside an encoded
    // word are removed too.
    return header_clean(mime_decode_header(line));
}

std::string cut(std::string_view s, std::size_t max)
{
    return std::string(s.substr(0, sjis_fit(s, max)));
}

// "From:" value: name and address.
void parse_from(std::string_view v, InetDecoded& out)
{
    std::string_view addr, name;
    // Two forms are known: `Taro <t@x>` with the name in front, and `t@x (Taro)` with the name in
    // brackets behind. A closing '>' at the very end decides for the first.
    if (!v.empty() && v.back() == '>') {
        const std::size_t lt = v.rfind('<');
        addr = lt == std::string_view::npos ? v.substr(0, v.size() - 1) : v.substr(lt + 1, v.size() - lt - 2);
        name = lt == std::string_view::npos ? std::string_view{} : v.substr(0, lt);
        if (!v.empty() && v.front() == '"') {
            const std::size_t q = v.find('"', 1);
            // q and lt count from the start of v while the name starts at 1, hence the - 1: in
            // `"Taro" <t@x>` q is 5 and the name has 4 bytes. Without a closing quote before the
            // '<', the name runs up to the '<'.
            name = v.substr(1, (q == std::string_view::npos || q > lt ? lt : q) - 1);
        }
    } else {
        const std::size_t open = v.find('(');
        addr = v.substr(0, open);
        if (open != std::string_view::npos) {
            std::string_view rest = v.substr(open + 1);
            name = rest.substr(0, rest.find(')'));
        }
    }
    // The trimmed view points into the string that cut returns, which lives until the end of this
    // statement, so the copy has to be made here. Leading blanks of the address count toward its
    // limit, those of the name do not.
    out.from_addr = std::string(trim_right(skip_blanks(cut(addr, inet_addr_max))));
    out.from_name = std::string(trim_right(cut(skip_blanks(name), inet_name_max)));
}

// "<addr>" of an envelope value; empty for "<>" or nothing usable.
std::string envelope_of(std::string_view v)
{
    const std::size_t lt = v.find('<');
    if (lt != std::string_view::npos) {
        const std::size_t gt = v.find('>', lt);
        if (gt == std::string_view::npos)
            return {};
        v = v.substr(lt + 1, gt - lt - 1);
    } else {
        // Without '<' the value ends at the first blank, so `a!b!user Mon Jan 5` gives `a!b!user`.
        v = v.substr(0, v.find_first_of(" \t"));
    }
    // An address that is too long is dropped, not cut, because a shortened one would name a
    // different mailbox.
    return v.size() <= inet_addr_max ? std::string(v) : std::string{};
}

// One complete (joined) header line.
void header_field(std::string_view line, InetDecoded& out)
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = skip_blanks(line.substr(colon + 1));
    if (value.empty())
        return;
    // A repeated From, Subject or Date replaces the earlier one, while the first Return-Path that
    // gives an address stays. The date gets the whole line because inet_parse_date steps over the
    // field name itself.
    if (equal_nocase(name, "from"))
        parse_from(value, out);
    else if (equal_nocase(name, "subject"))
        out.subject = cut(value, 63);
    else if (equal_nocase(name, "date"))
        out.time = inet_parse_date(line);
    else if (equal_nocase(name, "return-path") && out.envelope.empty())
        out.envelope = envelope_of(value);
}

void put_line(std::string& text, std::string_view line)
{
    text.append(line);
    text.append("\r\n");
}

// The value of a parameter of a Content-Type value ("charset", "boundary"),
// its quotes removed; empty when it is not there.
std::string mime_param(std::string_view value, std::string_view name)
{
    std::size_t semi = value.find(';');
    while (semi != std::string_view::npos) {
        value.remove_prefix(semi + 1);
        // p is not cut at the next ';', so a quoted value may hold one: `boundary="a;b"` gives
        // `a;b`. For a parameter without '=', the '=' of a later one is found, the name does not
        // match, and the loop moves on.
        std::string_view p = skip_blanks(value);
        const std::size_t eq = p.find('=');
        if (eq != std::string_view::npos && equal_nocase(trim_right(p.substr(0, eq)), name)) {
            std::string_view v = skip_blanks(p.substr(eq + 1));
            if (!v.empty() && v.front() == '"')
                return std::string(v.substr(1, v.find('"', 1) == std::string_view::npos ? v.npos : v.find('"', 1) - 1));
            return std::string(trim_right(v.substr(0, v.find_first_of("; \t"))));
        }
        semi = value.find(';');
    }
    return {};
}

// What the MIME header lines of a message or a part say of its body.
struct MimeHead {
    std::string type;     // e.g. "text/plain"; empty without Content-Type
    std::string charset;
    std::string boundary; // of a multipart body
    std::string encoding; // Content-Transfer-Encoding

    // One complete header line, undecoded.
    void field(std::string_view line)
    {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim_right(skip_blanks(line.substr(colon + 1)));
        if (equal_nocase(name, "content-type")) {
            type = std::string(trim_right(value.substr(0, value.find(';'))));
            charset = mime_param(value, "charset");
            boundary = mime_param(value, "boundary");
        } else if (equal_nocase(name, "content-transfer-encoding")) {
            encoding = std::string(value);
        }
    }

    // A body without a Content-Type counts as text.
    bool is_text() const { return type.empty() || starts_nocase(type, "text/"); }
    // Without a boundary the parts cannot be told apart, so such a body is not treated as
    // multipart.
    bool is_multipart() const { return starts_nocase(type, "multipart/") && !boundary.empty(); }
    // A text whose bytes are not ISO-2022-JP lines as they stand.
    bool needs_decoding() const
    {
        return is_text() && (equal_nocase(encoding, "base64") || equal_nocase(encoding, "quoted-printable") ||
                             !mime_charset_is_jis(charset));
    }
};

// The header lines from lines[i] to the empty line that ends them (which is
// taken too), written decoded; a line followed by lines that start with a
// blank goes on there (each continuation written after a TAB). on_field gets
// each complete line, undecoded and decoded. Returns where the body begins.
template <class OnField>
std::size_t put_header(std::span<const std::string_view> lines, std::size_t i, std::string& text, OnField on_field)
{
    for (; i < lines.size(); ++i) {
        // Kept undecoded beside the decoded line, so that MIME parameters such as the boundary are
        // compared with the bytes of the body as they were received.
        std::string raw_line(lines[i]);
        std::string line = decode_line(lines[i]);
        put_line(text, line);
        while (i + 1 < lines.size() && !lines[i + 1].empty() && is_blank(lines[i + 1].front())) {
            const std::string more = decode_line(lines[i + 1].substr(1));
            put_line(text, "\t" + more);
            // Just the one leading blank is dropped and nothing is put in its place, in both the
            // raw and the decoded line.
            raw_line += lines[i + 1].substr(1);
            line += more;
            ++i;
        }
        line = std::string(trim_right(line));
        // Tested after trimming, so a line of blanks ends the header too. It has already been
        // written, which keeps the separator in the text. If the lines run out first, the function
        // returns lines.size() and the body is empty.
        if (line.empty())
            return i + 1;
        on_field(trim_right(raw_line), line);
    }
    return i;
}

// A text body in Base64, quoted-printable or a character set other than
// ISO-2022-JP: decoded whole, then written line by line in Shift-JIS.
void put_decoded_text(std::span<const std::string_view> lines, const MimeHead& head, std::string& text)
{
    std::string raw;
    for (std::string_view l : lines) {
        // The line ends were taken off by split_lines. They are put back because the body is
        // decoded as a whole, where an encoded unit may reach over a line end.
        raw.append(l);
        raw.push_back('\n');
    }
    const std::string sjis = mime_to_sjis(head.charset, mime_decode_body(head.encoding, raw));
    // The decoded text is split again, so the line limit holds for it as well. It is already
    // Shift-JIS, so it is cleaned but not run through decode_line, which would decode it a second
    // time.
    for (std::string_view line : split_lines(sjis))
        put_line(text, header_clean(line));
}

// Limits the recursion of put_body and put_multipart: depths 0 to 7 are split into parts, and a
// multipart body at depth 8 is written line by line.
constexpr int mime_depth_max = 8;

void put_body(std::span<const std::string_view> lines, const MimeHead& head, std::string& text, int depth);

// A multipart body: preamble, each part's header and body, epilogue.
void put_multipart(std::span<const std::string_view> lines, const MimeHead& head, std::string& text, int depth)
{
    const std::string delim = "--" + head.boundary;
    const std::string close = delim + "--";
    auto is_delim = [&](std::string_view l) { return trim_right(l) == delim || trim_right(l) == close; };
    std::size_t i = 0;
    for (; i < lines.size() && !is_delim(lines[i]); ++i)
        put_line(text, decode_line(lines[i]));
    // Each round starts with i on a delimiter line, which is written too. The closing delimiter
    // ends the loop and leaves i on the first line of the epilogue.
    while (i < lines.size()) {
        put_line(text, decode_line(lines[i]));
        if (trim_right(lines[i++]) == close)
            break;
        MimeHead part;
        // Part headers go to a MimeHead of their own and not to header_field, so a From or Subject
        // inside a part does not change the values of the mail.
        const std::size_t body = put_header(lines, i, text, [&](std::string_view raw_line, std::string_view) {
            part.field(raw_line);
        });
        std::size_t end = body;
        while (end < lines.size() && !is_delim(lines[end]))
            ++end;
        // The nested call sees just the lines before the next delimiter of this level, so an inner
        // multipart that is never closed cannot swallow the parts after it.
        put_body(lines.subspan(body, end - body), part, text, depth + 1);
        i = end;
    }
    for (; i < lines.size(); ++i)
        put_line(text, decode_line(lines[i]));
}

void put_body(std::span<const std::string_view> lines, const MimeHead& head, std::string& text, int depth)
{
    // The order decides: a multipart body is split first, then encoded text is decoded. What is
    // left, including Base64 parts that are not text, is written as its lines stand, through
    // decode_line.
    if (head.is_multipart() && depth < mime_depth_max)
        put_multipart(lines, head, text, depth);
    else if (head.needs_decoding())
        put_decoded_text(lines, head, text);
    else
        for (std::string_view l : lines)
            put_line(text, decode_line(l));
}

} // namespace

std::string header_clean(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        // The cast is needed where char is signed: Shift-JIS bytes from 0x80 up would be negative
        // there and fail the test below.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F)
            out.push_back(c);
        else if (c == '\t')
            out.push_back(c);
    }
    return out;
}

bool mail_address_plain(std::string_view addr, bool local_ok)
{
    if (addr.empty() || addr.size() > inet_addr_max || addr.front() == '-')
        return false;
    for (char c : addr) {
        const auto u = static_cast<unsigned char>(c);
        // The unsigned value refuses blanks, control bytes and everything from 0x7F up in one
        // test. A comma and a semicolon are refused as well.
        if (u <= 0x20 || u >= 0x7F || std::string_view("<>()\"\\,;").find(c) != std::string_view::npos)
            return false;
    }
    const std::size_t at = addr.find('@');
    if (at == std::string_view::npos)
        return local_ok;
    // Refuses `@host`, `user@` and `a@b@c`.
    return at > 0 && at + 1 < addr.size() && addr.find('@', at + 1) == std::string_view::npos;
}

std::string rfc822_zone(long gmtoff)
{
    const long a = std::labs(gmtoff) / 60;
    std::array<char, 16> buf{};
    // The digits come from the absolute offset and the sign from gmtoff: -12600 seconds are 210
    // minutes, giving 3 and 30, so `-0330`.
    std::snprintf(buf.data(), buf.size(), "%c%02ld%02ld", gmtoff < 0 ? '-' : '+', a / 60 % 100, a % 60);
    return buf.data();
}

std::string rfc822_date(uint32_t t)
{
    const std::time_t tt = t;
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr)
        return "Thu, 1 Jan 1970 00:00:00 +0000";
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%s, %d %s %d %02d:%02d:%02d ", day_names[static_cast<std::size_t>(tm.tm_wday % 7)],
                  tm.tm_mday, month_names[static_cast<std::size_t>(tm.tm_mon % 12)], tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    // The buffer ends with a blank, so the zone can follow directly. tm_gmtoff is the offset valid
    // at that time, summer time included.
    return buf.data() + rfc822_zone(tm.tm_gmtoff);
}

uint32_t inet_parse_date(std::string_view line)
{
    const std::size_t comma = line.find(',');
    // With a comma the day name is skipped along with the field name. Without one, the five bytes
    // of `Date:` are.
    std::string_view v = comma != std::string_view::npos ? line.substr(comma + 1) : line.substr(std::min<std::size_t>(5, line.size()));
    v = skip_blanks(v);
    // day, month name, year, hh:mm:ss
    std::array<int, 1> day{};
    if (scan_ints(v, "%d", day) != 1)
        return 0;
    std::size_t p = 0;
    // scan_ints gave the value of the day but not its length, so its characters are stepped over
    // here.
    while (p < v.size() && (v[p] == '-' || v[p] == '+' || (v[p] >= '0' && v[p] <= '9')))
        ++p;
    v = skip_blanks(v.substr(p));
    if (v.size() < 3)
        return 0;
    int month = -1;
    for (std::size_t m = 0; m < month_names.size(); ++m)
        if (equal_nocase(v.substr(0, 3), month_names[m]))
            month = static_cast<int>(m);
    if (month < 0)
        return 0;
    std::array<int, 4> f{};
    if (scan_ints(v.substr(3), " %d %d:%d:%d", f) != 4)
        return 0;
    int year = f[0];
    // Two-digit years turn at 70: 26 becomes 2026 and 70 becomes 1970. Larger numbers are taken as
    // full years.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    std::tm tm{};
    tm.tm_mday = day[0];
    tm.tm_mon = month;
    tm.tm_year = year - 1900;
    tm.tm_hour = f[1];
    tm.tm_min = f[2];
    tm.tm_sec = f[3];
    tm.tm_isdst = 0;
    const auto t = local_time_fixed(tm, f[1]);
    return t ? to_stored_time(*t) : 0;
}

InetDecoded inet_decode(std::string_view raw, bool uucp)
{
    InetDecoded out;
    const std::vector<std::string_view> lines = split_lines(raw);
    std::size_t i = 0;
    std::string uucp_sender;
    if (uucp && !lines.empty()) {
        std::string_view env = lines[0];
        if (env.substr(0, 5) == "From ")
            uucp_sender = envelope_of(skip_blanks(env.substr(5)));
        // The first line is skipped with UUCP even if it does not start with `From `; the sender
        // then stays empty.
        i = 1;
    }
    MimeHead head;
    i = put_header(std::span(lines), i, out.text, [&](std::string_view raw_line, std::string_view line) {
        header_field(line, out);
        head.field(raw_line);
    });
    put_body(std::span(lines).subspan(i), head, out.text, 0);
    // Replaces what a Return-Path may have set, even when the envelope line gave no sender.
    if (uucp)
        out.envelope = uucp_sender; // the envelope line, never a header, names the sender
    return out;
}

} // namespace kavo
