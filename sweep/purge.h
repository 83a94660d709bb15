// The actions of the purge tools.
#ifndef AGESWEEP_PURGE_H
#define AGESWEEP_PURGE_H

// Removes the entry: a non-directory (a symbolic link itself, not its
// target) or an empty directory.
bool purge_entry(const char *path);

// Removes the entry and, when that succeeded, writes the removal line.
bool purge_and_announce(const char *path);

#endif
