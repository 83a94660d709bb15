// The sweep of a tool that acts on what it finds inactive: each entry
// judged in the directory that its way led to, for the action to work
// there.
#include "sweep.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "output.h"
#include "resolve.h"

namespace {

// The status of what path names, read in the directory that its way led
// to, and the way's trust.  A failure of the walk's own making is
// reported; any other is stat's, and passed over in silence.
bool judge(const char *path, const char *next, judged_entry &entry, int &status)
{
	if (judge_entry(path, next, entry))
		return true;
	if (is_resource_error(errno)) {
		report_path("cannot examine", path, strerror(errno));
		status = EXIT_FAILURE;
	}
	return false;
}

} // namespace

int act_on_paths_at(int argc, const char *const argv[], const sweep_profile &profile,
		    time_t start_time)
{
	time_t cutoff = inactive_before(start_time, profile.age_limit);
	int status = EXIT_SUCCESS;
	int inactive_count = 0;
	judged_entry judged;
	start_output();
	start_ways();
	for (int i = 1; i < argc; i++) {
		const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
		if (!judge(argv[i], next, judged, status) || judged.st.st_mtime >= cutoff)
			continue;
		output_line(argv[i], "\r\n");
		// No entry is acted on before its name line is with the
		// system; only a reader that has gone away stops the run,
		// since a purge must go on through a full disk.
		if (!deliver_output()) {
			status = EXIT_FAILURE;
			break;
		}
		swept_entry entry = {argv[i], judged.dir_fd, judged.name, judged.way,
				     receives_run_output(judged.st)};
		if (!profile.inactive_action(entry))
			status = EXIT_FAILURE;
		forget_ways_through(judged);
		inactive_count++;
	}
	end_ways();
	return finish_sweep(inactive_count, status);
}
