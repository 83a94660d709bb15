// See walk_links.cpp.
#ifndef AGESWEEP_WALK_LINKS_H
#define AGESWEEP_WALK_LINKS_H

#include "walk_state.h"

// The component as a string.  How long a name may be is the file
// system's to say (FUSE allows more than NAME_MAX).
bool copy_name(const component &comp, char (&name)[PATH_MAX]);

// Walks one component as written, and the targets of the links that it
// and they lead through.
bool walk_component(ways &w, cursor &c, const component &comp);

#endif
