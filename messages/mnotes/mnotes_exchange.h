// The mnotes side of the exchange between hosts: an item is one response
// with the identity of its note (the host where the note began, its board
// and number there, its status and time). This module gives the item's
// fields over the 128-byte record they travel in, reads a note's identity,
// and stores a received response under the matching local note (found
// through the NOTEID table, or created). The network layer frames items.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <cstdint>
#include <string_view>

namespace kavo {

// An mnotes exchange item, as carried in an INDEX-shaped record.
struct MnotesItem {
    int32_t board = 0;       //  0 board number at the receiving host
    int32_t note_host = 0;   //  4 host ID where the note began
    int16_t author = 0;      //  8 response author's serial at the host where it was written
    int32_t text_length = 0; // 12 text that follows, path line included
    int32_t note = 0;        // 16 note number where the note began
    uint8_t note_board = 0;  // 20 board number where the note began
    int8_t status = 0;       // 21 note status there
    uint8_t peer_level = 0;  // 22 level of the peer the file is for, when 7 or more
    uint32_t note_time = 0;  // 24 note time where the note began
    uint32_t post_time = 0;  // 28 post time where the response was written
    int32_t res_host = 0;    // 32 host ID where the response was written
    char title[64] = {};
    char author_id[10] = {};
    char author_handle[18] = {};
};

MnotesItem mn_item_from(const INDEX& rec);
INDEX mn_item_to(const MnotesItem& item);

// The identity of a note: this host's for a local note, else its NOTEID
// entry and origin host. 0, or 1 when it cannot be read (reported).
int mnindex_noteid(BDATA* board, const INDEX& note, MnotesItem& item);

// Stores a received response (text: path line included) in the local note
// the item names, creating that note when there is none. The title and
// status follow the note's own host only for a note that began elsewhere,
// and only when the response is stored. origin_name: the network name of
// the note's host ("" unknown). 0 stored; 1 useless (a copy is here: the
// same origin host, post second, author and text after the path line; or
// the note was deleted here); -1 a file failure (reported).
int mnindex_import(BDATA* board, const MnotesItem& item, std::string_view text, std::string_view origin_name);

} // namespace kavo
