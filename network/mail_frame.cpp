// The WHEADER codec and the raw mail frame reader.
#include "network/mail_frame.h"

#include "core/text/crc16.h"

#include <cstring>

namespace kavo {

namespace {

void put16(uint8_t* p, uint16_t v)
{
    // The low byte goes first whatever the machine's own byte order: 0x1234 is stored as 34 12,
    // and get16 reads it back the same way.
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
    // Every byte is widened to uint32_t before its shift; as a plain int, a byte of 0x80 or more
    // shifted by 24 would not fit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

WheaderBytes encode_body(const WHEADER& h)
{
    // The array starts as zeros, so the checksum bytes, which are not filled here, have a fixed
    // value until wheader_encode sets them.
    WheaderBytes b{};
    b[wheader_off::kind] = h.kind;
    put32(&b[wheader_off::to_host], static_cast<uint32_t>(h.to_host));
    std::memcpy(&b[wheader_off::to_user], h.to_user, sizeof(h.to_user));
    put16(&b[wheader_off::trail_length], h.trail_length);
    put32(&b[wheader_off::from_host], static_cast<uint32_t>(h.from_host));
    put32(&b[wheader_off::data_length], static_cast<uint32_t>(h.data_length));
    return b;
}

} // namespace

WheaderBytes wheader_encode(const WHEADER& h)
{
    WheaderBytes b = encode_body(h);
    // The checksum is stored high byte first, unlike the other numbers of the header: 0x1234
    // becomes 12 34. wheader_decode relies on the same order.
    b[wheader_off::crc] = static_cast<uint8_t>(h.crc >> 8);
    b[wheader_off::crc + 1] = static_cast<uint8_t>(h.crc);
    return b;
}

WHEADER wheader_decode(std::span<const uint8_t, wheader_size> in)
{
    WHEADER h;
    h.kind = in[wheader_off::kind];
    h.to_host = static_cast<int32_t>(get32(&in[wheader_off::to_host]));
    std::memcpy(h.to_user, &in[wheader_off::to_user], sizeof(h.to_user));
    // The bytes may fill the whole field without a NUL, so the last one is overwritten before the
    // field is used as a string.
    h.to_user[sizeof(h.to_user) - 1] = '\0';
    h.trail_length = get16(&in[wheader_off::trail_length]);
    h.from_host = static_cast<int32_t>(get32(&in[wheader_off::from_host]));
    h.data_length = static_cast<int32_t>(get32(&in[wheader_off::data_length]));
    h.crc = static_cast<uint16_t>((in[wheader_off::crc] << 8) | in[wheader_off::crc + 1]);
    return h;
}

uint16_t wheader_crc(const WHEADER& h)
{
    // The sum runs over the encoded bytes in front of the checksum, so h.crc has no influence on
    // it and the result can be used to fill the field or to compare with it.
    const WheaderBytes b = encode_body(h);
    return crc16(std::span<const uint8_t>(b.data(), wheader_off::crc));
}

void index_terminate_strings(INDEX& rec)
{
    rec.title[sizeof(rec.title) - 1] = '\0';
    rec.author_id[sizeof(rec.author_id) - 1] = '\0';
    rec.author_handle[sizeof(rec.author_handle) - 1] = '\0';
}

std::string mail_frame_encode(WHEADER h, std::string_view path, const INDEX& rec, std::string_view text)
{
    // The stored length counts the closing NUL: path "ab" gives 3. An empty path gives 0 and
    // writes no NUL either. h is a copy, so the caller's header keeps its own value.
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

FrameRead mail_frame_read(std::string_view file, std::size_t pos, MailFrame& out, std::string& why)
{
    // Reaching the end exactly is the normal finish of a walk through the file; one to
    // wheader_size - 1 leftover bytes count as damage instead.
    if (pos >= file.size())
        return FrameRead::end;
    auto bytes = [&](std::size_t at) { return reinterpret_cast<const uint8_t*>(file.data() + at); };
    std::size_t left = file.size() - pos;
    if (left < wheader_size) {
        why = "short frame header";
        return FrameRead::damaged;
    }
    // Clears what an earlier frame left in out. After a damaged result, out holds just the parts
    // decoded up to that point.
    out = MailFrame{};
    out.start = pos;
    out.header = wheader_decode(std::span<const uint8_t, wheader_size>(bytes(pos), wheader_size));
    pos += wheader_size;
    left -= wheader_size;
    const std::size_t trail = out.header.trail_length;
    if (trail > mail_path_max || trail > left) {
        why = "path length out of range";
        return FrameRead::damaged;
    }
    const std::string_view raw_path = file.substr(pos, trail);
    // The path ends at its first NUL; without one, find gives npos and substr takes the whole
    // range.
    out.path.assign(raw_path.substr(0, raw_path.find('\0')));
    pos += trail;
    left -= trail;
    if (left < index_record_size) {
        why = "short mail record";
        return FrameRead::damaged;
    }
    out.rec = index_decode(std::span<const uint8_t, index_record_size>(bytes(pos), index_record_size));
    index_terminate_strings(out.rec);
    pos += index_record_size;
    left -= index_record_size;
    const int64_t len = out.rec.text_length;
    // The length comes from the file, so it is held against the remaining bytes before any text is
    // copied.
    if (len < 0 || static_cast<uint64_t>(len) > left) {
        why = "text length out of range";
        return FrameRead::damaged;
    }
    // The attachment is part of the text: with a text of 100 bytes, an attachment length of 101 or
    // -1 is refused.
    if (out.rec.attached() == 1 && (out.rec.attach_length() < 0 || out.rec.attach_length() > len)) {
        why = "attachment length out of range";
        return FrameRead::damaged;
    }
    out.text.assign(file.substr(pos, static_cast<std::size_t>(len)));
    // A caller reading frame after frame passes this offset as the next pos.
    out.end = pos + static_cast<std::size_t>(len);
    return FrameRead::ok;
}

} // namespace kavo
