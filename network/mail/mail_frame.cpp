// The WHEADER codec and the raw mail frame reader.
#include "network/mail/mail_frame.h"

#include "core/text/crc16.h"
#include "network/velk/velk_codec.h"

#include <cstring>
#include <vector>

namespace kavo {

namespace {

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t get32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Encodes all but the CRC, so that wheader_encode and wheader_crc work from the same bytes. Bytes
// no field covers stay zero from the initialiser.
WheaderBytes encode_body(const WHEADER& h)
{
    WheaderBytes b{};
    b[wheader_off::kind] = h.kind;
    put32(&b[wheader_off::to_host], static_cast<uint32_t>(h.to_host));
    std::memcpy(&b[wheader_off::to_user], h.to_user, sizeof(h.to_user));
    put16(&b[wheader_off::trail_length], h.trail_length);
    put32(&b[wheader_off::from_host], static_cast<uint32_t>(h.from_host));
    put32(&b[wheader_off::data_length], static_cast<uint32_t>(h.data_length));
    put32(&b[wheader_off::held_since], h.held_since);
    return b;
}

} // namespace

WheaderBytes wheader_encode(const WHEADER& h)
{
    WheaderBytes b = encode_body(h);
    // The CRC goes high byte first, unlike the other numbers of the header.
    b[wheader_off::crc] = static_cast<uint8_t>(h.crc >> 8);
    b[wheader_off::crc + 1] = static_cast<uint8_t>(h.crc);
    return b;
}

// The stored CRC is only carried into h.crc; wheader_crc gives the value to compare it with.
WHEADER wheader_decode(std::span<const uint8_t, wheader_size> in)
{
    WHEADER h;
    h.kind = in[wheader_off::kind];
    h.to_host = static_cast<int32_t>(get32(&in[wheader_off::to_host]));
    std::memcpy(h.to_user, &in[wheader_off::to_user], sizeof(h.to_user));
    // The field may arrive with all 18 bytes in use; the last one is given up, so at most 17
    // characters remain.
    h.to_user[sizeof(h.to_user) - 1] = '\0';
    h.trail_length = get16(&in[wheader_off::trail_length]);
    h.from_host = static_cast<int32_t>(get32(&in[wheader_off::from_host]));
    h.data_length = static_cast<int32_t>(get32(&in[wheader_off::data_length]));
    h.held_since = get32(&in[wheader_off::held_since]);
    h.crc = static_cast<uint16_t>((in[wheader_off::crc] << 8) | in[wheader_off::crc + 1]);
    return h;
}

// Works from the fields, not from bytes as received: h.crc has no influence, and bytes without a
// field count as zero. A held_since other than 0 does change the result.
uint16_t wheader_crc(const WHEADER& h)
{
    const WheaderBytes b = encode_body(h);
    return crc16(std::span<const uint8_t>(b.data(), wheader_off::crc));
}

void index_terminate_strings(INDEX& rec)
{
    rec.title[sizeof(rec.title) - 1] = '\0';
    rec.author_id[sizeof(rec.author_id) - 1] = '\0';
    rec.author_handle[sizeof(rec.author_handle) - 1] = '\0';
}

// Takes data_length and crc from h as the caller set them. The text must be rec.text_length bytes
// long, because mail_frame_read finds the frame's end by that field.
std::string mail_frame_encode(WHEADER h, std::string_view path, const INDEX& rec, std::string_view text)
{
    // The NUL is counted: a path of 3 characters gives 4, while an empty path gives 0 and writes
    // no NUL either.
    h.trail_length = path.empty() ? 0 : static_cast<uint16_t>(path.size() + 1);
    std::string out;
    const WheaderBytes hb = wheader_encode(h);
    out.append(reinterpret_cast<const char*>(hb.data()), hb.size());
    if (!path.empty()) {
        out.append(path);
        out.push_back('\0');
    }
    const IndexBytes ib = index_encode(rec);
    out.append(reinterpret_cast<const char*>(ib.data()), ib.size());
    out.append(text);
    return out;
}

namespace {

// Takes the parts of one frame from a file image, raw or coded.
class FrameSource {
public:
    // pos must not lie past the end of file, or the unsigned subtraction in left() wraps round.
    FrameSource(std::string_view file, std::size_t pos, bool coded) : file_(file), pos_(pos), coded_(coded) {}

    std::size_t pos() const { return pos_; }
    std::size_t left() const { return file_.size() - pos_; }

    // One record of exactly rec.size() bytes.
    bool take(std::span<uint8_t> rec)
    {
        // A raw record is copied as it lies. A coded one is a two-byte length, low byte first, and
        // that many coded bytes, which must decode into rec. The position moves only on success.
        if (!coded_) {
            if (left() < rec.size())
                return false;
            std::memcpy(rec.data(), file_.data() + pos_, rec.size());
            pos_ += rec.size();
            return true;
        }
        if (left() < 2)
            return false;
        const auto* p = reinterpret_cast<const uint8_t*>(file_.data() + pos_);
        const std::size_t n = static_cast<std::size_t>(p[0] | (p[1] << 8));
        // The check above guarantees two bytes, so left() - 2 cannot wrap.
        if (n > velk_max_body(rec.size()) || left() - 2 < n)
            return false;
        if (!velk_decode_body(std::span<const uint8_t>(p + 2, n), rec))
            return false;
        pos_ += 2 + n;
        return true;
    }

    // Raw bytes (the text of a frame).
    bool take_raw(std::size_t n, std::string& out)
    {
        if (left() < n)
            return false;
        out.assign(file_.substr(pos_, n));
        pos_ += n;
        return true;
    }

private:
    std::string_view file_;
    std::size_t pos_;
    bool coded_;
};

FrameRead damaged(std::string& why, const char* text)
{
    why = text;
    return FrameRead::damaged;
}

} // namespace

FrameRead mail_frame_read(std::string_view file, std::size_t pos, MailFrame& out, std::string& why, bool coded)
{
    // A caller can walk a file by passing each frame's end as the next pos, until this reports
    // that nothing is left.
    if (pos >= file.size())
        return FrameRead::end;
    FrameSource src(file, pos, coded);
    // Clears what an earlier frame left in out. After a damaged result it holds just the parts
    // read before the fault.
    out = MailFrame{};
    out.start = pos;
    WheaderBytes hb{};
    if (!src.take(hb))
        return damaged(why, "short frame header");
    out.header = wheader_decode(hb);
    const std::size_t trail = out.header.trail_length;
    if (trail > mail_path_max)
        return damaged(why, "path length out of range");
    std::string raw_path(trail, '\0');
    if (!src.take(std::span<uint8_t>(reinterpret_cast<uint8_t*>(raw_path.data()), trail)))
        return damaged(why, "path length out of range");
    // The path stops at its first NUL; if there is none, all trail bytes are taken.
    out.path.assign(raw_path.substr(0, raw_path.find('\0')));
    IndexBytes ib{};
    if (!src.take(ib))
        return damaged(why, "short mail record");
    out.rec = index_decode(ib);
    index_terminate_strings(out.rec);
    const int64_t len = out.rec.text_length;
    // The sign is tested first, since a negative length cast to unsigned would turn into a huge
    // one.
    if (len < 0 || static_cast<uint64_t>(len) > src.left())
        return damaged(why, "text length out of range");
    // An attachment is part of the text, so with a text of 500 bytes a length of 501 is damage.
    if (out.rec.attached() == 1 && (out.rec.attach_length() < 0 || out.rec.attach_length() > len))
        return damaged(why, "attachment length out of range");
    // Cannot fail: len was compared with what is left just above.
    src.take_raw(static_cast<std::size_t>(len), out.text);
    out.end = src.pos();
    return FrameRead::ok;
}

std::string mail_frame_encode_coded(WHEADER& h, std::string_view path, const INDEX& rec)
{
    // Unlike the raw form, an empty path still travels as its NUL, with a trail_length of 1.
    h.trail_length = static_cast<uint16_t>(path.size() + 1);
    h.data_length = static_cast<int32_t>(index_record_size) + rec.text_length;
    // Must come after the two lengths are set, as the CRC covers them. The caller's h keeps all
    // three values.
    h.crc = wheader_crc(h);
    std::string raw_path(path);
    raw_path.push_back('\0');
    const WheaderBytes hb = wheader_encode(h);
    const IndexBytes ib = index_encode(rec);
    std::vector<uint8_t> out;
    // The three coded parts collect in out in the order mail_frame_read takes them. If one fails,
    // the whole is dropped, though h has already been changed.
    if (!velk_encode(hb, out) ||
        !velk_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw_path.data()), raw_path.size()),
                     out) ||
        !velk_encode(ib, out))
        return {};
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

} // namespace kavo
