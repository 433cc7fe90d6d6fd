// Fuzz target: decoding of MIME encoded words in mail headers.
#include "core/text/mime.h"
#include "core/text/sjis.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string out = kavo::mime_decode_header(in);
    if (out.find('\x1b') != std::string::npos)
        std::abort();
    // Plain ASCII without encoded words passes through unchanged.
    if (kavo::str_is_ascii(in) && in.find("=?") == std::string_view::npos && out != in)
        std::abort();
    (void)kavo::mime_encode_header(in);
    return 0;
}
