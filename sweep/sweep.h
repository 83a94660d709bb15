// The age sweeps that the tools run: judge each path named on the command
// line by its modification time, name the inactive ones, act on them, and
// end with their count.
#ifndef AGESWEEP_SWEEP_H
#define AGESWEEP_SWEEP_H

#include <time.h>

#include "entry.h"

inline constexpr time_t SECONDS_PER_DAY = 86400;
inline constexpr time_t AGE_LIMIT_MONTH = 30 * SECONDS_PER_DAY;
inline constexpr time_t AGE_LIMIT_YEAR = 365 * SECONDS_PER_DAY; // leap days not counted

// Returns false when the action failed, having said why on standard error.
using inactive_action_fn = bool (*)(const swept_entry &entry);

struct sweep_profile {
	time_t age_limit; // inactive when strictly older
	// Null for a tool that only reports.  An action is given the entry in
	// the directory that its way led to, which only the purge's walk finds.
	inactive_action_fn inactive_action;
};

// Each sweeps argv[1] .. argv[argc - 1], judged against start_time, and
// returns the process's exit status.  The scan changes nothing and reads
// each status with the fewest calls (scan.cpp); the purge judges each
// entry in the directory that its way led to and acts on it there
// (purge.cpp, linked only into the tools that call it).
int scan_paths_at(int argc, const char *const argv[], const sweep_profile &profile,
		  time_t start_time);
int purge_paths_at(int argc, const char *const argv[], const sweep_profile &profile,
		   time_t start_time);

// The same against the current time, read once.
inline int scan_paths(int argc, const char *const argv[], const sweep_profile &profile)
{
	return scan_paths_at(argc, argv, profile, time(nullptr));
}

inline int purge_paths(int argc, const char *const argv[], const sweep_profile &profile)
{
	return purge_paths_at(argc, argv, profile, time(nullptr));
}

#endif
