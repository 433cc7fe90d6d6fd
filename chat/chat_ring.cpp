// The per-line chat ring: appending, taking and peeking under the data lock.
#include "chat/chat_ring.h"

#include "core/files/locks.h"
#include "core/term/line_driver.h"
#include "core/text/fixed_str.h"

#include <algorithm>
#include <cstring>

namespace kavo {

namespace {

// Keeps each line's chat texts in a circular buffer inside its TASK, where voice_wr is the next
// entry to fill and voice_rd the oldest still waiting; equal indexes mean empty. Other lines come
// in through voice_send, which appends under the data lock and wakes the reader after letting go.
// The terminal loop consumes with voice_ring_take, while voice_ring_peek leaves both indexes alone
// so that the same lines can be shown again.
void put_piece(TASK& t, std::string_view piece)
{
    piece = piece.substr(0, sjis_fit(piece, voice_piece_max));
    auto& entry = t.voice_ring[static_cast<std::size_t>(t.voice_wr)];
    std::memcpy(entry.data(), piece.data(), piece.size());
    entry[piece.size()] = '\n';
    entry[piece.size() + 1] = '\0';
    t.voice_wr = (t.voice_wr + 1) % voice_ring_lines;
    // Equal indexes would read as empty, so a full ring gives up its oldest entry: with voice_rd 0
    // and voice_wr going from 99 to 0, voice_rd moves to 1 and 99 lines wait.
    if (t.voice_wr == t.voice_rd)
        t.voice_rd = (t.voice_wr + 1) % voice_ring_lines;
}

std::string entry_text(const TASK& t, int i)
{
    return std::string(field_view(t.voice_ring[static_cast<std::size_t>(i)]));
}

} // namespace

void voice_ring_put(TASK& t, std::string_view text)
{
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        put_piece(t, text.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
}

void voice_send(TASK& t, std::string_view text)
{
    {
        MemLock hold = lock_mem();
        voice_ring_put(t, text);
    }
    line_input_arrived(t);
}

std::vector<std::string> voice_ring_take(TASK& t)
{
    std::vector<std::string> out;
    MemLock hold = lock_mem();
    while (t.voice_rd != t.voice_wr) {
        out.push_back(entry_text(t, t.voice_rd));
        t.voice_rd = (t.voice_rd + 1) % voice_ring_lines;
    }
    return out;
}

bool voice_ring_pending(TASK& t)
{
    MemLock hold = lock_mem();
    return t.voice_rd != t.voice_wr;
}

void voice_ring_clear(TASK& t)
{
    MemLock hold = lock_mem();
    t.voice_rd = t.voice_wr = 0;
}

std::vector<std::string> voice_ring_peek(TASK& t, int count, bool newest_first)
{
    std::vector<std::string> out;
    MemLock hold = lock_mem();
    int i = t.voice_wr;
    while (static_cast<int>(out.size()) < count && i != t.voice_rd) {
        i = (i + voice_ring_lines - 1) % voice_ring_lines;
        out.push_back(entry_text(t, i));
    }
    if (!newest_first)
        std::reverse(out.begin(), out.end());
    return out;
}

} // namespace kavo
