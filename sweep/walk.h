// The way to each entry that a purge judges: its directory opened one
// component at a time, each step judged by the placement rule, and the
// directories of the current ways kept for the arguments that follow.
#ifndef AGESWEEP_WALK_H
#define AGESWEEP_WALK_H

#include <sys/stat.h>

#include "entry.h"
#include "failure.h"

// An entry as its way found it.
struct judged_entry {
	int dir_fd;       // see swept_entry; valid until the next call here
	const char *name; // see swept_entry
	way_trust way;
	struct stat st;  // what stat(2) gives for the path
	mode_t own_type; // of the entry itself, not of where a link leads
	size_t step_len; // see swept_entry, of an untrusted way
	step_writers step_by;
};

// A run's ways, and all that the walk keeps of them between paths.
struct ways;

// Once a run, before the first path; null, with errno set, when there is
// no memory for it.
ways *start_ways();

// Follows the way to path and reads the status that stat would give for
// it, in the directory that the way led to.  next, the path that follows
// (or null), is looked at as text only, to see which directories are
// worth keeping.  path must stay as it is for the run, as an argument
// does: the directories of its way are kept by its text.  Returns false,
// with errno set, when the status cannot be read: as stat would fail, or
// for want of resources (is_resource_error).
bool judge_entry(ways &w, const char *path, const char *next, judged_entry &entry);

// After the entry last judged was removed: forgets the kept directories
// whose way it may have been on.
void forget_ways_through(ways &w, const judged_entry &removed);

// Closes everything, at the end of a run.
void end_ways(ways *w);

#endif
