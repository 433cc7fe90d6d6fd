// The skip list of notes and the ignore list of authors of a session.
#include "messages/mnotes/mnotes_lists.h"

#include "core/base/task.h"

#include <algorithm>
#include <span>

namespace kavo {

namespace {

// Keeps two bounded lists in fixed arrays of the current task, board and note pairs in one and
// author serials in the other, through one set of templates. A zero key marks the first free slot,
// and the helpers count the used slots afresh on each call. Adding deletes the entry first and
// then appends it, so a repeated add makes it the newest instead of a duplicate. Without a current
// task, lookups give 0 and changes do nothing.
bool used(const NoteRef& e) { return e.board != 0; }
bool used(int32_t e) { return e != 0; }

// The used part of a packed list.
template <typename T>
std::size_t used_count(std::span<T> list)
{
    std::size_t n = 0;
    while (n < list.size() && used(list[n]))
        ++n;
    return n;
}

// Copies every entry that does not match down over the matching ones and
// zeroes the rest.
template <typename T, typename Match>
void remove_if_match(std::span<T> list, Match match)
{
    const std::size_t n = used_count(list);
    const auto end = std::remove_if(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), match);
    // The freed tail must be zero, or used_count would still count the stale entries.
    std::fill(end, list.end(), T{});
}

template <typename T, typename Match>
int check(std::span<T> list, Match match, bool touch)
{
    const std::size_t n = used_count(list);
    for (std::size_t i = 0; i < n; ++i) {
        if (!match(list[i]))
            continue;
        if (touch) {
            const T entry = list[i];
            // Puts the entry last among the used ones: touching 5 in {5, 7, 9, 0} gives {7, 9, 5,
            // 0}.
            std::rotate(list.begin() + static_cast<std::ptrdiff_t>(i), list.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        list.begin() + static_cast<std::ptrdiff_t>(n));
            list[n - 1] = entry;
        }
        return 1;
    }
    return 0;
}

template <typename T>
void append(std::span<T> list, const T& value)
{
    const std::size_t n = used_count(list);
    if (n < list.size()) {
        list[n] = value;
        return;
    }
    // Turns the full list by one, so the oldest entry lands in the last slot and is overwritten
    // there.
    std::rotate(list.begin(), list.begin() + 1, list.end());
    list.back() = value;
}

bool same_serial(int32_t a, int32_t b)
{
    // Only the low 16 bits count: 65537 and 1 are the same author.
    return static_cast<int16_t>(a) == static_cast<int16_t>(b);
}

std::span<NoteRef> seen() { return cur_task->seen_notes; }
std::span<int32_t> ignored() { return cur_task->ignore_list; }

} // namespace

int seen_note_check(int32_t board, int32_t note, bool touch)
{
    if (cur_task == nullptr)
        return 0;
    return check(seen(), [&](const NoteRef& e) { return e.board == board && e.note == note; }, touch);
}

void seen_note_add(int32_t board, int32_t note)
{
    // Board 0 would look like a free slot and hide the entries after it.
    if (cur_task == nullptr || board == 0 || note <= 0)
        return;
    seen_note_del(board, note);
    append(seen(), NoteRef{board, note});
}

void seen_note_del(int32_t board, int32_t note)
{
    if (cur_task == nullptr)
        return;
    remove_if_match(seen(), [&](const NoteRef& e) { return e.board == board && (note == 0 || e.note == note); });
}

int ignore_check(int32_t serial, bool touch)
{
    if (cur_task == nullptr || serial == 0)
        return 0;
    return check(ignored(), [&](int32_t e) { return same_serial(e, serial); }, touch);
}

void ignore_add(int32_t serial)
{
    if (cur_task == nullptr || serial == 0)
        return;
    ignore_del(serial);
    append(ignored(), serial);
}

void ignore_del(int32_t serial)
{
    if (cur_task == nullptr)
        return;
    remove_if_match(ignored(), [&](int32_t e) { return same_serial(e, serial); });
}

} // namespace kavo
