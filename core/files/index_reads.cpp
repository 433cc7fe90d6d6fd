// Index records read once per web page.
#include "core/files/index_reads.h"

#include "core/files/file_access.h"
#include "platform/file_io.h"

#include <algorithm>
#include <span>

namespace kavo {

namespace {

// Keeps what one web page has read of the index files, so a second question about the same file is
// answered from memory. The public calls that reach a table find or add the file's entry in
// tables_ first; load_records then fills it at most once, and decode cuts single records out of
// it. That a read was tried is noted apart from what it gave, so a failure is remembered too. When
// records stays empty, read and read_file fall back to the single-record functions and pass on
// their result.
constexpr std::size_t table_bytes = static_cast<std::size_t>(index_slots) * index_record_size;
constexpr std::size_t time_bytes = static_cast<std::size_t>(index_slots) * 4;

// Puts the value together byte by byte, lowest first, so the machine's own byte order does not
// matter: 01 02 00 00 gives 0x0201, which is 513.
uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

// The reference points into tables_ and holds only until a later table_of adds an entry, which may
// move them all.
IndexReads::Table& IndexReads::table_of(std::string_view path)
{
    // The area test keeps the two kinds of entry apart: a file reached by path does not share the
    // table of an area's file, even under an equal path.
    auto it = std::find_if(tables_.begin(), tables_.end(),
                           [&](const Table& t) { return t.area == nullptr && t.path == path; });
    if (it != tables_.end())
        return *it;
    Table t;
    t.path = std::string(path);
    tables_.push_back(std::move(t));
    return tables_.back();
}

IndexReads::Table& IndexReads::table_of(const BDATA* area, const IndexArea& a, int32_t n)
{
    // Found by area and file number: the path is made once per file.
    const int32_t file = (n - 1) / index_slots;
    // With 100 slots to a file, items 1 to 100 have file 0 and item 101 has file 1.
    auto it = std::find_if(tables_.begin(), tables_.end(),
                           [&](const Table& t) { return t.area == area && t.file == file; });
    if (it != tables_.end())
        return *it;
    Table t;
    t.area = area;
    t.file = file;
    t.path = std::string(idx_path(a, n));
    tables_.push_back(std::move(t));
    return tables_.back();
}

void IndexReads::load_records(Table& t, bool with_times)
{
    if (t.records_tried)
        return;
    // Set before the open, so a file that is missing or cut short costs one attempt per request.
    t.records_tried = true;
    // The records and, on a board, the time words behind them: one read.
    with_times = with_times && !t.times_tried;
    std::vector<uint8_t> bytes(table_bytes + (with_times ? time_bytes : 0));
    FileHandle& fd = t.file_open;
    fd.reset(open_read(t.path));
    if (fd.ok() && fd_read_at(fd.get(), bytes.data(), bytes.size(), 0)) {
        if (with_times) {
            // Set only when the long read succeeds; after a short one it stays false, and
            // time_words makes its own attempt.
            t.times_tried = true;
            t.times.assign(bytes.begin() + table_bytes, bytes.end());
        }
        bytes.resize(table_bytes);
        t.records = std::move(bytes);
    } else if (fd.ok() && with_times && fd_read_at(fd.get(), bytes.data(), table_bytes, 0)) {
        bytes.resize(table_bytes); // cut inside its time words: the records are whole
        t.records = std::move(bytes);
    }
}

INDEX IndexReads::decode(const Table& t, int slot)
{
    const auto at = static_cast<std::size_t>(slot) * index_record_size;
    return index_decode(std::span<const uint8_t, index_record_size>(t.records.data() + at, index_record_size));
}

int IndexReads::read(const BDATA* area, int32_t n, INDEX& rec)
{
    if (area == nullptr || index_area_ops.describe == nullptr)
        return 1;
    const IndexArea a = index_area_ops.describe(area);
    if (n < 1 || n < a.first_stored || n >= a.next)
        return 1;
    Table& t = table_of(area, a, n);
    load_records(t, idx_layout(a).time_words != IndexLayout::none);
    if (t.records.empty())
        return idx_read(a, n, rec); // the failure reported as a single read reports it
    rec = decode(t, idx_slot(n));
    // Set after decode, which replaces the whole record; read_text later finds the file by this
    // number.
    rec.number = n;
    return 0;
}

int IndexReads::read_file(std::string_view path, int slot, INDEX& rec)
{
    if (slot < 0 || slot >= index_slots)
        return index_file_read(path, slot, rec); // reported there
    Table& t = table_of(path);
    load_records(t, false);
    if (t.records.empty())
        return index_file_read(path, slot, rec);
    rec = decode(t, slot);
    return 0;
}

bool IndexReads::time_words(const BDATA* area, int32_t n, std::array<uint32_t, index_slots>& words)
{
    if (area == nullptr || index_area_ops.describe == nullptr || n < 1)
        return false;
    const IndexArea a = index_area_ops.describe(area);
    if (idx_layout(a).time_words == IndexLayout::none)
        return false;
    Table& t = table_of(area, a, n);
    if (!t.times_tried) {
        t.times_tried = true;
        std::vector<uint8_t> bytes(time_bytes);
        // A local handle, closed on return: read_text reuses only the one load_records keeps.
        FileHandle fd(open_read(t.path));
        if (fd.ok() && fd_read_at(fd.get(), bytes.data(), bytes.size(), index_table_end))
            t.times = std::move(bytes);
    }
    if (t.times.empty())
        return false;
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = le32(t.times.data() + i * 4);
    return true;
}

int IndexReads::read_text(const BDATA* area, const INDEX& rec, std::string& text)
{
    if (area == nullptr || index_area_ops.describe == nullptr)
        return idx_read_text(area, rec, text);
    const IndexArea a = index_area_ops.describe(area);
    if (rec.number < 1)
        return idx_read_text(a, rec, text);
    Table& t = table_of(area, a, rec.number);
    if (!t.file_open.ok())
        return idx_read_text(a, rec, text);
    return index_file_read_text_at(t.file_open.get(), t.path, idx_layout(a), rec, text);
}

} // namespace kavo
