// What both sweeps share, and the choice between them.
#include "sweep.h"

#include <stdlib.h>

#include "output.h"
#include "sweeps.h"

namespace {

void output_count(int count)
{
	char digits[16];
	char *p = digits + sizeof digits;
	*--p = '\0';
	auto n = static_cast<unsigned>(count);
	do
		*--p = static_cast<char>('0' + n % 10);
	while ((n /= 10) != 0);
	output_line(p, "\n");
}

} // namespace

int sweep_paths_at(int argc, const char *const argv[], const sweep_profile &profile,
		   time_t start_time)
{
	if (profile.inactive_action == nullptr)
		return scan_paths(argc, argv, profile.age_limit, start_time);
	return purge_paths(argc, argv, profile, start_time);
}

// Inactive means older than cutoff, start_time - age_limit: compared so,
// rather than as start_time - mtime > age_limit, which overflows for a
// modification time near the bottom of time_t's range.
time_t inactive_before(time_t start_time, time_t age_limit)
{
	return start_time - age_limit;
}

void output_name(const char *path)
{
	output_line(path, "\r\n");
}

int finish_sweep(int inactive_count, int status)
{
	output_count(inactive_count);
	if (!finish_output())
		status = EXIT_FAILURE;
	return status;
}
