// The sweep of a tool that only reports.
#include <stdlib.h>
#include <sys/stat.h>

#include "output.h"
#include "prefix_stat.h"
#include "sweep.h"
#include "tally.h"

int scan_paths_at(int argc, const char *const argv[], const sweep_profile &profile,
		  time_t start_time)
{
	time_t cutoff = inactive_before(start_time, profile.age_limit);
	int inactive_count = 0;
	kept_prefix prefix = NO_PREFIX;
	struct stat st;
	start_output();
	for (int i = 1; i < argc; i++) {
		const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
		// An entry whose status cannot be read is passed over in silence.
		if (stat_path(prefix, argv[i], next, st) && st.st_mtime < cutoff) {
			output_name(argv[i]);
			inactive_count++;
		}
	}
	close_prefix(prefix);
	return finish_sweep(inactive_count, EXIT_SUCCESS);
}
