// Topics (system area 5): one-line news items stored like articles in the
// area's index files, with a per-user last-read mark (USER.sys_marks[5]),
// read with the topic command, inside the area and on the web.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <string_view>

namespace kavo {

struct WWWCONN;

// The line ends of message topic_header, counted at start-up.
extern int topic_header_lines;

// Start-up: slots, the header's line count.
void topic_init(BDATA* area);
// The topic command.
int topic_command(const char* arg);
// Stores one topic (text with its line end). 0 stored, 1 not.
int topic_append(BDATA* area, std::string_view text);
// Topic n: 0 shown or skipped, 1 stopped or no such topic.
int topic_show(BDATA* area, int32_t n);
// Deletes topic n for the caller (rights checked, messages printed). 0
// deleted; 1 not.
int topic_delete(BDATA* area, int32_t n);

// The range repair after topic n was marked deleted: end steps down and
// start steps up past deleted topics. live(n) tells -1 unreadable, 0
// deleted, 1 present.
template <class Probe>
void topic_repair_range(BDATA& a, int32_t n, Probe live)
{
    if (n == a.end) {
        int32_t e = n - 1;
        while (e >= a.start && e >= 1 && live(e) == 0)
            --e;
        a.end = (e >= a.start && e >= 1 && live(e) == 1) ? e : 0;
    }
    if (n == a.start) {
        int32_t s = n + 1;
        int r = 0;
        while ((r = live(s)) == 0)
            ++s;
        if (r < 0 || a.end == 0)
            a.end = 0;
        a.start = s;
    }
}

// The area's slots.
int topic_welcome(BDATA* area);
void topic_policy(BDATA* area);
int topic_read(BDATA* area, const char* arg);
int topic_write(BDATA* area, const char* arg, int from_cmd);
void topic_list(BDATA* area, const char* arg);
void topic_search(BDATA* area, const char* arg);
int topic_del(BDATA* area, const char* arg);
int topic_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// The index-file view of a system area.
IndexArea system_index_area(const BDATA* a);

} // namespace kavo
