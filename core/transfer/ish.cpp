// ISH engines: header, block layout with two parity lines, separators, the
// decoder's line matching and repair of up to two lines a block.
#include "core/transfer/ish.h"

#include "core/text/crc16.h"
#include "core/text/fixed_str.h"
#include "core/transfer/received_file.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kavo {
namespace {

// Turns a file into ISH text and ISH text back into the file. The encoder fixes all totals and the
// header in its constructor; the caller then takes the banner and header text, alternates
// next_chunk and encode_block until there is no chunk, and calls finish. The decoder takes lines
// or raw pieces, waits for a header, then fills one block at a time, repairs it, appends its bytes
// to the output and starts the next. Both sides number rows alike and run one CRC over the file,
// whose complement follows the last file byte in the data stream.
constexpr std::string_view unknown_version = "Unknown version of ISH.\n";

uint16_t file_crc_update(uint16_t crc, std::span<const uint8_t> bytes)
{
    return crc16_update(crc, bytes);
}

// ASCII letters changed, the bytes of double-byte characters kept.
std::string change_case(std::string_view s, bool upper)
{
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        // The second byte of a double-byte character can have the value of an ASCII letter, so it
        // is stepped over unchanged.
        if (sjis_lead(c)) {
            ++i;
            continue;
        }
        if (upper && c >= 'a' && c <= 'z')
            out[i] = static_cast<char>(c - 32);
        if (!upper && c >= 'A' && c <= 'Z')
            out[i] = static_cast<char>(c + 32);
    }
    return out;
}

std::string_view os_text(uint8_t os)
{
    switch (os) {
    case 0: return " for MS-DOS";
    case 16: return " for CP/M and/or MSX-DOS";
    case 32: return " for OS-9";
    case 48: return " for UNIX";
    case 64: return " for Mac";
    case 255: return " for all OSs";
    default: return "";
    }
}

std::string_view archive_text(std::string_view ext)
{
    if (ext == "ARC")
        return " & arc";
    if (ext == "ZIP")
        return " & zip";
    if (ext == "LZH")
        return " & LHarc";
    if (ext == "ZOO")
        return " & zoo";
    return "";
}

// Low byte first, the order get16 reads: 0x1234 is stored as 34 12.
void put16(std::span<uint8_t> b, std::size_t at, unsigned v)
{
    b[at] = static_cast<uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

unsigned get16(std::span<const uint8_t> b, std::size_t at)
{
    return b[at] | (static_cast<unsigned>(b[at + 1]) << 8);
}

// The blank-padded field of a header, up to its first byte below 0x21.
std::string header_field(std::span<const uint8_t> b, std::size_t at, std::size_t len)
{
    std::string s;
    for (std::size_t i = at; i < at + len && b[i] >= 0x21; ++i)
        s += static_cast<char>(b[i]);
    return change_case(s, false);
}

// Builds one full text line from a row: up to W bytes of it, zeros where the row is shorter (the
// header has 32 bytes), then the line CRC at W, which brings it to T bytes.
std::string line_of(IshCode code, std::span<const uint8_t> row)
{
    const IshGeometry& g = ish_geometry(code);
    std::array<uint8_t, ish_max_t> line{};
    std::copy(row.begin(), row.begin() + std::min<std::ptrdiff_t>(std::ssize(row), g.W), line.begin());
    crc16_put(std::span<uint8_t>(line.data(), static_cast<std::size_t>(g.T)), static_cast<std::size_t>(g.W));
    return ish_encode_line(code, std::span<const uint8_t>(line.data(), static_cast<std::size_t>(g.T)));
}

// The stream is the file plus two CRC bytes, rounded up to rows of K. T - 2 equals K + 1, so this
// is (size + 2 + K - 1) / K: with K = 60 an empty file takes 61 / 60 = 1 line, and 59 bytes take
// 2.
uint64_t data_lines(uint32_t size, const IshGeometry& g)
{
    return (static_cast<uint64_t>(size) + static_cast<uint64_t>(g.T - 2)) / static_cast<uint64_t>(g.K);
}

} // namespace

IshEncoder::IshEncoder(const IshSendInfo& info)
    : code_(info.mode == 0 ? IshCode::jis7 : info.mode == 1 ? IshCode::jis8 : IshCode::sjis),
      g_(ish_geometry(code_)), minimum_(info.mode == 3), size_(info.size), os_(info.os)
{
    // The title ends at its first NUL. "notes.text" becomes NOTES and TEX in the header and
    // "notes.tex" in the banner and separators.
    std::string_view title = info.title.substr(0, info.title.find('\0'));
    std::size_t n = std::min(title.find('.'), std::size_t{8});
    n = std::min(n, title.size());
    std::string name = change_case(title.substr(0, n), true);
    std::string_view rest = n < title.size() ? title.substr(n + 1) : std::string_view{};
    ext_ = change_case(rest.substr(0, std::min({rest.find('.'), rest.size(), std::size_t{3}})), true);

    head_[1] = 0;
    head_[2] = static_cast<uint8_t>(size_ & 0xFF);
    head_[3] = static_cast<uint8_t>((size_ >> 8) & 0xFF);
    head_[4] = static_cast<uint8_t>((size_ >> 16) & 0xFF);
    head_[5] = static_cast<uint8_t>((size_ >> 24) & 0xFF);
    put16(head_, 6, static_cast<unsigned>(g_.T));
    put16(head_, 8, static_cast<unsigned>(g_.T - 1));
    head_[10] = g_.mode1;
    head_[11] = g_.mode2;
    for (std::size_t i = 0; i < 11; ++i)
        head_[12 + i] = ' ';
    std::copy(name.begin(), name.end(), head_.begin() + 12);
    std::copy(ext_.begin(), ext_.end(), head_.begin() + 20);
    head_[24] = os_;
    // Announces that P2 carries the number T, as encode_block writes it; the decoder's row_number
    // depends on this byte.
    head_[25] = 1;
    head_[26] = 1;
    put16(head_, 27, info.dos_date);
    put16(head_, 29, info.dos_time);

    display_ = change_case(name, false) + (ext_.empty() ? "" : "." + change_case(ext_, false));
    lines_total_ = data_lines(size_, g_);
    blocks_total_ = (lines_total_ + static_cast<uint64_t>(g_.K) - 1) / static_cast<uint64_t>(g_.K);
    if (minimum_) {
        // Minimum mode adds the banner, one header line and the closing line to the data lines.
        announced_ = static_cast<int>(lines_total_ + 3);
        counter_ = 2;
    } else {
        // Every block adds two parity lines, and the 5 stands for the banner, three header lines
        // and the closing line. With K = 60, a file of 100 bytes has 2 data lines and 1 block, so
        // c = 4 and the total is 4 + 0 + 5 = 9.
        uint64_t c = lines_total_ + 2 * blocks_total_;
        uint64_t total = c + (c - 1) / 49 + 5;
        if (total % 50 == 1)
            --total;
        announced_ = static_cast<int>(total);
        // The banner and the three header lines are already counted when emit numbers the first
        // data line.
        counter_ = 4;
    }
}

std::string IshEncoder::banner() const
{
    return "<<< " + display_ + std::string(os_text(os_)) + " (use " + (minimum_ ? "minimum-" : "") + "ish" +
           std::string(archive_text(ext_)) + ") [" + std::to_string(announced_) + " lines] >>>\n";
}

std::string IshEncoder::header_text() const
{
    // An S-JIS file also gets a JIS-8 header. Row number 0 makes the first digit 0, which is "!"
    // in JIS-7 and "#" in JIS-8, and ish_header_bytes picks the codec by that character.
    IshCode hc = code_ == IshCode::jis7 ? IshCode::jis7 : IshCode::jis8;
    std::string line = line_of(hc, head_) + "\n";
    return minimum_ ? line : line + line + line;
}

std::optional<std::size_t> IshEncoder::next_chunk() const
{
    if (block_ >= blocks_total_)
        return std::nullopt;
    // A block carries K rows of K bytes, 3600 with K = 60. A file of exactly 3600 bytes still
    // needs a second block for its CRC, and that block asks for 0 bytes.
    uint64_t base = block_ * static_cast<uint64_t>(g_.K) * static_cast<uint64_t>(g_.K);
    uint64_t per_block = static_cast<uint64_t>(g_.K) * static_cast<uint64_t>(g_.K);
    return base < size_ ? static_cast<std::size_t>(std::min<uint64_t>(per_block, size_ - base)) : 0;
}

void IshEncoder::emit(std::string& out, std::span<const uint8_t> row)
{
    // Separators take a line number of their own: when the next number is a multiple of 50 the
    // separator gets it and the row gets the one after.
    ++counter_;
    if (counter_ % 50 == 0 && !minimum_) {
        out += "--- " + display_ + " (" + std::to_string(counter_) + "/" + std::to_string(announced_) + ") ---\n";
        ++counter_;
    }
    out += line_of(code_, row);
    out += '\n';
}

std::string IshEncoder::encode_block(std::span<const uint8_t> chunk)
{
    const auto K = static_cast<std::size_t>(g_.K), W = static_cast<std::size_t>(g_.W);
    const uint64_t base = block_ * K * K;
    file_crc_ = file_crc_update(file_crc_, chunk);
    // The CRC is final once the chunk reaches the end of the file. Its two bytes may fall into
    // different blocks, so crc_out_ is a member; a last block with an empty chunk computes it
    // again from the same file_crc_.
    if (base + chunk.size() >= size_)
        crc_out_ = static_cast<uint16_t>(~file_crc_);
    // The last block may have fewer than K data rows. The rows above n are not sent, but they keep
    // their number and zero data, and the decoder rebuilds them the same way for the parity sums.
    const auto n = static_cast<std::size_t>(std::min<uint64_t>(K, lines_total_ - block_ * K));

    // rows[r], r = 1..K data rows, K + 1 the first parity row.
    std::array<std::array<uint8_t, ish_max_t>, ish_max_t> rows{};
    for (std::size_t r = 1; r <= K + 1; ++r)
        rows[r][0] = static_cast<uint8_t>(r);
    for (std::size_t r = 1; r <= n; ++r)
        for (std::size_t j = 1; j <= K; ++j) {
            uint64_t p = base + (r - 1) * K + (j - 1);
            uint8_t b = 0;
            if (p < size_)
                b = chunk[static_cast<std::size_t>(p - base)];
            else if (p == size_)
                b = static_cast<uint8_t>(crc_out_ >> 8);
            else if (p == static_cast<uint64_t>(size_) + 1)
                b = static_cast<uint8_t>(crc_out_ & 0xFF);
            rows[r][j] = b;
            // Subtracting each byte makes every column 1 to K, the parity row included, sum to 0
            // modulo 256.
            rows[K + 1][j] = static_cast<uint8_t>(rows[K + 1][j] - b);
        }
    // The second parity row holds sums along diagonals: diagonal x takes column x from row 1, x +
    // 1 from row 2 and so on, wrapping at W. It also crosses column 0, the row numbers. There are
    // W diagonals but room for K, so the last is left out and repair derives it.
    std::array<uint8_t, ish_max_t> p2{};
    p2[0] = static_cast<uint8_t>(g_.T);
    for (std::size_t x = 0; x < K; ++x) {
        unsigned sum = 0;
        for (std::size_t r = 1; r <= K + 1; ++r)
            sum += rows[r][(x + r - 1) % W];
        p2[x + 1] = static_cast<uint8_t>(0u - sum);
    }

    std::string out;
    for (std::size_t r = 1; r <= n; ++r)
        emit(out, std::span<const uint8_t>(rows[r].data(), W));
    if (!minimum_) {
        emit(out, std::span<const uint8_t>(rows[K + 1].data(), W));
        emit(out, std::span<const uint8_t>(p2.data(), W));
    }
    ++block_;
    return out;
}

std::string IshEncoder::finish()
{
    // The closing line takes the next number from the counter emit uses, so this belongs after the
    // last block and is called once.
    ++counter_;
    if (!minimum_ && counter_ % 50 == 0)
        return {};
    return "--- " + display_ + " (" + std::to_string(counter_) + "/" + std::to_string(announced_) + ") ---\n";
}

std::optional<std::array<uint8_t, ish_max_t>> ish_header_bytes(std::string_view text)
{
    if (text.empty() || (text[0] != '!' && text[0] != '#'))
        return std::nullopt;
    std::array<uint8_t, ish_max_t> b{};
    if (!ish_decode_line(text[0] == '!' ? IshCode::jis7 : IshCode::jis8, text, b) || b[0] != 0)
        return std::nullopt;
    return b;
}

// Decoder.

std::string IshDecoder::take_text()
{
    return std::exchange(text_, {});
}

std::string IshDecoder::take_data()
{
    return std::exchange(data_, {});
}

void IshDecoder::fail(std::string_view text)
{
    text_ += text;
    state_ = State::failed;
}

// While seeking, only a header has an effect; once done or failed, further lines are ignored.
void IshDecoder::line(std::string_view text)
{
    if (state_ == State::seeking) {
        if (auto head = ish_header_bytes(text))
            start(*head);
        return;
    }
    if (state_ != State::decoding)
        return;
    std::array<uint8_t, ish_max_t> row{};
    // "y" is digit 68 of the JIS-8 alphabet, that is T - 1, the number row_number gives P2 when
    // the header's flag is 0.
    const bool older = header_.code == IshCode::jis8 && header_.p2_flag == 0 && text.starts_with('y');
    const bool ok = older ? ish_decode_older_jis8_line(text, row) : ish_decode_line(header_.code, text, row);
    // Separators drop out here because they contain blanks, which are in no alphabet. Repeated
    // header lines either fail to decode or carry row number 0.
    if (!ok || row[0] == 0)
        return;
    good_line(row);
}

void IshDecoder::feed(std::string_view bytes)
{
    // Bytes beyond the limit are dropped up to the next LF, which bounds pending_ when the input
    // has no line ends.
    constexpr std::size_t max_line = 511;
    for (char c : bytes) {
        if (c == '\n') {
            line(pending_);
            pending_.clear();
        } else if (pending_.size() < max_line) {
            pending_ += c;
        }
    }
}

void IshDecoder::start(std::span<const uint8_t> head)
{
    auto code = ish_code_by_mode(head[11]);
    header_.size = static_cast<uint32_t>(get16(head, 2) | (get16(head, 4) << 16));
    // The test of code must come before ish_geometry(*code), which needs a value. The row length
    // in the header must also agree with the mode.
    if (head[1] != 0 || !code || static_cast<int>(get16(head, 6)) != ish_geometry(*code).T ||
        header_.size > ish_max_size)
        return fail(unknown_version);
    header_.code = *code;
    g_ = ish_geometry(*code);
    std::string name = header_field(head, 12, 8);
    std::string ext = header_field(head, 20, 3);
    header_.name = ext.empty() ? name : name + "." + ext;
    header_.os = head[24];
    header_.p2_flag = head[25];
    header_.has_time = head[26] != 0;
    header_.dos_date = static_cast<uint16_t>(get16(head, 27));
    header_.dos_time = static_cast<uint16_t>(get16(head, 29));
    // The name is tested before decoding begins, so a refused header yields no file bytes.
    if (!peer_file_name(header_.name))
        return fail("Unsafe file name in ISH header.\n");
    lines_total_ = data_lines(header_.size, g_);
    blocks_total_ = (lines_total_ + static_cast<uint64_t>(g_.K) - 1) / static_cast<uint64_t>(g_.K);
    state_ = State::decoding;
    begin_block();
}

// Maps a slot of the current block to the number its line carries. In a short block with n_ = 5
// and K = 60, slots 0 to 4 are rows 1 to 5, slot 5 is P1 with number 61, and slot 6 is P2.
int IshDecoder::row_number(std::size_t slot) const
{
    if (slot < n_)
        return static_cast<int>(slot) + 1;
    if (slot == n_)
        return g_.T - 2;
    return header_.p2_flag ? g_.T : g_.T - 1;
}

void IshDecoder::begin_block()
{
    const auto K = static_cast<uint64_t>(g_.K);
    n_ = static_cast<std::size_t>(std::min(K, lines_total_ - block_ * K));
    next_ = 0;
    missing_.clear();
    have_ = {};
    rows_ = {};
    std::array<char, 16> buf{};
    std::snprintf(buf.data(), buf.size(), "%2d/%2d", static_cast<int>(block_ + 1), static_cast<int>(blocks_total_));
    text_ += buf.data();
    // A line that closed the previous block is the first one of this block. It is copied and held_
    // cleared first, because good_line may fill held_ again.
    if (held_) {
        auto row = *held_;
        held_.reset();
        good_line(row);
    }
}

// Two lost lines are the most the two parity rows can restore, so the third ends decoding. Callers
// must return at once on false.
bool IshDecoder::add_missing(std::size_t slot)
{
    text_ += '?';
    missing_.push_back(static_cast<int>(slot));
    if (missing_.size() <= 2)
        return true;
    fail("\x03\x07\ntoo many errors.\n");
    return false;
}

void IshDecoder::good_line(std::span<const uint8_t> row)
{
    // Lines arrive in ascending order, so the search starts at the next awaited slot and whatever
    // it passes over was lost. If slot 4 is awaited and row 7 arrives, slots 4 and 5 are missing.
    std::size_t found = next_;
    while (found < n_ + 2 && row_number(found) != row[0])
        ++found;
    // A number that fits no remaining slot is taken as the start of the next block. Files without
    // parity lines pass this way too: P1 and P2 count as the two missing lines, which leaves no
    // allowance for a lost data line.
    if (found == n_ + 2) {
        std::copy(row.begin(), row.begin() + g_.T, held_.emplace().begin());
        for (std::size_t s = next_; s < n_ + 2; ++s)
            if (!add_missing(s))
                return;
        next_ = n_ + 2;
        return finish_block();
    }
    for (std::size_t s = next_; s < found; ++s)
        if (!add_missing(s))
            return;
    // Parity rows sit at K + 1 and K + 2 even in a short block, where the sums in repair expect
    // them.
    std::size_t r = found < n_ ? found + 1 : found == n_ ? static_cast<std::size_t>(g_.K) + 1 : static_cast<std::size_t>(g_.K) + 2;
    std::copy(row.begin(), row.begin() + g_.W, rows_[r].begin());
    have_[r] = true;
    text_ += '.';
    next_ = found + 1;
    if (block_complete(found))
        finish_block();
}

// P2 closes any block. The last block can end sooner, since no later line would close it: after
// its final data line when nothing is missing, or at P1 when one data line is missing, as P1 alone
// restores that.
bool IshDecoder::block_complete(std::size_t slot) const
{
    if (slot == n_ + 1)
        return true;
    if (block_ + 1 != blocks_total_)
        return false;
    if (slot + 1 == n_ && missing_.empty())
        return true;
    return slot == n_ && missing_.size() == 1 && static_cast<std::size_t>(missing_[0]) < n_;
}

void IshDecoder::end_of_input()
{
    // The last line may have come without an LF.
    if (!pending_.empty())
        line(std::exchange(pending_, {}));
    if (state_ == State::seeking)
        return fail("");
    if (state_ != State::decoding)
        return;
    held_.reset();
    // Slots not yet seen count as lost, so an input that ends just before the parity lines can
    // still complete its block.
    for (std::size_t s = next_; s < n_ + 2; ++s)
        if (!add_missing(s))
            return;
    next_ = n_ + 2;
    finish_block();
    // Still decoding means finish_block has opened another block for which there is no input.
    if (state_ == State::decoding)
        fail("file too short\n");
}

void IshDecoder::finish_block()
{
    // Repair must precede write_block, which reads the rows, and begin_block comes last because it
    // clears the rows and the missing list.
    repair();
    text_ += missing_.empty() ? "o\n" : missing_.size() == 1 ? "1\n" : "2\n";
    write_block();
    ++block_;
    if (block_ < blocks_total_)
        return begin_block();
    text_ += '\n';
    // This is the first check of the file as a whole; take_data may already have handed out bytes
    // by then, so a caller has to wait for State::done.
    if (static_cast<uint16_t>(~file_crc_) != stored_crc_)
        return fail("file CRC is not match.\n");
    state_ = State::done;
}

// Restores lost rows from the parity sums. One data row needs only P1; two rows among the data and
// P1 need P2 as well. A lost parity row alone needs nothing, as the data is complete.
void IshDecoder::repair()
{
    const auto K = static_cast<std::size_t>(g_.K), W = static_cast<std::size_t>(g_.W);
    // Row numbers take part in the diagonal sums, so they are set for lost rows and for the unsent
    // rows of a short block too.
    for (std::size_t r = 1; r <= K + 1; ++r)
        rows_[r][0] = static_cast<uint8_t>(r);
    rows_[K + 2][0] = static_cast<uint8_t>(g_.T);
    std::vector<std::size_t> bad; // rows among data rows and P1
    for (int s : missing_) {
        auto slot = static_cast<std::size_t>(s);
        if (slot < n_)
            bad.push_back(slot + 1);
        else if (slot == n_)
            bad.push_back(K + 1);
    }
    // The value that brings column x to 0 modulo 256 when row skip is left out of the sum.
    auto column_rest = [&](std::size_t skip, std::size_t x) {
        unsigned sum = 0;
        for (std::size_t r = 1; r <= K + 1; ++r)
            if (r != skip)
                sum += rows_[r][x];
        return static_cast<uint8_t>(0u - sum);
    };
    if (bad.size() == 1 && bad[0] <= K) {
        for (std::size_t x = 1; x <= K; ++x)
            rows_[bad[0]][x] = column_rest(bad[0], x);
        return;
    }
    if (bad.size() != 2)
        return;
    std::size_t a = std::min(bad[0], bad[1]), b = std::max(bad[0], bad[1]);
    std::array<uint8_t, ish_max_t> d{};
    unsigned sum = 0;
    for (std::size_t x = 0; x < K; ++x) {
        d[x] = rows_[K + 2][x + 1];
        sum += d[x];
    }
    // All W diagonals together cover every cell. Columns 1 to K sum to 0 and column 0 holds 1 to K
    // + 1, so the missing diagonal follows from the total (K + 1)(K + 2) / 2, which is 1891 for K
    // = 60.
    d[K] = static_cast<uint8_t>(0u - ((K + 1) * (K + 2) / 2) - sum);
    std::size_t x = 0;
    // Starts at column 0, where row a is known. The diagonal through that cell gives one byte of
    // row b, and that column's sum then gives the byte of row a, which opens the next diagonal.
    // With a = 2, b = 5 and W = 61 the columns run 3, 6, 9 and so on; as W is prime, K steps reach
    // each of columns 1 to K once.
    for (std::size_t step = 0; step < K; ++step) {
        std::size_t di = (x + W - (a - 1)) % W;
        std::size_t xb = (x + b - a) % W;
        unsigned diag = d[di];
        for (std::size_t r = 1; r <= K + 1; ++r)
            if (r != b)
                diag += rows_[r][(di + r - 1) % W];
        rows_[b][xb] = static_cast<uint8_t>(0u - diag);
        x = xb;
        rows_[a][x] = column_rest(a, x);
    }
}

// pos_ runs on across blocks, so the CRC bytes are found even when they are split between two
// blocks. Bytes after them are padding and are dropped.
void IshDecoder::write_block()
{
    const auto K = static_cast<std::size_t>(g_.K);
    for (std::size_t r = 1; r <= n_; ++r)
        for (std::size_t j = 1; j <= K; ++j, ++pos_) {
            uint8_t b = rows_[r][j];
            if (pos_ < header_.size) {
                data_ += static_cast<char>(b);
                file_crc_ = file_crc_update(file_crc_, std::span<const uint8_t>(&b, 1));
            } else if (pos_ == header_.size) {
                stored_crc_ = static_cast<uint16_t>((stored_crc_ & 0xFF) | (b << 8));
            } else if (pos_ == static_cast<uint64_t>(header_.size) + 1) {
                stored_crc_ = static_cast<uint16_t>((stored_crc_ & 0xFF00) | b);
            }
        }
}

} // namespace kavo
