// Fuzz target: the network record reader over a whole file image, fed once
// whole and once in pieces of the first byte's size. Both give the same
// records and the same end; every record re-codes and reads back the same.
#include "network/velk/velk_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Records = std::vector<std::vector<uint8_t>>;

constexpr std::size_t record_len = 48;

kavo::VelkStatus read_all(const uint8_t* data, std::size_t size, std::size_t piece, Records& out)
{
    kavo::VelkReader rd(record_len);
    std::vector<uint8_t> rec(record_len);
    std::size_t at = 0;
    for (;;) {
        const kavo::VelkStatus st = rd.next(rec, at == size);
        if (st == kavo::VelkStatus::record) {
            out.push_back(rec);
        } else if (st == kavo::VelkStatus::need_more) {
            const std::size_t n = std::min(piece, size - at);
            rd.feed({data + at, n});
            at += n;
        } else {
            return st;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Records whole;
    Records pieces;
    const kavo::VelkStatus a = read_all(data, size, size == 0 ? 1 : size, whole);
    const kavo::VelkStatus b = read_all(data, size, size == 0 ? 1 : data[0] % 7 + 1, pieces);
    if (a != b || whole != pieces)
        std::abort();
    for (const auto& r : whole) {
        std::vector<uint8_t> coded;
        std::vector<uint8_t> back(record_len);
        if (!kavo::velk_encode(r, coded) || !kavo::velk_decode_body({coded.data() + 2, coded.size() - 2}, back) ||
            back != r)
            std::abort();
    }
    return 0;
}
