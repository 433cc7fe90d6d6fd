// The delivery journal (mail.jnl in the mailbox directory). A delivery into
// a box logs its record and text there; one flush of the journal then puts
// on disk every delivery that finished meanwhile, where flushing each box
// on its own would cost every delivery two flushes of its own. The boxes
// go to disk at a checkpoint (the host idle, the journal past its limit,
// the start), which then empties the journal. At the start, what a logged
// delivery wrote and a box lacks after a crash is written again.
//
// A box that is to be compacted or removed first goes to disk, then a mark
// that none of its earlier deliveries is to be written again goes into the
// journal and to disk.
//
// A delivery that cannot be put back (its box cannot be opened, or is full
// and its place taken) stays in the journal, through every checkpoint, until
// an open puts it back; the other boxes take mail meanwhile.
#pragma once

#include "core/files/index_file.h"

#include <cstdint>
#include <string_view>

namespace kavo {

struct LoggedDelivery {
    int serial = 0;
    bool made_box = false;   // the delivery made the box, with its text in it
    int slot = 0;            // 0-99
    const INDEX* rec = nullptr; // as written: text_offset and text_length name the text
    std::string_view text;
};

// Opens the journal of the mailbox directory, once what it holds has been
// written into the boxes and they are on disk; run before any line
// delivers (the start; tests, for each directory they use). A box too short
// to hold its record table is set aside first, and a new one takes its
// deliveries. The deliveries that could not be put back are kept (a notice
// for each box says how many): the journal is written again whole with
// them alone.
void mail_journal_start();

// Under the data lock, once the delivery's record is written: logs it (in
// memory: the next flush writes it). A ticket for mail_journal_commit, or
// -1 when the journal could not be opened (reported).
int64_t mail_journal_log(const LoggedDelivery& d);

// Returns once the journal is on disk up to ticket; the line that finds no
// flush running writes and flushes everything logged so far. False when
// that failed (reported).
bool mail_journal_commit(int64_t ticket);

// What becomes of the kept deliveries of a box that is marked: kept for the
// box (it is compacted or emptied by its user: they never reached it), or
// dropped with it (its user is gone).
enum class OwedMail { keep, drop };

// Under the data lock, before box `serial` is compacted or removed: the box
// goes to disk, then the mark. False on a failure (reported): the caller
// leaves the box as it is.
bool mail_journal_forget(int serial, OwedMail owed);

// A box found too short to hold its record table while the host runs: it
// goes aside (mail_set_aside_if_cut) and a new box takes the deliveries the
// journal still holds for it, their texts at its end; its counters follow.
// True when it was set aside (a new box may be made).
bool mail_journal_set_aside_cut(int serial);

// Puts every box a logged delivery went into on disk, then empties the
// journal but for the kept deliveries. False when a flush failed (reported;
// the journal stays whole).
bool mail_journal_checkpoint();

} // namespace kavo
