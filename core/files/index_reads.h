// Article records read for one web page: each index file's record table is
// read whole once (one open, one read) and kept for the request, so a page
// that lists many articles, or asks for one article in several places, opens
// each index file once instead of once per record. The time words that
// follow a board file's records come with them, or alone for a file whose
// records the page does not show.
#pragma once

#include "core/files/index_file.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

class IndexReads {
public:
    // Item n's record of area, as idx_read gives it (0 read, 1 not there);
    // a file that cannot be opened or is cut short is read record by record,
    // reported as idx_read reports it.
    int read(const BDATA* area, int32_t n, INDEX& rec);

    // Slot slot's record of the index file at path (a file of the same
    // shape under another name: a mailbox), as index_file_read gives it.
    int read_file(std::string_view path, int slot, INDEX& rec);

    // The 100 time words of the board index file that holds item n. False
    // when the area's files have none or they cannot be read whole (the
    // caller reads the file itself and reports what it finds).
    bool time_words(const BDATA* area, int32_t n, std::array<uint32_t, index_slots>& words);

    // The text of area's record rec, as idx_read_text gives it: from the
    // index file this request already opened for its records, else opened
    // for it.
    int read_text(const BDATA* area, const INDEX& rec, std::string& text);

private:
    // One file: what was read of it (empty when not, or not whole).
    struct Table {
        const BDATA* area = nullptr; // an area's file: its number; else a path
        int32_t file = -1;
        std::string path;
        bool records_tried = false;
        bool times_tried = false;
        std::vector<uint8_t> records;
        std::vector<uint8_t> times;
        FileHandle file_open; // kept for the texts of the request
    };
    Table& table_of(std::string_view path);
    Table& table_of(const BDATA* area, const IndexArea& a, int32_t n);
    // Reads the file's record table once (and its time words with it).
    static void load_records(Table& t, bool with_times);
    static INDEX decode(const Table& t, int slot);

    std::vector<Table> tables_;
};

} // namespace kavo
