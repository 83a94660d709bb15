// The removal that both purge tools make.
#ifndef AGESWEEP_PURGE_H
#define AGESWEEP_PURGE_H

#include "entry.h"

// Removes the entry from the directory in which it was judged: a
// non-directory (a symbolic link itself, not its target) or an empty
// directory.  Refuses when the way there could have been changed by
// another user, or when the entry receives the run's own output.
bool purge_entry(const swept_entry &entry);

#endif
