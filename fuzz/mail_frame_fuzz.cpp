// Fuzz target: the raw mail frame reader over a whole spool image. Every
// frame it accepts lies inside the file, the next one starts after it, and
// its strings end in NUL.
#include "network/mail/mail_frame.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    std::size_t pos = 0;
    while (true) {
        kavo::MailFrame f;
        std::string why;
        const kavo::FrameRead r = kavo::mail_frame_read(file, pos, f, why);
        if (r != kavo::FrameRead::ok)
            break;
        if (f.end <= pos || f.end > size || f.path.size() >= kavo::mail_path_max ||
            std::memchr(f.rec.title, 0, sizeof f.rec.title) == nullptr ||
            std::memchr(f.header.to_user, 0, sizeof f.header.to_user) == nullptr)
            std::abort();
        pos = f.end;
    }
    return 0;
}
