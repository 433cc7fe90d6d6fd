// The coding of every file that travels between hosts of the network (mail
// spools, received mail, host lists, board exchange files): each record is
// framed by its coded length (u16, low byte first) and its zero runs are
// packed. A coded file starts with the marker byte 0xFF; a file with any
// other first byte is an older plain file of raw records. The encoder and
// the stream reader are pure; velkwrite and velkread drive them on a
// descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace kavo {

// First byte of a coded file.
constexpr uint8_t velk_marker = 0xFF;
// Longest zero run one code holds.
constexpr std::size_t velk_max_run = 254;

// The longest coded body a record of len bytes can have (every byte 0xFF).
// Readers accept bodies up to this length and judge them by what they
// decode to, so every record the encoder makes reads back.
constexpr std::size_t velk_max_body(std::size_t len) { return 2 * len; }

// Appends the coded form of rec (length header and body) to out. A record
// whose body would not fit the 16-bit header (over 65535 bytes coded) is
// refused: false, out unchanged.
bool velk_encode(std::span<const uint8_t> rec, std::vector<uint8_t>& out);

// Decodes one coded body into rec. True when the whole body was used and
// exactly rec.size() bytes came out; a final zero run that runs past the
// record is cut at its end. False for a body that ends inside a 0xFF pair,
// decodes short, or has bytes left over.
bool velk_decode_body(std::span<const uint8_t> body, std::span<uint8_t> rec);

// What pulling a record from a VelkReader gave.
enum class VelkStatus {
    record,    // rec holds the next record
    need_more, // not enough bytes yet (more may come)
    end,       // the input ended cleanly (no record, or a short plain piece,
               // or a cut length header)
    damage,    // a bad length or body: the rest cannot be trusted
};

// Reads the records of one file from bytes fed in any pieces: the first
// byte decides coded or plain, as for a file read from its start. The same
// records come out whether the bytes arrive whole or one at a time.
class VelkReader {
public:
    explicit VelkReader(std::size_t record_len) : len_(record_len) {}

    // Appends bytes read from the file.
    void feed(std::span<const uint8_t> bytes);
    // The next record into rec (rec.size() must be the record length).
    // at_end: no more bytes will be fed, so a missing piece is final.
    // After damage every call gives damage.
    VelkStatus next(std::span<uint8_t> rec, bool at_end);
    // The file's first byte is known and it was not the marker.
    bool plain() const { return mode_known_ && !coded_; }
    // Bytes fed and not yet taken by a record.
    std::size_t pending() const { return buf_.size() - pos_; }

private:
    VelkStatus next_plain(std::span<uint8_t> rec, bool at_end);
    VelkStatus next_coded(std::span<uint8_t> rec, bool at_end);
    void consume(std::size_t n);

    std::size_t len_;
    std::vector<uint8_t> buf_;
    std::size_t pos_ = 0;
    bool mode_known_ = false;
    bool coded_ = false;
    bool damaged_ = false;
};

// Appends one coded record at fd's current position. 0 written; 1 failed
// (a write failed or the record is too long to code). The caller reports a
// failed write with the file's path.
int velkwrite(int fd, std::span<const uint8_t> rec);

// Reads one record from fd's current position into rec; mode is the file's
// first byte, which the caller has read (and, for a plain file, moved back
// before). Plain mode takes rec.size() raw bytes. 0 the record fills rec;
// 1 no record (end of file, a cut length header, a short plain piece);
// -1 damage (a length past what the record can code to, a body cut short
// or decoding to anything but exactly rec.size() bytes).
int velkread(int fd, std::span<uint8_t> rec, int mode);

// The same for a record type stored byte for byte (a packed record).
template <typename Rec>
int velkwrite_rec(int fd, const Rec& r)
{
    static_assert(std::is_trivially_copyable_v<Rec>);
    return velkwrite(fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&r), sizeof(Rec)));
}
template <typename Rec>
int velkread_rec(int fd, Rec& r, int mode)
{
    static_assert(std::is_trivially_copyable_v<Rec>);
    return velkread(fd, std::span<uint8_t>(reinterpret_cast<uint8_t*>(&r), sizeof(Rec)), mode);
}

} // namespace kavo
