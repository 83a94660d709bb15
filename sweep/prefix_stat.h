// stat for a tool that removes nothing: the kernel's own lookup, by the
// whole path or relative to a kept directory, with the fewest calls.
#ifndef AGESWEEP_PREFIX_STAT_H
#define AGESWEEP_PREFIX_STAT_H

#include <stddef.h>
#include <sys/stat.h>

// The directory part that consecutive paths begin with, opened once.
struct kept_prefix {
	const char *text; // points into the argument that opened it
	size_t len;
	int fd;          // -1: none, or it holds a link (whole paths then)
	bool no_openat2; // openat2 is unusable here, for the run
};

inline constexpr kept_prefix NO_PREFIX = {nullptr, 0, -1, false};

// Exactly what stat(path) gives.  next, the path that follows (or null),
// is looked at as text only, to choose the prefix worth keeping.
bool stat_path(kept_prefix &kept, const char *path, const char *next, struct stat &st);

void close_prefix(kept_prefix &kept);

#endif
