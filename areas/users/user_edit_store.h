// Stores what a dialog edited on a user's record: the fields the dialog
// changed go onto the record as it is now, under the data lock, and every
// other field stays as other lines left it meanwhile.
#pragma once

#include "core/base/user_record.h"

namespace kavo {

// Applies an edit of a record (from before into edited) to current, the
// record as it is now: each field the edit changed takes the edited value,
// every other field keeps the current one. False, with current untouched,
// when a field the edit changed was changed meanwhile to another value.
bool user_merge_edit(const USER& before, const USER& edited, USER& current);

// Stores the edit onto the freshest copy of the record (user_get_fresh)
// under the data lock. 0 stored, and edited holds the record as stored;
// 1 the store failed (reported); 2 refused, nothing stored, because a field
// the edit changed was changed meanwhile too (messages failed, notchange).
int user_store_edit(const USER& before, USER& edited);

} // namespace kavo
