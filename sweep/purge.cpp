#include "purge.h"

#include <err.h>
#include <errno.h>
#include <stdio.h>

bool purge_entry(const char *path)
{
	// An entry that someone else removed after its status was read is
	// gone all the same: that is the outcome the caller asked for.
	if (remove(path) == 0 || errno == ENOENT)
		return true;
	warn("cannot remove '%s'", path);
	return false;
}

bool purge_and_announce(const char *path)
{
	if (!purge_entry(path))
		return false;
	(void)fputs("gone....\n", stdout);
	return true;
}
