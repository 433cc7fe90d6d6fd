// The slot tables of the message area kinds.
#include "messages/area_kind.h"

namespace kavo {

void area_set_slots(BDATA& a, const AreaSlots& s)
{
    a.welcome = s.welcome;
    a.policy = s.policy;
    a.read = s.read;
    a.write = s.write;
    a.list = s.list;
    a.search = s.search;
    a.del = s.del;
    a.add = s.add;
    a.save = s.save;
    a.www = s.www;
    a.labels = s.labels;
}

} // namespace kavo
