// The ISH encoder and decoder engines: a file's bytes become the banner, the
// header line and blocks of text lines (data lines, two parity lines each),
// and text lines become the file's bytes again, with up to two lost lines a
// block repaired and the whole file checked by its CRC. No I/O: the session
// code reads and writes the file and the line.
#pragma once

#include "core/transfer/ish_codec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// Largest file an ISH header may announce (the index record's size field).
constexpr uint32_t ish_max_size = 0x7FFFFFFD;

// Operating-system codes of the header.
constexpr uint8_t ish_os_msdos = 0;
constexpr uint8_t ish_os_unix = 48;
constexpr uint8_t ish_os_all = 255;

struct IshHeader {
    uint32_t size = 0;
    IshCode code = IshCode::sjis;
    std::string name;      // lower case, "name.ext" (no dot without an extension)
    uint8_t os = 0;
    uint8_t p2_flag = 1;   // byte 25: 1 when P2 is numbered T
    bool has_time = false; // byte 26
    uint16_t dos_date = 0, dos_time = 0;
};

struct IshSendInfo {
    std::string_view title;  // the file's name as the index holds it
    uint32_t size = 0;
    uint8_t os = ish_os_unix;
    int mode = 2;            // 0 JIS-7, 1 JIS-8, 2 S-JIS, 3 minimum
    uint16_t dos_date = 0, dos_time = 0;
};

class IshEncoder {
public:
    explicit IshEncoder(const IshSendInfo& info);

    // "<<< name for OS (use ish) [N lines] >>>\n".
    std::string banner() const;
    // The header line with its line end, three times (once in minimum mode).
    std::string header_text() const;
    // Bytes of the file the next block takes (0 for a block that holds only
    // the end of the file CRC); nullopt when every block has been encoded.
    std::optional<std::size_t> next_chunk() const;
    // Encodes the next block from exactly next_chunk() bytes of the file.
    std::string encode_block(std::span<const uint8_t> chunk);
    // The closing separator (after the last block).
    std::string finish();

    int announced_lines() const { return announced_; }
    const std::string& display_name() const { return display_; }

private:
    void emit(std::string& out, std::span<const uint8_t> row);

    IshCode code_;
    IshGeometry g_;
    bool minimum_;
    uint32_t size_;
    std::array<uint8_t, 32> head_{};
    uint8_t os_;
    std::string ext_;
    std::string display_;
    uint64_t lines_total_ = 0;
    uint64_t blocks_total_ = 0;
    uint64_t block_ = 0;
    uint16_t file_crc_ = 0xFFFF;
    uint16_t crc_out_ = 0;
    int counter_ = 0;
    int announced_ = 0;
};

// Decodes the header line (number 0, JIS-7 when it starts with "!", JIS-8
// with "#"). nullopt when the line is not a header.
std::optional<std::array<uint8_t, ish_max_t>> ish_header_bytes(std::string_view text);

class IshDecoder {
public:
    enum class State { seeking, decoding, done, failed };

    // One text line (without or with its line end).
    void line(std::string_view text);
    // Text in any pieces: cut into lines at LF, each kept to 511 bytes.
    void feed(std::string_view bytes);
    // No more lines come.
    void end_of_input();

    State state() const { return state_; }
    // The header, once state() has left seeking (also on a refused header).
    const IshHeader& header() const { return header_; }
    // Progress and error texts for the caller, in order; taking clears them.
    std::string take_text();
    // Decoded file bytes, in order; taking clears them.
    std::string take_data();
    // Total blocks of the announced file.
    uint64_t blocks() const { return blocks_total_; }

private:
    void start(std::span<const uint8_t> head);
    void fail(std::string_view text);
    void begin_block();
    void good_line(std::span<const uint8_t> row);
    bool add_missing(std::size_t slot);
    bool block_complete(std::size_t slot) const;
    void finish_block();
    void repair();
    void write_block();
    void check_file();
    int row_number(std::size_t slot) const;

    State state_ = State::seeking;
    IshHeader header_;
    IshGeometry g_{};
    std::string text_;
    std::string data_;
    std::string pending_;
    uint64_t lines_total_ = 0, blocks_total_ = 0, block_ = 0;
    uint64_t pos_ = 0; // stream position of the next byte to write
    // The current block: slots 0..n-1 data lines, n P1, n+1 P2.
    std::size_t n_ = 0;
    std::size_t next_ = 0;
    std::vector<int> missing_;
    std::array<std::array<uint8_t, ish_max_t>, ish_max_t> rows_{};
    std::array<bool, ish_max_t> have_{};
    std::optional<std::array<uint8_t, ish_max_t>> held_;
    uint16_t file_crc_ = 0xFFFF;
    uint16_t stored_crc_ = 0;
};

} // namespace kavo
