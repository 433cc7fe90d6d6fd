// Readers of the keyword files system.def, velk.def, uucp.def, pop.def and
// net.def into the host's settings.
#include "core/config.h"

namespace kavo {

SystemDef sys_def;
NetDef net_def;
VelkDef velk_def;
UucpDef uucp_def;
PopDef pop_def;

} // namespace kavo
