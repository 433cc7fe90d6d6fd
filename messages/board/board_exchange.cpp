// Board side of the host exchange: path lines, item checks and storing a
// received article once.
#include "messages/board/board_exchange.h"

#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/files/locks.h"
#include "core/text/fixed_str.h"
#include "messages/board/board_article.h"

namespace kavo {

namespace {

template <std::size_t N>
void terminate(char (&field)[N])
{
    field[N - 1] = '\0';
}

// Stored record r is the item (text: the item's, path line included):
// same origin, second and author, and the same title and text. A text that
// cannot be read (reported) leaves the judgement to the origin alone.
bool same_article(std::string_view path, const IndexLayout& layout, const INDEX& r, const INDEX& item,
                  std::string_view text)
{
    // An article written here went out under this host's ID.
    const int32_t origin = r.origin_host != 0 ? r.origin_host : velk_def.velk_id;
    if (origin != item.origin_host || r.time2 != item.time2 || r.author != item.author ||
        field_view(r.title) != field_view(item.title))
        return false;
    std::string stored;
    if (index_file_read_text(path, layout, r, stored) != 0)
        return true;
    return exchange_body(stored, r.origin_host == 0) == exchange_body(text, false);
}

// A copy of the item among the articles stored at or after its origin time.
bool stored_before(BDATA* b, const INDEX& item, std::string_view text)
{
    const IndexArea ia = index_area_ops.describe(b);
    const IndexLayout layout = idx_layout(ia);
    IndexFileScan scan;
    int scanned = -1;
    for (int32_t n = b->next - 1; n >= std::max(b->first_stored, 1); --n) {
        if ((n - 1) / index_slots != scanned) {
            scanned = (n - 1) / index_slots;
            index_file_scan(idx_path(ia, n), layout, scan);
            if (!scan.opened)
                return false;
        }
        const int slot = idx_slot(n);
        if (slot >= scan.whole)
            continue;
        const INDEX& r = scan.recs[static_cast<std::size_t>(slot)];
        if (index_slot_unused(r))
            continue;
        if (r.time < item.time2)
            return false;
        if (same_article(idx_path(ia, n), layout, r, item, text))
            return true;
    }
    return false;
}

} // namespace

PathLine exchange_path_line(std::string_view text, bool local, std::string_view own, std::string_view peer)
{
    PathLine p;
    if (local) {
        p.line = "From: " + std::string(own) + "\n";
        return p;
    }
    const std::size_t eol = text.find('\n');
    p.replaced = eol == std::string_view::npos ? text.size() : eol + 1;
    std::string_view first = text.substr(0, eol == std::string_view::npos ? text.size() : eol);
    if (!first.empty() && first.back() == '\r')
        first.remove_suffix(1);
    p.line = std::string(first) + "!" + std::string(own) + "\n";
    p.passed_peer = !peer.empty() && p.line.find("!" + std::string(peer) + "!") != std::string::npos;
    return p;
}

std::string_view exchange_body(std::string_view text, bool local)
{
    if (local)
        return text;
    const std::size_t eol = text.find('\n');
    return eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
}

bool exchange_item_sane(INDEX& item)
{
    terminate(item.title);
    terminate(item.author_id);
    terminate(item.author_handle);
    return item.text_length >= 0 && item.origin_host > 0;
}

int bd_seq_store(BDATA* b, INDEX& item, std::string_view text)
{
    MemLock hold = lock_mem();
    item.time = now();
    item.deleted = 0;
    if (stored_before(b, item, text))
        return seq_useless;
    INDEX rec = item;
    if (bd_append_article(b, rec, text) != store_done)
        return seq_failed;
    item = rec;
    return seq_stored;
}

} // namespace kavo
