/*
 * Gives up root for the tests, and searches /proc/self/uid_map for the ids this namespace maps.
 */
#include "users.h"

#include <grp.h>
#include <stdio.h>
#include <unistd.h>

bool become_nobody()
{
	if (geteuid() != 0)
		return true;
	// The uid goes last: without root, setgroups and setgid would be refused.
	return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
}

bool maps_user(uid_t id, bool outside)
{
	FILE *f = fopen("/proc/self/uid_map", "re");
	if (f == nullptr)
		return true;
	bool found = false;
	unsigned inside_first = 0, outside_first = 0, count = 0;
	while (!found && fscanf(f, "%u %u %u", &inside_first, &outside_first, &count) == 3) {
		unsigned first = outside ? outside_first : inside_first;
		// Subtracts because first + count can wrap: 1 + 4294967295 gives 0.
		found = id >= first && id - first < count;
	}
	fclose(f);
	return found;
}

bool nobody_has_an_id()
{
	return maps_user(NOBODY, false);
}
