// The entry directories of trusted ways, kept by their directory part as
// written for any later path of the run that names the same one, so that
// a list whose order leaves each way before it comes back (a user's
// directory after every other user's) opens each directory once.  The
// walk's levels serve paths that follow one another; these serve the rest.
#ifndef AGESWEEP_KEPT_DIRS_H
#define AGESWEEP_KEPT_DIRS_H

#include <stddef.h>
#include <sys/types.h>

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

// The directory kept for the directory part [path, path + dir_len).
bool find_kept_dir(const char *path, size_t dir_len, kept_dir &found);

// Takes dir.fd, the directory that a trusted way by that directory part
// led to, to close it when it gives way to another or at the end; false
// when none may be kept.  path must stay as it is for the run, as an
// argument does.
bool keep_dir(const char *path, size_t dir_len, kept_dir dir);

// Closes the kept directories, or only those reached through links.
// Returns whether any was closed.
bool forget_kept_dirs(bool through_links_only);

// Closes those that a way may have reached through the directory dev and
// ino, once it is removed: itself, and those whose way went by a link or
// by '..'.  Below an empty directory there is nothing else to keep.
void forget_kept_dirs_through(dev_t dev, ino_t ino);

// Closes everything, at the end of a run.
void end_kept_dirs();

#endif
