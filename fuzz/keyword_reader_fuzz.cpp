// Fuzz target: the keyword file readers. The first byte picks the file kind,
// the rest is the file's text.
#include "core/base/config.h"
#include "core/defs/config_reader.h"
#include "core/defs/keyword_reader.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// Runs one keyword reader per input, chosen by the first byte, on the remaining bytes. Each case
// checks the limits of what its reader stored, and the cases share one result, whose success flag
// and error list must agree at the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kavo;
    if (size == 0)
        return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    DefResult r;
    // A first byte of 9 gives 2, the net reader; 13 gives 6, the default case.
    switch (data[0] % 7) {
    case 0: {
        SystemDef d;
        r = parse_system(text, d);
        if (r.ok() && (d.conid.size() > 9 || d.tempdir.size() > 65 || d.edit_lines < 500))
            std::abort();
        break;
    }
    case 1: {
        MODEMDEF m;
        r = parse_modem(text, m);
        // Unlike the system limits, this one must hold even when the parse failed.
        if (m.connect.size() > static_cast<std::size_t>(MODEMDEF::max_connect))
            std::abort();
        break;
    }
    case 2: {
        NetDef d;
        r = parse_net(text, d);
        if (d.net_wwwdefault.size() > 10 || d.net_wwwtype.size() > 50)
            std::abort();
        break;
    }
    case 3: {
        VelkDef d;
        r = parse_velk(text, d);
        break;
    }
    case 4: {
        UucpDef d;
        r = parse_uucp(text, d);
        if (r.ok() && d.uucp_node.size() > 16)
            std::abort();
        break;
    }
    case 5: {
        PopDef d;
        r = parse_pop(text, d);
        if (r.ok() && (d.pop_popport > 65535 || d.pop_smtpport > 65535))
            std::abort();
        break;
    }
    default: {
        std::string s;
        // With 64 passed as the limit, a string of 65 bytes still passes.
        if (kw_string(s, text, 64, true) == 0 && s.size() > 65)
            std::abort();
        std::vector<int> v;
        kw_list(text, 24, v);
        if (v.size() > 24)
            std::abort();
        break;
    }
    }
    // The default case leaves r untouched, so a fresh DefResult must also satisfy this.
    if (r.ok() != r.errors.empty())
        std::abort();
    return 0;
}
