// Mailboxes: one file per user (mail%04d.idx in the mailbox area's directory)
// of 100 INDEX records followed by the mail texts, the four mail counters of
// the user record, listing, and what the compaction at logout (which drops
// deleted mails and expires old read ones) keeps and writes ahead, so that
// a compaction a crash cut short is finished.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"
#include "core/files/index_reads.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavo {

inline constexpr int mail_slots = 100;
// The shape of a box file: the record table, then the texts; an empty
// record carries its number in INDEX.number and INDEX.mail_no.
inline constexpr IndexLayout mail_layout{index_table_end, IndexLayout::none, true};

// The mailbox area (system area 2).
BDATA& mail_area();
// Paths in the mail directory (also left in TASK.path).
std::string mail_path(std::string_view name);
std::string mail_idxpath(int serial);
std::string mail_splpath(int serial);
std::string mail_tmppath();

// Whether a mail from the Internet whose text ends with `text` was stored
// for the user: a mail of the box (deleted or not) or of its overflow
// spool. False for an empty text.
bool mail_holds_text(int serial, std::string_view text);

// Record n (1..100) of a box; INDEX.number and mail_no forced to n. 0; 1
// when n is out of range or the box cannot be read (error reported).
int mail_getindex(int serial, int32_t n, INDEX& out);
// The same through a page's reads (the box read once for the page).
int mail_getindex(int serial, int32_t n, INDEX& out, IndexReads& reads);
// Writes the record at its mail_no. 0; 1 out of range or a failure.
int mail_putindex(int serial, const INDEX& rec);
// Creates an empty box (100 deleted records) unless one is there; needs no
// data lock. 0 made or there; 1 failure (reported).
int mail_initbox(int serial);
// 1 when the session user's box exists and holds mail; else message
// mail_infono, USER.mail_last := 0 and 0.
int mail_exists();
// The range the caller sees (a sysop from 1 to mail_next - 1).
int32_t mail_first();
int32_t mail_last();

// One list line (skipped for a deleted mail unless the caller is a sysop).
// 1 when the output was stopped.
int mail_listline(const INDEX& rec, bool unread);
void mail_list(int32_t from, int32_t to);

// The compaction plan of fit_mail for records 1..mail_last (index n-1 holds
// mail n): which mails stay, how many of the oldest go, and the new read mark.
struct FitPlan {
    std::vector<int32_t> kept; // numbers of undeleted mails, in order
    int expired = 0;           // the first `expired` of kept go
    int32_t new_read = 0;      // read mark after renumbering
};
FitPlan fit_plan(std::span<const INDEX> recs, int32_t mail_read, int keep);
// The compacted box image of a plan for the box file old whose records are
// recs: 100 empty records, then the surviving texts numbered from 1.
std::string mail_fit_image(const std::string& old, const std::vector<INDEX>& recs, const FitPlan& plan);

// The compaction journal mail%04d.fit: the new counters (first, last, next,
// read) and the new box's record table, written before the new box goes in
// place and removed once the counters follow it. After a crash between the
// two, the table tells whether the new box is the one on disk.
std::string mail_fit_journal_path(int serial);
// The journal of a compaction to counters 1, last, last + 1, read and the
// box image img (empty: the box is removed).
std::string mail_fit_journal(int32_t last, int32_t read, std::string_view img);
// Sets the user's counters to those the journal holds. False on a failure.
bool mail_fit_counters(int serial, std::string_view journal);

// Finishes or undoes a compaction that a crash cut short, with a notice:
// when the new box is in place the counters are set to match it; the
// journal is removed.
void mail_fit_recover(int serial);
// Brings the counters up to the box: a present mail above USER.mail_last
// (its counter update lost to a whole-record write of a stale copy) raises
// mail_last and mail_next, so no compaction can drop it. Also runs
// mail_fit_recover.
void mail_reconcile(int serial);
// Under the data lock: a box too short to hold its record table (emptied
// or cut) is set aside as mail%04d.cut with a notice and its user's
// counters start again. True when it was (a new box may be made).
bool mail_set_aside_if_cut(int serial);

} // namespace kavo
