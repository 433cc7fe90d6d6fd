// kavobbs: the bulletin board host. This is the one place that wires the
// folders together: each folder's wiring fills the hook tables that the
// folders below it call up through (line drivers, area kinds' set-ups,
// session entries, web requests, index and range hooks), bottom-up, then
// main runs the start-up.
#include "areas/wiring.h"
#include "core/lines/startup.h"
#include "core/lines/wiring.h"
#include "messages/wiring.h"
#include "network/wiring.h"

int main(int argc, char** argv)
{
    kavo::install_core();
    kavo::install_areas();
    kavo::install_messages();
    kavo::install_network();
    kavo::host_main(argc, argv);
}
