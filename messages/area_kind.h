// The skeleton each kind of message area (plain boards, mnotes boards,
// pools) is built on: the table of slots the kind fills in each of its
// records. The tables name the kind's own functions; the slots its reader,
// writer and web view answer are filled in by the wiring.
#pragma once

#include "areas/tree/area_record.h"

namespace kavo {

// The slots of one kind, in the order of BDATA's; typeoff where the kind
// has nothing yet.
struct AreaSlots {
    AreaWelcomeFn welcome = area_typeoff_welcome;
    AreaPolicyFn policy = area_typeoff_policy;
    AreaReadFn read = area_typeoff_read;
    AreaWriteFn write = area_typeoff_write;
    AreaListFn list = area_typeoff_list;
    AreaSearchFn search = area_typeoff_search;
    AreaDelFn del = area_typeoff_del;
    AreaAddFn add = area_refuse_add;
    AreaSaveFn save = area_typeoff_save;
    WwwHandler www = area_www_default;
    const AreaLabels* labels = nullptr;
};

// Writes every slot of the record from the table, each once with its final
// value, so a line reading the slots meanwhile meets the old or the new one.
void area_set_slots(BDATA& area, const AreaSlots& slots);

} // namespace kavo
