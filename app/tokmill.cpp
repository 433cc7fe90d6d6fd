// tokmill: copies a file or its standard input and replaces %tokens% by the
// date and time of the run, the host name or a local IPv4 address.
#include "tools/tokmill/tokmill.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const std::time_t t = std::time(nullptr);
    std::tm now{};
    if (const std::tm* lt = std::localtime(&t))
        now = *lt;
    kavo::TokenExpander expander(now, [] { return kavo::local_host_lookup(kavo::token_addresses); });
    return kavo::tokmill_run(args, stdin, stdout, stderr, expander);
}
