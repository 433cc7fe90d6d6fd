// The host's settings, filled by the keyword-file readers at start-up.
#include "core/base/config.h"

namespace kavo {

SystemDef sys_def;
NetDef net_def;
VelkDef velk_def;
UucpDef uucp_def;
PopDef pop_def;

} // namespace kavo
