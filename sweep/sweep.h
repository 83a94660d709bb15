// The age sweep that every tool runs: judge each path named on the command
// line by its modification time, name the inactive ones, act on them, and
// end with their count.
#ifndef AGESWEEP_SWEEP_H
#define AGESWEEP_SWEEP_H

#include <time.h>

inline constexpr time_t SECONDS_PER_DAY = 86400;
inline constexpr time_t AGE_LIMIT_MONTH = 30 * SECONDS_PER_DAY;
inline constexpr time_t AGE_LIMIT_YEAR = 365 * SECONDS_PER_DAY; // leap days not counted

// Whether the way to an entry's directory can be trusted for a removal:
// nobody but root and the run's own user could have sent it elsewhere.
enum class way_trust {
	trusted,
	foreign_link,   // a symbolic link that another user controls
	foreign_parent, // '..' out of a directory that another user may move
};

// An inactive entry as it was judged.
struct swept_entry {
	const char *path; // exactly as it stood on the command line
	int dir_fd;       // the directory in which it was judged
	const char *name; // its last name there, trailing slashes kept
	way_trust way;
	bool receives_output; // it is the file that this run writes to
};

// Returns false when the action failed, having said why on standard error.
using inactive_action_fn = bool (*)(const swept_entry &entry);

struct sweep_profile {
	time_t age_limit;                   // inactive when strictly older
	inactive_action_fn inactive_action; // null for a tool that only reports
};

// Sweeps argv[1] .. argv[argc - 1] against the current time and returns the
// process's exit status.
int sweep_paths(int argc, const char *const argv[], const sweep_profile &profile);

// The same sweep judged against a given instant.
int sweep_paths_at(int argc, const char *const argv[], const sweep_profile &profile,
		   time_t start_time);

#endif
