// The directories of trusted ways, kept by their directory part as
// written for any later path of the run that names the same one, so that
// a list whose order leaves each way before it comes back (a user's
// directory after every other user's) opens each directory once.  The
// walk's levels serve paths that follow one another; these serve the rest.
//
// A kept directory is trusted on return without a new look: its handle
// still leads to the directory that the trusted way led to, as a level's
// handle does for the paths that follow one another.  Only a removal of
// the run's own can have taken a way through it, and forget_kept_dirs and
// forget_kept_dirs_through close what a removal may have reached.
#ifndef AGESWEEP_KEPT_DIRS_H
#define AGESWEEP_KEPT_DIRS_H

#include <stddef.h>
#include <sys/types.h>

#include "placement.h"

struct kept_dir {
	int fd;
	int links; // followed on the way to it
	// Which directory it is, where its way goes by plain names alone; a
	// way through '..' may have gone through any directory.
	bool by_names;
	dev_t dev;
	ino_t ino;
};

// Once a run: how many may be kept follows from the limit on open files.
void start_kept_dirs();

// The handle kept for the directory part [path, path + dir_len), or,
// where its last component is a plain name in a kept holder, the
// directory that it names there, entered as a walk from the holder would
// enter it and kept now; false where the step into it is not trusted, or
// anything fails: the walk then goes the whole way, and says why where it
// must.
bool find_kept_dir(const char *path, size_t dir_len, kept_dir &found);

// Takes dir.fd, the directory that a trusted way by that directory part
// led to, to close it when it gives way to another or at the end; false
// when none may be kept.  path must stay as it is for the run, as an
// argument does.
bool keep_dir(const char *path, size_t dir_len, kept_dir dir);

// The same for a holder: a directory that a trusted way reached by plain
// names, through no link, in which a later path may name another
// directory; st is what the rule read of it, to judge that step.
bool keep_holder(const char *path, size_t dir_len, kept_dir dir, const dir_status &st);

// The directory part [path, path + dir_len) whose last component was found
// to name the directory dev and ino in holder, a directory that only root
// and the run's user may write: later paths through that holder need not
// look again.  Kept without a handle.
bool keep_name(const char *path, size_t dir_len, const dir_status &holder, dev_t dev, ino_t ino);

// Whether the last component of [path, path + dir_len) was found to name
// a directory in holder, the same directory as when it was found: made at
// the same instant, where the file system tells.
bool is_kept_name(const char *path, size_t dir_len, const dir_status &holder);

// How much of the directory part [path, path + dir_len) names the
// directory that holds its last component: 0 where that is where the walk
// starts.
size_t holder_length(const char *path, size_t dir_len);

// Closes the kept handles, or only those reached through links; the names
// kept stay.  Returns whether any was closed.
bool forget_kept_dirs(bool through_links_only);

// Closes those that a way may have reached through the directory dev and
// ino, once it is removed: itself, and those whose way went by a link or
// by '..'.  Below an empty directory there is nothing else to keep.
void forget_kept_dirs_through(dev_t dev, ino_t ino);

// Closes everything, at the end of a run.
void end_kept_dirs();

#endif
