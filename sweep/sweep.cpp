#include "sweep.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "output.h"
#include "prefix_stat.h"
#include "resolve.h"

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

// A scan changes nothing: stat's answer with the fewest calls.
int scan(int argc, const char *const argv[], time_t cutoff)
{
	int inactive_count = 0;
	kept_prefix prefix = NO_PREFIX;
	struct stat st;
	for (int i = 1; i < argc; i++) {
		const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
		// An entry whose status cannot be read is passed over in silence.
		if (stat_path(prefix, argv[i], next, st) && st.st_mtime < cutoff) {
			output_line(argv[i], "\r\n");
			inactive_count++;
		}
	}
	close_prefix(prefix);
	return inactive_count;
}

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

int act(int argc, const char *const argv[], time_t cutoff, inactive_action_fn action, int &status)
{
	int inactive_count = 0;
	located_entry where;
	struct stat st;
	mode_t own_type;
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
		if (!action(entry))
			status = EXIT_FAILURE;
		// A directory or a link that went may have been on the way
		// to the directories kept.
		if (S_ISDIR(own_type) || S_ISLNK(own_type))
			forget_ways();
		inactive_count++;
	}
	end_ways();
	return inactive_count;
}

} // namespace

int sweep_paths_at(int argc, const char *const argv[], const sweep_profile &profile,
		   time_t start_time)
{
	int status = EXIT_SUCCESS;
	// Inactive means older than this instant: compared so, rather than
	// as start_time - mtime > age_limit, which overflows for a
	// modification time near the bottom of time_t's range.
	time_t cutoff = start_time - profile.age_limit;
	start_output();
	int inactive_count = profile.inactive_action == nullptr
				     ? scan(argc, argv, cutoff)
				     : act(argc, argv, cutoff, profile.inactive_action, status);
	output_count(inactive_count);
	if (!finish_output())
		status = EXIT_FAILURE;
	return status;
}

int sweep_paths(int argc, const char *const argv[], const sweep_profile &profile)
{
	return sweep_paths_at(argc, argv, profile, time(nullptr));
}
