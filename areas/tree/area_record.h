// The area record BDATA shared by every kind of area (directory, board, pool,
// system area, game area): its 256-byte stored form with one codec, the ten
// method slots each kind fills at start-up, the tree node LINK, and the
// whole-file accessor of the record files (dir.dat, board.dat, pool.dat,
// system.dat).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

struct WWWCONN; // a web connection (the web server's own record)
struct BDATA;

// Access codes of BDATA.flag, per user level 0-9 (shown as "-LRWN").
enum AreaFlag : int16_t {
    FLAG_HIDDEN = 0,
    FLAG_LIST = 1,
    FLAG_READ = 2,
    FLAG_WRITE = 3,
    FLAG_NOTE = 4,
};

enum AreaKind : int16_t {
    AREA_DIR = 0,
    AREA_BOARD = 1,
    AREA_POOL = 2,
    AREA_SYSTEM = 3,
    AREA_GAME = 4,
};

// The result of a www slot for a tag it does not know.
constexpr int WWW_UNKNOWN = -1;

// The method slots. An argument text of nullptr means "no argument".
using AreaWelcomeFn = int (*)(BDATA* area);
using AreaPolicyFn = void (*)(BDATA* area);
using AreaReadFn = int (*)(BDATA* area, const char* arg);
using AreaWriteFn = int (*)(BDATA* area, const char* arg, int from_cmd);
using AreaListFn = void (*)(BDATA* area, const char* arg);
using AreaSearchFn = void (*)(BDATA* area, const char* arg);
using AreaDelFn = int (*)(BDATA* area, const char* arg);
using AreaAddFn = int (*)(BDATA* area, const char* arg);
using AreaSaveFn = int (*)(BDATA* area);
using WwwHandler = int (*)(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// The field-label table of an area's modify dialog: entry 0 the key help,
// entries 1-14 the field labels; nullptr where the kind has no such field.
using AreaLabels = std::array<const char*, 15>;

constexpr std::size_t bdata_size = 256;        // stored record
constexpr std::size_t bdata_stored_part = 212; // bytes 212-255 carry nothing on disk

struct BDATA {
    // Stored part (offsets of the 256-byte record in the comments).
    int16_t serial = 0;                 //   0 index + 1, forced at load
    std::array<char, 22> name{};        //   2 one path component
    std::array<char, 32> title{};       //  24
    std::array<int16_t, 10> flag{};     //  56 access code per level 0-9
    int16_t mnotes = 0;                 //  76 1 = mnotes board (a counter elsewhere)
    int32_t first_stored = 0;           //  78
    int32_t start = 0;                  //  82
    int32_t end = 0;                    //  86
    int32_t next = 0;                   //  90
    uint32_t last_write = 0;            //  94 time of the last article written
    std::array<char, 66> directory{};   //  98
    int16_t empty = 0;                  // 164 1 = unused slot
    int16_t sigop_group = 0;            // 166
    int16_t readonly_group = 0;         // 168
    int16_t rw_group = 0;               // 170
    uint8_t ish_os = 0;                 // 172
    uint8_t node = 0;                   // 173 set at load from the tree
    int16_t auto_delete = 0;            // 174
    int16_t createnote_group = 0;       // 176
    int16_t kind = 0;                   // 178 AreaKind, forced at load
    int16_t index = 0;                  // 180 slot in its kind's table, forced at load
    std::array<uint8_t, 30> reserved{}; // 182

    // In memory only: the method slots and the label table.
    AreaWelcomeFn welcome = nullptr;
    AreaPolicyFn policy = nullptr;
    AreaReadFn read = nullptr;
    AreaWriteFn write = nullptr;
    AreaListFn list = nullptr;
    AreaSearchFn search = nullptr;
    AreaDelFn del = nullptr;
    AreaAddFn add = nullptr;
    AreaSaveFn save = nullptr;
    WwwHandler www = nullptr;
    const AreaLabels* labels = nullptr;
};

// The stored form. encode writes zeros for the slot bytes 212-255; decode
// fills the stored fields and leaves the slots and labels as they are.
void bdata_encode(const BDATA& a, std::span<uint8_t, bdata_size> out);
void bdata_decode(std::span<const uint8_t, bdata_size> in, BDATA& a);
// The stored fields of two records are equal (slots not compared).
bool bdata_same_stored(const BDATA& a, const BDATA& b);

// One node of the area tree, 8 bytes in link.dat (node n at n*8).
struct LINK {
    int16_t parent = -1; // -1 only for the root
    int16_t child = -1;  // first child, -1 none
    int16_t prev = -1;   // previous sibling, -1 none
    int16_t next = -1;   // next sibling, -1 none
};
constexpr std::size_t link_size = 8;
void link_encode(const LINK& l, std::span<uint8_t, link_size> out);
LINK link_decode(std::span<const uint8_t, link_size> in);

// Blanks a record's stored part: all zero, then start 1, next 1, empty 1.
// The slots stay as they are.
void area_clear(BDATA& a);
void area_clear(BDATA* a);
// first_stored 1, start 1, end 0.
void area_clear_range(BDATA* a);
// Makes a copy of a free record ready for the add dialog: in use, range
// 1..0, next 1, no name, title or directory; the other fields as they were.
void area_blank_for_add(BDATA& a);
// The sysop's add of an area: the first free record of records (read under
// the data lock), nullptr when none is free, and in fresh a copy of it in
// use, hidden and blank (range 1..0, next 1, no name, title or directory)
// for the modify dialog. The record itself stays free until the dialog
// stores it (area_modify_new), so a dialog that is left or dropped leaves
// nothing behind.
BDATA* area_first_free(std::span<BDATA> records, BDATA& fresh);

// Recomputes an article range after the article files were scanned: low and
// high are the lowest and highest file numbers found (a file holds articles
// 100f+1..100f+100; low < 0 means none). probe tells for one article number
// -1 it does not read, 0 it reads but is deleted, 1 it is a live article.
// A number that does not read counts as a deleted one, so one missing or
// cut file never hides the articles of the others.
using ArticleProbe = int (*)(BDATA* area, int32_t number);
void area_fix_range(BDATA* a, int low, int high, ArticleProbe probe);
// What is wrong with a record read from a record file, "" nothing: an
// in-use flag other than 0 or 1, and in a record in use a negative mnotes
// field, a name, title or directory that is not Shift-JIS text (control
// bytes, stray bytes; a '/' in the name) or an access code outside 0-4.
std::string area_record_fault(const BDATA& a);

// The same with the probe the article index module registered
// (area_article_probe); without one the range is left as it is.
void area_fix_range(BDATA* a, int low, int high);
extern ArticleProbe area_article_probe;

// Slots for what a kind does not support: message typeoff and 0. The add
// slot prints nothing and returns 1, on which the interpreter prints typeoff.
int area_typeoff_welcome(BDATA* a);
void area_typeoff_policy(BDATA* a);
int area_typeoff_read(BDATA* a, const char* arg);
int area_typeoff_write(BDATA* a, const char* arg, int from_cmd);
void area_typeoff_list(BDATA* a, const char* arg);
void area_typeoff_search(BDATA* a, const char* arg);
int area_typeoff_del(BDATA* a, const char* arg);
int area_refuse_add(BDATA* a, const char* arg);
int area_typeoff_save(BDATA* a);
// Every slot set to the ones above (www to area_www_default).
void area_set_typeoff_slots(BDATA& a);

// The default www handler (www_bbs_command of the web layer) once the web
// layer registers it; until then every tag is unknown.
extern WwwHandler www_default_handler;
int area_www_default(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// ---- Record files -------------------------------------------------------

// Reads the records of a record file into table (record i at i*256). The
// file may be missing (0 records) or hold fewer or more records than the
// table; a trailing part shorter than a record is not read. Each record read
// goes through bdata_decode; the rest of the table is untouched. The number
// of whole records read, or -1 when the file exists but cannot be read
// (path then in the line's path buffer for the report).
int area_file_read(std::string_view path, std::span<BDATA> table);

// Writes table[index] into the record file: the file is rewritten whole
// through a temporary file and a rename. Records the file holds are kept
// byte for byte; when it holds fewer than index records, the in-memory
// records from its end up to index - 1 fill the gap first, so the file has
// no holes. 0 written; 5 the file cannot be opened or read, 8 the new file
// cannot be written (the old one stays). The caller reports.
int area_file_write(std::string_view path, std::span<const BDATA> table, int index);

// The start-up form of area_file_read: a file that cannot be read, whose
// length is not a whole number of records, that is empty when
// empty_is_damage is set, or that holds a record with a fault
// (area_record_fault) ends the host with a fatal error naming the file,
// the record and what is wrong. The number of records read.
int area_file_read_checked(std::string_view path, std::span<BDATA> table, bool empty_is_damage);

// The whole file of the first count records of table (for a new file).
int area_file_write_all(std::string_view path, std::span<const BDATA> table);

} // namespace kavo
