// The answer of a web request that its socket has not taken yet: bytes, kept
// bytes and the tail of a file, in order. A worker only adds to it; what the
// socket does not take at once is sent later by the request reader as room
// comes, so a client that reads slowly or never costs a descriptor, never a
// worker. A file is read as it is sent, never held whole.
#pragma once

#include "platform/file_io.h"
#include "platform/socket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

class WebAnswer {
public:
    enum class Sent { all, some, failed };

    // Adds a copy of bytes.
    void add(std::string_view bytes);
    // Adds bytes kept elsewhere (a kept file), shared, not copied.
    void add(std::shared_ptr<const std::string> bytes);
    // Adds size bytes of an open file from its current position.
    void add(FileHandle file, int64_t size);

    bool empty() const { return first_ == pieces_.size(); }
    // Bytes waiting in memory (a file's tail not counted).
    std::size_t held() const { return held_; }

    // Sends what the socket takes now, without waiting. end_follows: nothing
    // is added any more, the end of the answer comes next. A file that
    // cannot be read (or ends early) fails the answer: the peer must not
    // take a cut file for a whole one.
    Sent send_some(const Socket& s, bool end_follows);

private:
    struct Piece {
        std::shared_ptr<const std::string> bytes; // or, when null, the file
        std::size_t from = 0;                     // bytes of it already sent
        FileHandle file;
        int64_t file_left = 0;
    };
    // Puts the next part of the file at the front into memory before it.
    bool read_file_part();
    // Drops the slots of the pieces already sent, now and then.
    void drop_sent();

    // The pieces still to send are pieces_[first_..]; the slots before them
    // are dropped once all are sent or many are (nothing is allocated
    // before the first piece).
    std::vector<Piece> pieces_;
    std::size_t first_ = 0;
    std::size_t held_ = 0;
};

} // namespace kavo
