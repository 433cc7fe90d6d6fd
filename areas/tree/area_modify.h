// The sysop's modify dialog of an area record (directory, board, pool,
// system or game area) and its read-only display, both driven by the
// area's field-label table (BDATA.labels).
#pragma once

#include "areas/tree/area_record.h"

#include <array>
#include <cstdint>

namespace kavo {

// Edits a working copy of the record, holding no lock while the sysop
// types; the w key writes it through the area's save slot under the data
// lock, unless another line changed the record meanwhile (then nothing is
// written and the sysop starts again). 0 written, 1 ended without writing.
int area_modify(BDATA* area);

// The same dialog for a new area: edits fresh (a blank prepared from the
// free record slot) and at w stores it into slot, only while slot is still
// the free record it was. 0 written, 1 not (slot unchanged).
int area_modify_new(BDATA* slot, const BDATA& fresh);

// Prints every field the record's label table offers. Always 0.
int area_show(BDATA* area);

// Asks the access code of levels 0-8 (level 9 gets the largest code: 4 for
// an mnotes board, else 3). 0 set; 1 cancelled, the flags unchanged.
int area_edit_levels(std::array<int16_t, 10>& flags, int mnotes);

// With a label: shows the ISH OS codes and asks one; the chosen code, or
// the current one (message notchange) for any other answer. Without a
// label: prints the name of the current code and a line end, returns 0.
int area_edit_ish_os(const char* label, int current);

// The name of an ISH OS code ("" for a code that has none).
const char* ish_os_name(int code);

// Fills area_hooks with the dialog and the display.
void area_modify_install();

} // namespace kavo
