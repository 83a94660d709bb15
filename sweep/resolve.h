// Finding the directory that holds each named entry, once, and whether
// the way to it can be trusted for a removal.
#ifndef AGESWEEP_RESOLVE_H
#define AGESWEEP_RESOLVE_H

#include <stddef.h>

#include "sweep.h"

// The handle of the directory part last opened, kept while the arguments
// that follow name the same directory part byte for byte.
struct directory_cache {
	const char *part; // points into the argument that opened it
	size_t len;
	int fd; // -1: none open
	way_trust way;
};

inline constexpr directory_cache NO_DIRECTORY = {nullptr, 0, -1, way_trust::trusted};

// Splits path into its directory part and its last name (the final
// component, trailing slashes kept), and fills in entry.dir_fd,
// entry.name and entry.way from the directory part's handle.  Returns
// false, with errno set, when the directory part cannot be opened.
bool locate_entry(directory_cache &cache, const char *path, swept_entry &entry);

void close_directory(directory_cache &cache);

#endif
