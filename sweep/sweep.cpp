#include "sweep.h"

#include <err.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

// Compared against the cut-off instant rather than as
// start_time - mtime > age_limit, which overflows for a modification time
// near the bottom of time_t's range.
bool is_inactive(time_t mtime, time_t start_time, time_t age_limit)
{
	return mtime < start_time - age_limit;
}

// An entry is acted on only once its name line, and all output before it,
// is with the system: a record that sits in the buffer would be lost with
// a crash or a reader that went away.  Only a reader that went away stops
// the run; a purge must go on through a full disk, and the error is
// reported at the end.
bool reader_gone(int printed)
{
	if (printed < 0 && errno == EPIPE)
		return true;
	return fflush(stdout) == EOF && errno == EPIPE;
}

bool finish_output()
{
	if (fflush(stdout) == EOF) {
		warn("write error");
		return false;
	}
	if (ferror(stdout) != 0) {
		warnx("write error");
		return false;
	}
	return true;
}

} // namespace

int sweep_paths_at(int argc, const char *const argv[], const sweep_profile &profile,
		   time_t start_time)
{
	int status = EXIT_SUCCESS;
	int inactive_count = 0;
	struct stat st;

	for (int i = 1; i < argc; i++) {
		const char *path = argv[i];

		// An entry whose status cannot be read is passed over in silence.
		if (stat(path, &st) == -1)
			continue;
		if (!is_inactive(st.st_mtime, start_time, profile.age_limit))
			continue;
		int printed = printf("%s\r\n", path);
		if (profile.inactive_action != nullptr) {
			if (reader_gone(printed)) {
				status = EXIT_FAILURE;
				break;
			}
			if (!profile.inactive_action(path))
				status = EXIT_FAILURE;
		}
		inactive_count++;
	}
	(void)printf("%d\n", inactive_count);
	if (!finish_output())
		status = EXIT_FAILURE;
	return status;
}

int sweep_paths(int argc, const char *const argv[], const sweep_profile &profile)
{
	return sweep_paths_at(argc, argv, profile, time(nullptr));
}
