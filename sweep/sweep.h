// The age sweep that every tool runs: judge each path named on the command
// line by its modification time, name the inactive ones, act on them, and
// end with their count.
#ifndef AGESWEEP_SWEEP_H
#define AGESWEEP_SWEEP_H

#include <time.h>

inline constexpr time_t SECONDS_PER_DAY = 86400;
inline constexpr time_t AGE_LIMIT_MONTH = 30 * SECONDS_PER_DAY;
inline constexpr time_t AGE_LIMIT_YEAR = 365 * SECONDS_PER_DAY; // leap days not counted

// Given an inactive entry's path exactly as it stood on the command line.
// Returns false when the action failed, having said why on standard error.
using inactive_action_fn = bool (*)(const char *path);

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
