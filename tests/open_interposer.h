/* What the libraries for LD_PRELOAD share: each stands in front of the
 * opens relative to a directory, as the walk makes them (openat, openat64
 * and the fortified entry points that glibc's headers call when the flags
 * are not known at compile time), and passes each on to the definition
 * that it hides, with a hook of its own on either side.  A library built
 * with open_interposer.c defines both hooks. */
#ifndef AGESWEEP_TESTS_OPEN_INTERPOSER_H
#define AGESWEEP_TESTS_OPEN_INTERPOSER_H

#define SHIM_HIDDEN __attribute__((visibility("hidden")))

/* Called before each open of path. */
SHIM_HIDDEN void shim_before_open(const char *path);

/* Called after each open of path with what it returned, fd; returns what
 * the caller gets. */
SHIM_HIDDEN int shim_after_open(const char *path, int fd);

/* The definition of the call name that the library hides: the C
 * library's, or a sanitizer's in front of it.  Aborts, with a line on
 * standard error, where there is none. */
SHIM_HIDDEN void *find_next(const char *name);

#endif
