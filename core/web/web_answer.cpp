// The pending answer of a web request and its sending without waiting.
#include "core/web/web_answer.h"

#include <algorithm>
#include <array>
#include <span>

namespace kavo {

namespace {

// Queues the unsent pieces of an answer and pushes them out as far as the socket takes them. The
// add calls append at the back, while send_some works from first_, has read_file_part turn a file
// at the front into memory one part at a time, and gathers neighbouring memory pieces into one
// send. held_ grows when bytes enter memory and shrinks by what was sent.
constexpr std::size_t file_part = 64 * 1024;
constexpr std::size_t gather_max = 16;
// Slots of sent pieces kept at the front before they are dropped.
constexpr std::size_t sent_slots_max = 64;

} // namespace

void WebAnswer::add(std::string_view bytes)
{
    if (!bytes.empty())
        add(std::make_shared<const std::string>(bytes));
}

void WebAnswer::add(std::shared_ptr<const std::string> bytes)
{
    if (!bytes || bytes->empty())
        return;
    held_ += bytes->size();
    Piece p;
    p.bytes = std::move(bytes);
    pieces_.push_back(std::move(p));
}

void WebAnswer::add(FileHandle file, int64_t size)
{
    if (size <= 0)
        return;
    Piece p;
    p.file = std::move(file);
    p.file_left = size;
    pieces_.push_back(std::move(p));
}

void WebAnswer::drop_sent()
{
    if (first_ >= sent_slots_max || first_ == pieces_.size()) {
        pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(first_));
        first_ = 0;
    }
}

bool WebAnswer::read_file_part()
{
    Piece& f = pieces_[first_];
    std::string part(static_cast<std::size_t>(std::min<int64_t>(f.file_left, file_part)), '\0');
    const std::size_t got = fd_read_some(f.file.get(), part.data(), part.size());
    if (got != part.size())
        return false;
    f.file_left -= static_cast<int64_t>(got);
    Piece p;
    p.bytes = std::make_shared<const std::string>(std::move(part));
    held_ += got;
    // The last part replaces the file piece itself; an earlier one goes in front of it, reusing a
    // sent slot if there is one. A 100 KiB file gives 64 KiB placed before it, then 36 KiB in its
    // place.
    if (f.file_left == 0)
        f = std::move(p);
    else if (first_ > 0)
        pieces_[--first_] = std::move(p);
    else
        pieces_.insert(pieces_.begin(), std::move(p));
    return true;
}

WebAnswer::Sent WebAnswer::send_some(const Socket& s, bool end_follows)
{
    for (;;) {
        drop_sent();
        if (empty())
            return Sent::all;
        if (!pieces_[first_].bytes && !read_file_part())
            return Sent::failed;
        std::array<std::span<const uint8_t>, gather_max> parts{};
        std::size_t count = 0;
        for (std::size_t i = first_; i < pieces_.size(); ++i) {
            const Piece& p = pieces_[i];
            // Stopping at a file piece keeps the order: its bytes must go before anything queued
            // behind it.
            if (!p.bytes || count == parts.size())
                break;
            parts[count++] = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p.bytes->data()) + p.from,
                                                      p.bytes->size() - p.from);
        }
        const bool last = first_ + count == pieces_.size();
        const int n = tcp_send_some(s, std::span(parts.data(), count), end_follows || !last);
        if (n < 0)
            return Sent::failed;
        // No room now: the unsent pieces and their offsets stay for the next call.
        if (n == 0)
            return Sent::some;
        auto sent = static_cast<std::size_t>(n);
        held_ -= sent;
        // A send may end inside a piece: with pieces of 100 and 50 bytes and 120 sent, the first
        // is released and the second continues from byte 20.
        while (sent > 0) {
            Piece& p = pieces_[first_];
            const std::size_t rest = p.bytes->size() - p.from;
            const std::size_t take = std::min(rest, sent);
            p.from += take;
            sent -= take;
            if (p.from == p.bytes->size())
                pieces_[first_++] = Piece(); // its bytes are let go now
        }
    }
}

} // namespace kavo
