// The board side of the exchange between hosts: the path line an item
// carries (the hosts it passed, joined by '!'), the checks that make a
// received item safe to store, and storing a received article with its
// duplicate test. The exchange files themselves are written and read by
// the network layer.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// The path line an item goes out with, and how much of the stored text it
// replaces.
struct PathLine {
    std::string line;         // with its "\n"
    std::size_t replaced = 0; // bytes of the stored text's own path line (with its line end)
    bool passed_peer = false; // the line already names the peer between two '!'
};

// local: "From: own\n" in front of the whole text. Otherwise the text's
// first line (its line end dropped) gets "!own\n" appended; an item whose
// new line holds "!peer!" has passed the peer before.
PathLine exchange_path_line(std::string_view stored_text, bool local, std::string_view own_name,
                            std::string_view peer_name);

// The part of an item's text that travels unchanged from host to host: the
// whole stored text of an item written here (local), else what follows its
// path line. Two copies of one item have the same; two items that only
// share their author, origin and second tell apart by it.
std::string_view exchange_body(std::string_view text, bool local);

// Makes a received header's strings end inside their fields. Returns false
// when the header cannot be an item: a negative text length or an origin
// host that is not a network host (0 or below would make it a local item).
bool exchange_item_sane(INDEX& item);

// Results of bd_seq_store.
enum : int { seq_stored = 0, seq_useless = 1, seq_failed = -1 };

// Stores a received article (item: its header as received, text: the
// item's text with its path line) under the data lock: item.time becomes
// now, the article number BDATA.next. An article already here (same origin
// host, origin time, author serial, title and text after the path line,
// looked for back from the newest until one stored before the origin time)
// is useless and not stored.
// seq_stored (item is the stored record), seq_useless, seq_failed (a file
// failure, reported; nothing stored).
int bd_seq_store(BDATA* board, INDEX& item, std::string_view text);

} // namespace kavo
