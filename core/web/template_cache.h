// Templates of the template directory kept parsed: a template is read and
// parsed once and run from memory for every page, read again when its file
// changes (size or time) or goes. A name with no template is remembered too,
// until an entry of the directory is added, removed or renamed, so a page
// that falls back to the shared template of its kind costs no directory scan.
#pragma once

#include "core/web/template_engine.h"

#include <memory>
#include <string>

namespace kavo {

// The template name under dir (resolved as www_resolve_under does), parsed
// with dir + name as its name in error texts. nullptr when there is no such
// regular file or it cannot be read.
std::shared_ptr<const ParsedTemplate> www_template(const std::string& dir, const std::string& name);

// Forgets every kept template (tests).
void www_template_cache_clear();

} // namespace kavo
