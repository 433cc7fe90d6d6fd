// The skeleton each kind of message area (plain boards, mnotes boards,
// pools) is built on: the table of slots the kind fills in each of its
// records, and the record side the kinds share: the record file (its
// start-up load and the save of one record), the label notices name a
// record by, the widening of a record's range, and the files a record's
// directory holds by its serial. The
// slot tables name the kind's own functions; the slots its reader, writer
// and web view answer are filled in by the wiring.
#pragma once

#include "areas/tree/area_record.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

// The slots of one kind, in the order of BDATA's; typeoff where the kind
// has nothing yet.
struct AreaSlots {
    AreaWelcomeFn welcome = area_typeoff_welcome;
    AreaPolicyFn policy = area_typeoff_policy;
    AreaReadFn read = area_typeoff_read;
    AreaWriteFn write = area_typeoff_write;
    AreaListFn list = area_typeoff_list;
    AreaSearchFn search = area_typeoff_search;
    AreaDelFn del = area_typeoff_del;
    AreaAddFn add = area_refuse_add;
    AreaSaveFn save = area_typeoff_save;
    WwwHandler www = area_www_default;
    const AreaLabels* labels = nullptr;
};

// Writes every slot of the record from the table, each once with its final
// value, so a line reading the slots meanwhile meets the old or the new one.
void area_set_slots(BDATA& area, const AreaSlots& slots);

// The records of one kind and the file that stores them.
struct AreaRecords {
    const char* file;         // the record file in the data directory
    std::span<BDATA> table;   // record i is at i*256 of the file
    AreaKind kind;            // forced into every record at load
    std::string_view noun;    // what notices call one record
    void (*set_slots)(BDATA* area);
    // At start-up, a record in use against its files (label names it in
    // the notices): true when it changed and is to be saved.
    bool (*reconcile)(BDATA* area, std::string_view label);
    int (*save)(BDATA* area);
    // What else a record in use needs at start-up after its reconcile;
    // nullptr nothing.
    void (*check)(BDATA* area);
};

// Start-up load of a kind: leftovers of interrupted rewrites removed, the
// record file read (missing: every record cleared; cut, empty or holding
// junk: a fatal error naming it, since its records would vanish), each
// record's forced fields (index, serial, kind) and slots set, the old
// "*.msg" texts of the records read renamed to ".txt", then each record in
// use reconciled (a dot on the console for each record read). The number
// of records the file held.
int area_records_load(const AreaRecords& kind);

// Writes the record (which may be the modify dialog's working copy) at
// index*256 of the kind's file, the other records as the table holds them.
// 0 written; else the error (5 or 8), reported: the file is as it was.
int area_record_save(const AreaRecords& kind, const BDATA& area);

// "bbsdata/board.dat: board 3 ('name')": a record as notices name it.
std::string area_record_label(const AreaRecords& kind, const BDATA& area);

// Widens the record's range to take in number n; a range with nothing
// visible (end 0) becomes n alone. The caller holds the data lock.
void area_widen_range(BDATA& area, int32_t n);

// The path of a file of the record's directory named by pattern with the
// record's serial ("B%02d_POL").
std::string area_file_name(const BDATA& area, const char* pattern);

// The welcome file of the record (pattern as above), shown unless the line
// reads without it: show_msgfile's result, 0 when not shown.
int area_welcome_file(const BDATA& area, const char* pattern);

} // namespace kavo
