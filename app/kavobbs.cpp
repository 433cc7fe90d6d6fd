// kavobbs: the bulletin board host. This is the one place that wires the
// folders together.
#include "core/task.h"

#include <cstdio>

int main()
{
    std::printf("%s\n", kavo::banner);
    std::printf("the host cannot start yet: its start-up is not built\n");
    return 1;
}
