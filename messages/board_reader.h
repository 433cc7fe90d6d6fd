// The board reader: one article at a time from the caller's first new
// article (or a given number or range), with its one-key commands, and the
// caller's new-article mark that moves when the reading ends normally.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

namespace kavo {

// The read slot of a plain board. 0 normal end; 1 the caller stopped (which
// ends a walk over several areas).
int bd_read(BDATA* board, const char* arg);

// What the reader asks of later layers (mail, profiles); main() fills them.
// Unset, the key answers typeoff.
struct BoardReaderHooks {
    int (*mail_send)() = nullptr;                        // 'm': a new mail
    int (*mail_reply)(BDATA* board, const INDEX& rec) = nullptr; // 'r': reply to the author
    int (*prof_show)(int author, int origin_host) = nullptr;     // 'p': the author's profile
};
extern BoardReaderHooks board_reader_hooks;

// The reader keys that every message reader shares, through the hooks
// (typeoff while a hook is unset): 'm' asks and sends a new mail, 'r' asks
// and answers the author of rec, 'p' shows an author's profile.
void reader_send_mail();
void reader_reply_mail(BDATA* area, const INDEX& rec);
void reader_show_profile(int author, int origin_host);

// What a kind of area gives the keys its reader shares with the others.
struct ReaderKind {
    int (*list_range)(BDATA* area, int32_t from, int32_t to); // 'l'
    int (*save)(BDATA* area, const INDEX& rec, const char* file); // 's'
};

// The keys l, m, r, p and s of a reader standing at record cur (rec): 'l'
// lists the range arg names from cur, 's' saves rec to the file arg names
// (or asked for), 'm', 'r' and 'p' as above. False for any other key.
bool reader_shared_key(int k, const char* arg, BDATA* area, int32_t cur, const INDEX& rec, const ReaderKind& kind);

} // namespace kavo
