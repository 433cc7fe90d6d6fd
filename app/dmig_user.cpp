// dmig_user: converts the user.dat of the current directory from the 1.3x
// record format to the current one, keeping the original as user.old.
#include "tools/dmig/converter.h"

#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kavo::converter_run(kavo::dmig_user_kind, args, ".", kavo::converter_local_console());
}
