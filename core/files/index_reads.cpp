// Index records read once per web page.
#include "core/files/index_reads.h"

#include "core/files/file_access.h"
#include "platform/file_io.h"

#include <algorithm>
#include <span>

namespace kavo {

namespace {

constexpr std::size_t table_bytes = static_cast<std::size_t>(index_slots) * index_record_size;

} // namespace

const IndexReads::Table& IndexReads::table_of(const std::string& path)
{
    auto it = std::find_if(tables_.begin(), tables_.end(), [&](const Table& t) { return t.path == path; });
    if (it != tables_.end())
        return *it;
    Table t;
    t.path = path;
    FileHandle fd(open_read(path));
    if (fd.ok()) {
        t.bytes.resize(table_bytes);
        t.whole = fd_read_at(fd.get(), t.bytes.data(), t.bytes.size(), 0);
        if (!t.whole)
            t.bytes.clear();
    }
    tables_.push_back(std::move(t));
    return tables_.back();
}

int IndexReads::read(const BDATA* area, int32_t n, INDEX& rec)
{
    if (area == nullptr || index_area_ops.describe == nullptr)
        return 1;
    const IndexArea a = index_area_ops.describe(area);
    if (n < 1 || n < a.first_stored || n >= a.next)
        return 1;
    const Table& t = table_of(std::string(idx_path(a, n)));
    if (!t.whole)
        return idx_read(a, n, rec); // the failure reported as a single read reports it
    const auto at = static_cast<std::size_t>(idx_slot(n)) * index_record_size;
    rec = index_decode(std::span<const uint8_t, index_record_size>(t.bytes.data() + at, index_record_size));
    rec.number = n;
    return 0;
}

} // namespace kavo
