// stat through the kernel's own lookup, its links counted once.
#ifndef AGESWEEP_LINK_COUNT_H
#define AGESWEEP_LINK_COUNT_H

#include <sys/stat.h>

// fstatat(dir_fd, path, &st, flags) == 0, but for an ELOOP that the path's
// links do not make: the kernel's lookup, which it may start again, goes
// on counting the links that its first try followed.
bool stat_counting_links_once(int dir_fd, const char *path, struct stat &st, int flags);

#endif
