// monthpurge: name and remove the entries not modified for more than 30
// days, confirming each removal.
#include "output.h"
#include "purge.h"
#include "sweep.h"

// Fixed when the tool is built: code m adds a notice after each removal
// line.
#ifndef MONTHPURGE_STATUS
#define MONTHPURGE_STATUS ""
#endif

static constexpr char status_code = MONTHPURGE_STATUS[0];

static bool purge_and_announce(const swept_entry &entry)
{
	if (!purge_entry(entry))
		return false;
	output_line("gone....", "\n");
	if (status_code == 'm')
		output_line("Moved to inactive status", "\n");
	return true;
}

static const sweep_profile monthpurge = {AGE_LIMIT_MONTH, purge_and_announce};

int main(int argc, char *argv[])
{
	return purge_paths(argc, argv, monthpurge);
}
