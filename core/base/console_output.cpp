// Output to the local console through the platform's console window.
#include "core/base/console_output.h"

#include "platform/console.h"

#include <atomic>

namespace kavo {

namespace {
std::atomic<uint64_t> clears{0};
} // namespace

int con_vprintf(std::string_view fmt, std::span<const FmtArg> args)
{
    // Formatted whole first, so the console's charset conversion sees whole text.
    con_puts(str_vformat(fmt, args));
    return 0;
}

int con_putc(int c)
{
    const char one = static_cast<char>(c & 0xFF);
    console_write({&one, 1});
    return 0;
}

int con_puts(std::string_view s)
{
    if (!s.empty())
        console_write(s);
    return 0;
}

void con_clear()
{
    ++clears;
    console_clear();
}

uint64_t con_clear_count()
{
    return clears.load();
}

} // namespace kavo
