// The sweep of a tool that only reports, and how every sweep ends.
#include <stdlib.h>
#include <sys/stat.h>

#include "output.h"
#include "prefix_stat.h"
#include "sweep.h"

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

// Inactive means older than cutoff, start_time - age_limit: compared so,
// rather than as start_time - mtime > age_limit, which overflows for a
// modification time near the bottom of time_t's range.
time_t inactive_before(time_t start_time, time_t age_limit)
{
	return start_time - age_limit;
}

int finish_sweep(int inactive_count, int status)
{
	output_count(inactive_count);
	if (!finish_output())
		status = EXIT_FAILURE;
	return status;
}

// Nothing is changed: stat's answer with the fewest calls.
int report_paths_at(int argc, const char *const argv[], time_t age_limit, time_t start_time)
{
	time_t cutoff = inactive_before(start_time, age_limit);
	int inactive_count = 0;
	kept_prefix prefix = NO_PREFIX;
	struct stat st;
	start_output();
	for (int i = 1; i < argc; i++) {
		const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
		// An entry whose status cannot be read is passed over in silence.
		if (stat_path(prefix, argv[i], next, st) && st.st_mtime < cutoff) {
			output_line(argv[i], "\r\n");
			inactive_count++;
		}
	}
	close_prefix(prefix);
	return finish_sweep(inactive_count, EXIT_SUCCESS);
}
