// The slots of the board and pool categories (the directories that hold the
// boards and the pools): their policy and the sysop's add, the same for both
// kinds but for the texts and the fields each kind sets.
#pragma once

#include "areas/tree/area_record.h"

#include <span>
#include <string_view>

namespace kavo {

// What a kind gives the add slot of its category.
struct CategoryKind {
    std::string_view adding;     // the question before a record is claimed
    std::string_view full;       // the text when no record is free
    std::span<BDATA> records;  // the kind's table
    void (*prepare)(BDATA& a); // the kind's fields and slots on the dialog's blank
};

// The policy slot: the category's policy file, else the kind's help text.
void category_policy(BDATA* category, int help_msg);

// The add slot: for a sysop who answers yes, a blank of the first free
// record of the kind, prepared, then the sysop's modify dialog, which stores
// it into that record (which stays free when the dialog does not store).
// 1 for a caller who is not a sysop, else 0.
int category_add(const CategoryKind& kind);

} // namespace kavo
