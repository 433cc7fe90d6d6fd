// Fuzz target: ISO-2022-JP to Shift-JIS and back on arbitrary bytes.
#include "core/text/jis.h"
#include "core/text/sjis.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string sjis = kavo::jis_to_sjis(in);
    if (sjis.find('\x1b') != std::string::npos)
        std::abort(); // an escape byte never reaches the text
    std::string jis = kavo::sjis_to_jis(in);
    // Text without escape and shift bytes converts back to itself.
    if (in.find_first_of("\x1b\x0e\x0f") == std::string_view::npos) {
        bool plain = true; // every lead byte has a trail byte
        for (std::size_t i = 0; i < in.size(); ++i) {
            auto c = static_cast<unsigned char>(in[i]);
            if (kavo::sjis_lead(c)) {
                if (i + 1 >= in.size() || !kavo::sjis_trail(static_cast<unsigned char>(in[i + 1])))
                    plain = false;
                ++i;
            }
        }
        if (plain) {
            // Pairs outside JIS X 0208 (user area) do not survive 7 bits.
            bool defined = true;
            for (std::size_t i = 0; i < in.size(); ++i)
                if (kavo::sjis_lead(static_cast<unsigned char>(in[i]))) {
                    defined = defined && kavo::sjis_defined(static_cast<unsigned char>(in[i]),
                                                            static_cast<unsigned char>(in[i + 1]));
                    ++i;
                }
            if (defined && kavo::jis_to_sjis(jis) != in)
                std::abort();
        }
    }
    return 0;
}
