// Article records read for one web page: each index file's record table is
// read whole once (one open, one read) and kept for the request, so a page
// that lists many articles, or asks for one article in several places, opens
// each index file once instead of once per record.
#pragma once

#include "core/files/index_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kavo {

class IndexReads {
public:
    // Item n's record of area, as idx_read gives it (0 read, 1 not there);
    // a file that cannot be opened or is cut short is read record by record,
    // reported as idx_read reports it.
    int read(const BDATA* area, int32_t n, INDEX& rec);

private:
    struct Table {
        std::string path;
        bool whole = false; // the record table was read
        std::vector<uint8_t> bytes;
    };
    const Table& table_of(const std::string& path);

    std::vector<Table> tables_;
};

} // namespace kavo
