// ISH engines: round trips in every mode and at the line and block edges,
// repair of lost lines, the header and refused input.
#include "core/text/crc16.h"
#include "core/transfer/ish.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kavo {
namespace {

// Turns seeded random bytes into ISH text, damages chosen lines and checks what the decoder makes
// of the rest: its state, the recovered data and its messages. encode runs an IshEncoder in the
// order banner, headers, blocks, finish, and lines_of cuts the result into lines. line_index finds
// the lines to damage, and decode_lines feeds them to a fresh IshDecoder that must be told when
// the input ends. Further helpers rebuild headers and parity lines with a correct CRC, so that the
// decoder judges their content.
std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

std::string encode(std::string_view data, int mode, std::string_view title = "data.bin")
{
    IshSendInfo info;
    info.title = title;
    info.size = static_cast<uint32_t>(data.size());
    info.mode = mode;
    IshEncoder enc(info);
    std::string text = enc.banner() + enc.header_text();
    std::size_t at = 0;
    // next_chunk says how many bytes the next block takes and gives no value when none is left, so
    // the offset must advance by exactly that count.
    while (auto n = enc.next_chunk()) {
        auto* p = reinterpret_cast<const uint8_t*>(data.data()) + at;
        text += enc.encode_block(std::span<const uint8_t>(p, *n));
        at += *n;
    }
    return text + enc.finish();
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

struct Decoded {
    IshDecoder::State state;
    std::string data;
    std::string text;
};

Decoded decode_lines(const std::vector<std::string>& lines)
{
    IshDecoder dec;
    Decoded d;
    for (const auto& l : lines) {
        dec.line(l);
        // Data and messages are taken after each line and added up, since blocks can come out
        // before the input ends.
        d.data += dec.take_data();
        d.text += dec.take_text();
    }
    // The last block may be completed or given up only here, so both outputs are drained once more
    // and the state is read last.
    dec.end_of_input();
    d.data += dec.take_data();
    d.text += dec.take_text();
    d.state = dec.state();
    return d;
}

// Data lines in the text (they start after the header lines and are not
// separators), by block: the index into lines of line `n` (1-based) of
// block `b` (0-based), counting P1 and P2 as the last two of a block.
std::size_t line_index(const std::vector<std::string>& lines, std::size_t skip, std::size_t nth)
{
    // nth counts from 0 and passes over separators. With S-JIS, 0 to 69 are the data lines of the
    // first block, 70 and 71 its parity lines, and 72 is the first line of the second block.
    std::size_t seen = 0;
    for (std::size_t i = skip; i < lines.size(); ++i) {
        if (lines[i].starts_with("---"))
            continue;
        if (seen++ == nth)
            return i;
    }
    // Tests that index with the result do not check it, so they must ask for a line that exists.
    return lines.size();
}

TEST(Ish, RoundTripsEveryModeAtLineAndBlockEdges)
{
    for (int mode = 0; mode <= 3; ++mode) {
        // Modes 2 and 3 share the S-JIS geometry.
        const IshGeometry& g = ish_geometry(mode == 0 ? IshCode::jis7 : mode == 1 ? IshCode::jis8 : IshCode::sjis);
        const auto K = static_cast<std::size_t>(g.K);
        // A line holds K data bytes and a block K lines, and the two bytes of the file CRC need
        // room as well. K - 2 therefore fills one line exactly and K - 1 runs over into a second;
        // K * K - 2 and K * K - 1 do the same with a block.
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, K - 2, K - 1, K * K - 2, K * K - 1, K * K,
                                 K * K + 5, std::size_t{20000}}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " size " + std::to_string(size));
            std::string data = random_bytes(size, static_cast<unsigned>(size + mode));
            std::string text = encode(data, mode);
            for (const auto& l : lines_of(text)) {
                if (!l.starts_with("<<<") && !l.starts_with("---")) {
                    // Headers have their own line form: 78 characters after '!' and 79 after '#'.
                    // Modes 2 and 3 also use the '#' header, so only their other lines have the
                    // S-JIS length g.chars.
                    ASSERT_EQ(l.size(), static_cast<std::size_t>(l[0] == '!' ? 78 : (mode == 1 || l[0] == '#') ? 79 : g.chars));
                }
            }
            Decoded d = decode_lines(lines_of(text));
            EXPECT_EQ(d.state, IshDecoder::State::done) << d.text;
            EXPECT_EQ(d.data, data);
        }
    }
}

TEST(Ish, SameResultFedByteByByteOrWhole)
{
    std::string data = random_bytes(9000, 7);
    // The junk line and the trailing text must be passed over without changing the state or the
    // data.
    std::string text = "junk before\r\n" + encode(data, 2) + "trailing\n";
    IshDecoder whole, bytes;
    whole.feed(text);
    whole.end_of_input();
    std::string got_bytes;
    for (char c : text) {
        bytes.feed(std::string_view(&c, 1));
        // This decoder is drained after each byte and the other only at the end, so the test also
        // shows that untaken output is kept.
        got_bytes += bytes.take_data();
    }
    bytes.end_of_input();
    EXPECT_EQ(whole.state(), IshDecoder::State::done);
    EXPECT_EQ(bytes.state(), IshDecoder::State::done);
    EXPECT_EQ(whole.take_data(), data);
    EXPECT_EQ(got_bytes, data);
    EXPECT_EQ(whole.take_text(), bytes.take_text());
}

TEST(Ish, EmptyFileIsOneDataLineHoldingTheCrc)
{
    std::string text = encode("", 2, "empty.txt");
    auto lines = lines_of(text);
    // Banner, three headers, one data line, P1, P2, the closing separator.
    ASSERT_EQ(lines.size(), 8u);
    // The announced count includes the banner itself and the closing separator.
    EXPECT_EQ(lines[0], "<<< empty.txt for UNIX (use ish) [8 lines] >>>");
    EXPECT_EQ(lines[1], lines[2]);
    EXPECT_EQ(lines[1][0], '#');
    EXPECT_EQ(lines[7], "--- empty.txt (8/8) ---");
    std::array<uint8_t, ish_max_t> row{};
    ASSERT_TRUE(ish_decode_line(IshCode::sjis, lines[4], row));
    EXPECT_EQ(row[0], 1);
    // The file CRC starts at 0xFFFF and is stored inverted, high byte first, behind the line
    // number in row[0].
    uint16_t crc = static_cast<uint16_t>(~crc16_update(0xFFFF, std::string_view{}));
    EXPECT_EQ(row[1], crc >> 8);
    EXPECT_EQ(row[2], crc & 0xFF);
}

TEST(Ish, HeaderNamesAndBanner)
{
    struct Case {
        std::string_view title;
        int mode;
        std::string_view banner_start;
        std::string_view decoded;
    } cases[] = {
        {"longfilename", 0, "<<< longfile.ame for UNIX (use ish) [", "longfile.ame"},
        {"readme", 1, "<<< readme for UNIX (use ish) [", "readme"},
        {"Arch.LZH", 2, "<<< arch.lzh for UNIX (use ish & LHarc) [", "arch.lzh"},
        {"tool.zip", 3, "<<< tool.zip for UNIX (use minimum-ish & zip) [", "tool.zip"},
    };
    for (const auto& c : cases) {
        std::string text = encode("abc", c.mode, c.title);
        EXPECT_TRUE(text.starts_with(c.banner_start)) << text.substr(0, 60);
        auto lines = lines_of(text);
        EXPECT_EQ(lines[1][0], c.mode == 0 ? '!' : '#');
        Decoded d = decode_lines(lines);
        // decode_lines does not hand out the header, so a second decoder reads the same lines for
        // the name.
        IshDecoder dec;
        for (const auto& l : lines)
            dec.line(l);
        EXPECT_EQ(dec.header().name, c.decoded);
        EXPECT_EQ(d.data, "abc");
    }
}

TEST(Ish, AnnouncedCountMatchesTheClosingSeparatorForSmallFiles)
{
    // 300 bytes and the two CRC bytes take five lines of 70. With the banner, three headers, two
    // parity lines and the separator that makes 12.
    std::string text = encode(random_bytes(300, 1), 2);
    auto lines = lines_of(text);
    std::string n = std::to_string(lines.size());
    EXPECT_NE(lines[0].find("[" + n + " lines]"), std::string::npos);
    EXPECT_EQ(lines.back(), "--- data.bin (" + n + "/" + n + ") ---");
}

TEST(Ish, AnyTwoLostLinesOfABlockAreRepaired)
{
    // Two blocks of S-JIS (70 data lines a block) and a short third one.
    std::string data = random_bytes(70 * 70 * 2 + 500, 3);
    auto lines = lines_of(encode(data, 2));
    const std::size_t first = 4; // banner and three headers
    // Each pair lies within one block, as two parity lines can replace no more than two lines. 70
    // and 71 are the parity lines themselves. The third block starts at 144, and its 502 bytes
    // with the CRC take eight lines, so 151 is its last data line.
    struct Lost {
        std::size_t a, b;
    } cases[] = {{0, 1}, {0, 69}, {5, 40}, {3, 70}, {10, 71}, {70, 71}, {69, 70}, {144, 145}, {150, 151}, {144, 151}};
    for (auto [a, b] : cases) {
        SCOPED_TRACE(std::to_string(a) + "," + std::to_string(b));
        auto damaged = lines;
        std::size_t ia = line_index(lines, first, a), ib = line_index(lines, first, b);
        damaged[ia] = "lost";
        // The line keeps its length and differs in one character, so the damage has to be noticed
        // by the line CRC. Choosing between A and B makes sure that the character really changes.
        damaged[ib][20] = damaged[ib][20] == 'A' ? 'B' : 'A'; // fails its CRC
        Decoded d = decode_lines(damaged);
        EXPECT_EQ(d.state, IshDecoder::State::done) << d.text;
        EXPECT_EQ(d.data, data);
    }
}

TEST(Ish, ThirdLostLineOrTruncationFailsWithoutClaimingTheFile)
{
    std::string data = random_bytes(70 * 70 + 100, 4);
    auto lines = lines_of(encode(data, 2));
    auto three = lines;
    // The index is searched again after each erase, so the lines lost are 2, 5 and 8 of the
    // original count, all in the first block.
    for (std::size_t n : {2, 4, 6})
        three.erase(three.begin() + static_cast<std::ptrdiff_t>(line_index(three, 4, n)));
    Decoded d = decode_lines(three);
    EXPECT_EQ(d.state, IshDecoder::State::failed);
    EXPECT_NE(d.text.find("\x03\x07\ntoo many errors.\n"), std::string::npos);

    // Cut after the first block: the missing lines of the second are too many.
    auto cut = lines;
    // Everything up to the parity lines of the first block stays. The second block loses its two
    // data lines and both parity lines.
    cut.resize(line_index(lines, 4, 72));
    d = decode_lines(cut);
    EXPECT_EQ(d.state, IshDecoder::State::failed);
    EXPECT_NE(d.text.find("too many errors."), std::string::npos);
    // Data of earlier blocks may already have been handed out when the decoder fails, so only the
    // state tells whether the file is whole.
    EXPECT_LT(d.data.size(), data.size());
}

TEST(Ish, MinimumModeCannotRepairADamagedLine)
{
    std::string data = random_bytes(500, 5);
    auto lines = lines_of(encode(data, 3));
    // The undamaged text must decode first, so that the failure below can only come from the
    // replaced line.
    EXPECT_EQ(decode_lines(lines).data, data);
    lines[line_index(lines, 2, 3)] = "x";
    Decoded d = decode_lines(lines);
    EXPECT_EQ(d.state, IshDecoder::State::failed);
    EXPECT_NE(d.text.find("too many errors."), std::string::npos);
}

TEST(Ish, RepeatedHeadersAndNoiseAreSkipped)
{
    std::string data = random_bytes(1000, 6);
    auto lines = lines_of(encode(data, 0));
    // The repeated header lands behind the three real ones, and the chatter then goes in behind
    // the first data line.
    lines.insert(lines.begin() + 4, lines[1]);
    lines.insert(lines.begin() + 6, "some chatter from the terminal");
    EXPECT_EQ(decode_lines(lines).data, data);
}

// Builds a header line with one byte changed.
std::string header_with(std::size_t at, uint8_t value, IshCode code = IshCode::jis8)
{
    std::string text = encode("x", 2);
    auto head = ish_header_bytes(lines_of(text)[1]);
    EXPECT_TRUE(head.has_value());
    (*head)[at] = value;
    const IshGeometry& g = ish_geometry(code);
    // The CRC is written anew after the change. Otherwise the line would be dropped as damaged and
    // the check of the changed field never reached.
    crc16_put(std::span<uint8_t>(head->data(), static_cast<std::size_t>(g.T)), static_cast<std::size_t>(g.W));
    return ish_encode_line(code, std::span<const uint8_t>(head->data(), static_cast<std::size_t>(g.T)));
}

TEST(Ish, UnsoundHeadersAreRefused)
{
    struct Case {
        std::size_t at;
        uint8_t value;
        std::string_view text;
    } cases[] = {
        {1, 1, "Unknown version of ISH.\n"},   // format version
        {11, 9, "Unknown version of ISH.\n"},  // no such decoder
        {6, 3, "Unknown version of ISH.\n"},   // line length not that of the decoder
        {6, 200, "Unknown version of ISH.\n"},
        {5, 0xFF, "Unknown version of ISH.\n"}, // size beyond 2 GiB
        {12, '.', "Unsafe file name in ISH header.\n"},
        {12, '-', "Unsafe file name in ISH header.\n"},
    };
    for (const auto& c : cases) {
        IshDecoder dec;
        // One header line is enough for the refusal; neither data lines nor end_of_input are
        // needed.
        dec.line(header_with(c.at, c.value));
        EXPECT_EQ(dec.state(), IshDecoder::State::failed) << c.at;
        EXPECT_EQ(dec.take_text(), c.text);
        EXPECT_TRUE(dec.take_data().empty());
    }
}

// The JIS-8 character of a 7-bit value.
char jis8_char(unsigned v)
{
    // A character carries seven bits and the first one comes from byte 0 alone, so the other bytes
    // can stay zero.
    std::array<uint8_t, 69> b{};
    b[0] = static_cast<uint8_t>(v);
    return ish_encode_line(IshCode::jis8, b)[0];
}

// A JIS-8 text as an older sender writes it: header byte 25 is 0 and every
// second parity line is numbered T - 1 and carries all W diagonal sums in
// 70 bytes (80 characters), its CRC over the first 68.
std::vector<std::string> older_jis8(const std::vector<std::string>& lines)
{
    const IshGeometry& g = ish_geometry(IshCode::jis8);
    std::vector<std::string> out;
    for (const std::string& l : lines) {
        std::array<uint8_t, ish_max_t> b{};
        // Lines that do not decode are copied as they are. The order of the tests matters, because
        // b is only meaningful after a successful decode.
        if (l.starts_with("<<<") || l.starts_with("---") || !ish_decode_line(IshCode::jis8, l, b)) {
            out.push_back(l);
        } else if (b[0] == 0) { // a header
            b[25] = 0;
            crc16_put(std::span<uint8_t>(b.data(), static_cast<std::size_t>(g.T)), static_cast<std::size_t>(g.W));
            out.push_back(ish_encode_line(IshCode::jis8, std::span<const uint8_t>(b.data(), static_cast<std::size_t>(g.T))));
        } else if (b[0] == g.T) { // P2
            std::array<uint8_t, 70> old{};
            old[0] = static_cast<uint8_t>(g.T - 1);
            unsigned sum = 0;
            for (int x = 1; x <= g.K; ++x)
                sum += old[static_cast<std::size_t>(x)] = b[static_cast<std::size_t>(x)];
            // The last sum is derived from the other K: together they must give 26 modulo 256. If
            // the others add up to 300, this byte is 238, since 538 is 2 * 256 + 26.
            old[static_cast<std::size_t>(g.K) + 1] = static_cast<uint8_t>(26 - sum);
            crc16_put(std::span<uint8_t>(old), 68);
            // 80 characters of seven bits hold the 560 bits of 70 bytes. The encoder returns 79
            // characters, which cover 69 bytes and the lowest bit of old[69]; the other seven bits
            // form the character added here.
            out.push_back(ish_encode_line(IshCode::jis8, old) + jis8_char(old[69] >> 1));
        } else {
            out.push_back(l);
        }
    }
    return out;
}

TEST(Ish, OlderJis8SendersLongSecondParityLinesRepairTheirBlock)
{
    // Two whole blocks of JIS-8 (66 data lines a block) and a short third.
    std::string data = random_bytes(66 * 66 * 2 + 300, 9);
    const auto lines = older_jis8(lines_of(encode(data, 1)));
    const std::size_t first = 4; // banner and three headers
    // 66 data lines and the first parity line come before it, so 67 is the second parity line of
    // the first block.
    ASSERT_EQ(lines[line_index(lines, first, 67)].size(), 80u);
    ASSERT_EQ(lines[line_index(lines, first, 67)][0], 'y');
    // An equal pair means no damage. In {3, 66} and {68, 134} a data line and the first parity
    // line of its block are lost, so the repair rests on the long line alone; {5, 40} and {136,
    // 138} need both parity lines.
    struct Lost {
        std::size_t a, b;
    } cases[] = {{0, 0}, {3, 66}, {5, 40}, {68, 134}, {136, 138}};
    for (auto [a, b] : cases) {
        SCOPED_TRACE(std::to_string(a) + "," + std::to_string(b));
        auto damaged = lines;
        if (a != b) {
            damaged[line_index(lines, first, a)] = "lost";
            damaged[line_index(lines, first, b)] = "lost";
        }
        Decoded d = decode_lines(damaged);
        EXPECT_EQ(d.state, IshDecoder::State::done) << d.text;
        EXPECT_EQ(d.data, data);
    }
    // The long form is no line of the current JIS-8 form.
    std::array<uint8_t, ish_max_t> row{};
    EXPECT_FALSE(ish_decode_line(IshCode::jis8, lines[line_index(lines, first, 67)], row));
}

} // namespace
} // namespace kavo
