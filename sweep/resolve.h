// The way to each entry that a purge judges: its directory opened one
// component at a time, each step judged by the placement rule, and the
// directories of the current way kept for the arguments that follow.
#ifndef AGESWEEP_RESOLVE_H
#define AGESWEEP_RESOLVE_H

#include <sys/stat.h>

#include "entry.h"
#include "failure.h"

// Where an entry was found.
struct located_entry {
	int dir_fd;       // its directory or the one before, valid until the next call here
	const char *name; // its name there, trailing slashes kept
	way_trust way;
	int links;   // symbolic links followed on the way
	bool jumped; // through a link of procfs, which the kernel followed
};

// Once a run, before the first path.
void start_ways();

// Opens the directory part of path and fills in where.  next, the path
// that follows (or null), is looked at as text only, to see which
// directories are worth keeping.  Returns false, with errno set, when the
// way cannot be followed: as stat would fail, or for want of resources
// (is_resource_error).
bool locate_entry(const char *path, const char *next, located_entry &where);

// The status that stat would give for path, read in the directory in
// which it was located; own_type is the type of the entry itself.
bool stat_located(const char *path, const located_entry &where, struct stat &st, mode_t &own_type);

// Forgets the kept directories, after the run removed something that may
// lie on their way.
void forget_ways();

// Closes everything, at the end of a run.
void end_ways();

#endif
