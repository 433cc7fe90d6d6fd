// kavobbs: the bulletin board host. This is the one place that wires the
// folders together: it registers the line drivers and the calls from the
// line loops into the upper layers, then runs the start-up.
#include "core/line_loop.h"
#include "core/serial_line.h"
#include "core/startup.h"
#include "core/telnet_line.h"

int main(int argc, char** argv)
{
    kavo::serial_driver_register();
    kavo::telnet_driver_register();
    kavo::telnet_session = kavo::telnet_task;
    kavo::host_main(argc, argv);
}
