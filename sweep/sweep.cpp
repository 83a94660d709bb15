#include "sweep.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "output.h"
#include "resolve.h"

namespace {

// Compared against the cut-off instant rather than as
// start_time - mtime > age_limit, which overflows for a modification time
// near the bottom of time_t's range.
bool is_inactive(time_t mtime, time_t start_time, time_t age_limit)
{
	return mtime < start_time - age_limit;
}

// The status of what path names, queried in the directory that will also
// be used to remove it.  stat's rules hold: a final link is followed.
bool judge(directory_cache &dirs, const char *path, swept_entry &entry, struct stat &st)
{
	entry.path = path;
	return locate_entry(dirs, path, entry) && fstatat(entry.dir_fd, entry.name, &st, 0) == 0;
}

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
	int status = EXIT_SUCCESS;
	int inactive_count = 0;
	directory_cache dirs = NO_DIRECTORY;
	swept_entry entry;
	struct stat st;

	start_output();
	for (int i = 1; i < argc; i++) {
		// An entry whose status cannot be read is passed over in silence.
		if (!judge(dirs, argv[i], entry, st))
			continue;
		if (!is_inactive(st.st_mtime, start_time, profile.age_limit))
			continue;
		output_line(argv[i], "\r\n");
		if (profile.inactive_action != nullptr) {
			// No entry is acted on before its name line is with the
			// system; only a reader that has gone away stops the
			// run, since a purge must go on through a full disk.
			if (!deliver_output()) {
				status = EXIT_FAILURE;
				break;
			}
			entry.receives_output = receives_run_output(st);
			if (!profile.inactive_action(entry))
				status = EXIT_FAILURE;
		}
		inactive_count++;
	}
	close_directory(dirs);
	output_count(inactive_count);
	if (!finish_output())
		status = EXIT_FAILURE;
	return status;
}

int sweep_paths(int argc, const char *const argv[], const sweep_profile &profile)
{
	return sweep_paths_at(argc, argv, profile, time(nullptr));
}
