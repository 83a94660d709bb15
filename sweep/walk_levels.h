// See walk_levels.cpp.
#ifndef AGESWEEP_WALK_LEVELS_H
#define AGESWEEP_WALK_LEVELS_H

#include "walk_state.h"

// Opens the directory part of path, reusing the deepest kept level that
// it shares, and fills in e's directory, name and way, and where.
bool locate(ways &w, const char *path, const char *next, judged_entry &e, located &where);

#endif
