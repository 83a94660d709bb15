// monthpurge: name and remove the entries not modified for more than 30
// days, confirming each removal.
#include <stdio.h>

#include "purge.h"
#include "sweep.h"

// The status code is fixed when the tool is built; code m adds a notice
// after each removal line.
#ifndef MONTHPURGE_STATUS
#define MONTHPURGE_STATUS ""
#endif

static constexpr char status_code = MONTHPURGE_STATUS[0];

static bool purge_and_notify(const char *path)
{
	if (!purge_and_announce(path))
		return false;
	(void)fputs("Moved to inactive status\n", stdout);
	return true;
}

static constexpr inactive_action_fn remove_entry =
	status_code == 'm' ? purge_and_notify : purge_and_announce;

static const sweep_profile monthpurge = {AGE_LIMIT_MONTH, remove_entry};

int main(int argc, char *argv[])
{
	return sweep_paths(argc, argv, monthpurge);
}
