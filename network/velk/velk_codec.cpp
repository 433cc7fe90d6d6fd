// The network record coding: zero-run packing, length framing, the stream
// reader and the descriptor drivers.
#include "network/velk/velk_codec.h"

#include "core/files/error.h"
#include "platform/fd_write.h"
#include "platform/file_io.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace kavo {

namespace {

// Turns records into length-framed, zero-packed bytes and back. velk_encode and velk_decode_body
// hold the coding; VelkReader applies it to bytes that arrive in pieces, and velkwrite and
// velkread to one record on a descriptor. In a body 0xFF opens a two-byte code: a second 0xFF
// stands for the byte itself, any other value for that many zeros. The marker that starts a coded
// file is not written here.
constexpr uint8_t ff = 0xFF;
constexpr std::size_t header_size = 2;
constexpr std::size_t max_coded = 0xFFFF;

void put_byte(std::vector<uint8_t>& out, uint8_t b)
{
    out.push_back(b);
    if (b == ff)
        out.push_back(ff);
}

void put_run(std::vector<uint8_t>& out, std::size_t run)
{
    // One zero is shorter plain than as a code. The caller keeps run between 1 and 254, so the
    // count can never be 0xFF, which would read as an escaped byte.
    if (run == 1) {
        out.push_back(0);
    } else {
        out.push_back(ff);
        out.push_back(static_cast<uint8_t>(run));
    }
}

// The coded body of rec. A zero in the last position never joins a run,
// and a zero met when a run already holds 254 is written plain.
std::vector<uint8_t> encode_body(std::span<const uint8_t> rec)
{
    std::vector<uint8_t> body;
    // This is the longest possible body, so the vector does not grow again in the loop.
    body.reserve(velk_max_body(rec.size()));
    std::size_t run = 0; // 0: not in a run
    for (std::size_t i = 0; i < rec.size(); ++i) {
        const uint8_t b = rec[i];
        const bool last = i + 1 == rec.size();
        // The bytes 00 00 00 05 become FF 03 05. A record that ends in three zeros ends in FF 02
        // 00, because its last zero is written plain.
        if (run > 0) {
            if (b == 0 && run < velk_max_run && !last) {
                ++run;
                continue;
            }
            put_run(body, run);
            run = 0;
            put_byte(body, b);
            continue;
        }
        if (b == 0 && !last)
            run = 1;
        else
            put_byte(body, b);
    }
    // No run can be open here: the last byte neither starts nor joins one, so it has closed any
    // run before it.
    return body;
}

uint16_t read_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

} // namespace

bool velk_encode(std::span<const uint8_t> rec, std::vector<uint8_t>& out)
{
    const std::vector<uint8_t> body = encode_body(rec);
    // Tested before out is touched, as out may already hold earlier records. A body of 300 bytes
    // then gets the header 2C 01.
    if (body.size() > max_coded)
        return false;
    out.push_back(static_cast<uint8_t>(body.size() & 0xFF));
    out.push_back(static_cast<uint8_t>(body.size() >> 8));
    out.insert(out.end(), body.begin(), body.end());
    return true;
}

bool velk_decode_body(std::span<const uint8_t> body, std::span<uint8_t> rec)
{
    std::size_t j = 0;
    std::size_t k = 0;
    // The loop stops at whichever side ends first, so rec is never overrun. The final test tells
    // an exact fit from bytes left over or a record left short.
    while (j < body.size() && k < rec.size()) {
        const uint8_t b = body[j];
        if (b != ff) {
            rec[k++] = b;
            ++j;
            continue;
        }
        if (j + 1 >= body.size())
            return false; // the body ends inside a pair
        const uint8_t c = body[j + 1];
        if (c == ff) {
            rec[k++] = ff;
        } else {
            // With 3 bytes left in rec, FF 05 writes 3 zeros. A count of 0 writes nothing.
            const std::size_t zeros = std::min<std::size_t>(c, rec.size() - k);
            std::fill_n(rec.begin() + static_cast<std::ptrdiff_t>(k), zeros, uint8_t{0});
            k += zeros;
        }
        j += 2;
    }
    return j == body.size() && k == rec.size();
}

void VelkReader::feed(std::span<const uint8_t> bytes)
{
    if (pos_ > 0 && pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

// Used bytes stay in the buffer until all of it is used, so taking a record does not shift the
// rest.
void VelkReader::consume(std::size_t n)
{
    pos_ += n;
    if (pos_ == buf_.size()) {
        buf_.clear();
        pos_ = 0;
    }
}

VelkStatus VelkReader::next(std::span<uint8_t> rec, bool at_end)
{
    // Damage is final, because after a bad frame nothing tells where the next one starts.
    if (damaged_)
        return VelkStatus::damage;
    // The first byte settles the kind of file once; a later 0xFF is ordinary content.
    if (!mode_known_) {
        if (pending() == 0)
            return at_end ? VelkStatus::end : VelkStatus::need_more;
        mode_known_ = true;
        coded_ = buf_[pos_] == velk_marker;
        if (coded_)
            consume(1); // a plain file's first byte belongs to its first record
    }
    return coded_ ? next_coded(rec, at_end) : next_plain(rec, at_end);
}

VelkStatus VelkReader::next_plain(std::span<uint8_t> rec, bool at_end)
{
    // Nothing is taken until a whole record is there, so the caller can feed more and ask again.
    if (pending() < len_)
        return at_end ? VelkStatus::end : VelkStatus::need_more;
    std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(pos_), len_, rec.begin());
    consume(len_);
    return VelkStatus::record;
}

VelkStatus VelkReader::next_coded(std::span<uint8_t> rec, bool at_end)
{
    if (pending() < header_size)
        return at_end ? VelkStatus::end : VelkStatus::need_more;
    const std::size_t n = read_u16(buf_.data() + pos_);
    // The length is judged before the body is waited for, so a wrong header shows at once. For
    // 100-byte records 200 is accepted and 201 is damage.
    if (n > velk_max_body(len_)) {
        damaged_ = true;
        return VelkStatus::damage;
    }
    if (pending() < header_size + n) {
        if (!at_end)
            return VelkStatus::need_more;
        // A body cut short at the end of the input is damage, while a cut header above counts as
        // the end.
        damaged_ = true;
        return VelkStatus::damage;
    }
    const std::span<const uint8_t> body(buf_.data() + pos_ + header_size, n);
    if (!velk_decode_body(body, rec)) {
        damaged_ = true;
        return VelkStatus::damage;
    }
    consume(header_size + n);
    return VelkStatus::record;
}

int velkwrite(int fd, std::span<const uint8_t> rec)
{
    // The frame is built in memory first, so a record that cannot be coded leaves nothing in the
    // file.
    std::vector<uint8_t> coded;
    try {
        if (!velk_encode(rec, coded))
            return 1;
    } catch (const std::bad_alloc&) {
        error_report(ERR_NO_MEMORY, "velkwrite");
        return 1;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(coded.data()), coded.size());
    return fd_write_all(fd, bytes) ? 0 : 1;
}

int velkread(int fd, std::span<uint8_t> rec, int mode)
{
    if (mode != velk_marker)
        return fd_read_some(fd, reinterpret_cast<char*>(rec.data()), rec.size()) == rec.size() ? 0 : 1;
    uint8_t header[header_size];
    if (fd_read_some(fd, reinterpret_cast<char*>(header), header_size) != header_size)
        return 1;
    const std::size_t n = read_u16(header);
    // The bound also limits the allocation below to twice the record's size.
    if (n > velk_max_body(rec.size()))
        return -1;
    std::vector<uint8_t> body;
    try {
        body.resize(n);
    } catch (const std::bad_alloc&) {
        error_report(ERR_NO_MEMORY, "velkread");
        return 1;
    }
    // The header promised n bytes, so from here on a short read is damage and no longer the end of
    // the file.
    if (fd_read_some(fd, reinterpret_cast<char*>(body.data()), n) != n)
        return -1;
    return velk_decode_body(body, rec) ? 0 : -1;
}

} // namespace kavo
