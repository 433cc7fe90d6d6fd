// The reader that boards and pools share: the walk over an area's records
// one at a time, the prompt with its moves and searches, fast reading, and
// the keys every message reader shares (the list, mail, the author's
// profile, saving to a file). Each kind gives what differs in a ReaderKind.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <cstddef>
#include <cstdint>

namespace kavo {

// What the readers ask of later layers (mail, profiles); main() fills them.
// Unset, the key answers typeoff.
struct BoardReaderHooks {
    int (*mail_send)() = nullptr;                        // 'm': a new mail
    int (*mail_reply)(BDATA* board, const INDEX& rec) = nullptr; // 'r': reply to the author
    int (*prof_show)(int author, int origin_host) = nullptr;     // 'p': the author's profile
};
extern BoardReaderHooks board_reader_hooks;

// The keys that every message reader shares, through the hooks (typeoff
// while a hook is unset): 'm' asks and sends a new mail, 'r' asks and
// answers the author of rec (nullptr: an author who is not known, message
// user_nosuch), 'p' shows an author's profile.
void reader_send_mail();
void reader_reply_mail(BDATA* area, const INDEX* rec);
void reader_show_profile(int author, int origin_host);

// Where a reader stands: what the kind's functions see and may move.
struct ReaderPlace {
    BDATA* area = nullptr;
    int32_t cur = 0;       // the record the reader stands at
    int32_t shown = 0;     // the record on screen; cur is shown when it differs
    INDEX rec{};           // the record last shown or read
    uint32_t started = 0;  // when the reading began
};

// What a step or a key asks of the walk.
enum class ReaderStep {
    go_on,   // the next step
    done,    // the reading ends: 0
    stopped, // the caller stopped: 1, which ends a walk over several areas
    unknown, // not a key of the kind
};

// What a kind of area gives the reader.
struct ReaderKind {
    int help;              // the help of '?' and 'h'
    int prompt;            // the prompt; its variants: at the newest, searching
    std::size_t line_room; // the longest answer the prompt takes
    bool range_ends;       // fast reading of a given range stops at its end
    bool unreadable_ends;  // an unreadable record where a search failed ends the reading
    // Before a read command's reading: 0 go on (may be null).
    int (*welcome)(BDATA* area);
    // Where a reading without a range starts, and what "." stands for in one.
    int32_t (*first_new)(BDATA* area);
    int32_t (*current)(const BDATA* area);
    // A read command found nothing new (may be null).
    void (*none_new)(BDATA* area);
    // Shows rec (fast: in fast reading): 0, or 1 when the caller stopped.
    int (*show)(ReaderPlace& at, const INDEX& rec, bool fast);
    // The kind's own keys; unknown for any other.
    ReaderStep (*key)(ReaderPlace& at, char k, const char* arg);
    // The walk went past the newest record: 0, or 1 when the caller stopped.
    int (*finish)(ReaderPlace& at);
    int (*list_range)(BDATA* area, int32_t from, int32_t to);     // 'l'
    int (*save)(BDATA* area, const INDEX& rec, const char* file); // 's'
};

// Reads area from where the kind starts, or over the range arg names; a
// read command (TASK.read_mode set) ends where nothing is new, fast reading
// (-1) shows every record without a prompt. 0 normal end; 1 the caller
// stopped.
int reader_run(BDATA* area, const char* arg, const ReaderKind& kind);

} // namespace kavo
