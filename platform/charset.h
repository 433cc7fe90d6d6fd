// Text in another character set turned into the host's Shift-JIS (the
// Windows code page 932 repertoire, so that circled digits, the NEC and IBM
// extensions and the like survive), through the C library's converters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavo {

// The text of charset (a MIME name such as "UTF-8" or "ISO-8859-1") in
// Shift-JIS. A character Shift-JIS lacks, and a byte sequence that is no
// character of charset, each become the geta mark "〓". nullopt when the
// character set is unknown.
std::optional<std::string> charset_to_sjis(std::string_view charset, std::string_view text);

} // namespace kavo
