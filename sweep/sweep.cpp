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
bool judge(const char *path, const char *next, located_entry &where, struct stat &st,
	   mode_t &own_type, int &status)
{
	if (locate_entry(path, next, where) && stat_located(path, where, st, own_type))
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
	located_entry where;
	struct stat st;
	mode_t own_type;
	start_output();
	start_ways();
	for (int i = 1; i < argc; i++) {
		const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
		if (!judge(argv[i], next, where, st, own_type, status) || st.st_mtime >= cutoff)
			continue;
		output_line(argv[i], "\r\n");
		// No entry is acted on before its name line is with the
		// system; only a reader that has gone away stops the run,
		// since a purge must go on through a full disk.
		if (!deliver_output()) {
			status = EXIT_FAILURE;
			break;
		}
		swept_entry entry = {argv[i], where.dir_fd, where.name, where.way,
				     receives_run_output(st)};
		if (!profile.inactive_action(entry))
			status = EXIT_FAILURE;
		// A directory or a link that went may have been on the way
		// to the directories kept.
		if (S_ISDIR(own_type) || S_ISLNK(own_type))
			forget_ways();
		inactive_count++;
	}
	end_ways();
	return finish_sweep(inactive_count, status);
}
