// The two sweeps behind sweep_paths, and what they share: how each entry is
// judged inactive, its name line, and the end of a run.
#ifndef AGESWEEP_SWEEPS_H
#define AGESWEEP_SWEEPS_H

#include <time.h>

#include "sweep.h"

// Nothing is changed: stat's answer with the fewest calls (scan.cpp).
int scan_paths(int argc, const char *const argv[], time_t age_limit, time_t start_time);

// Each entry judged in the directory that its way led to, for the action
// to work there (purge.cpp, with the removal).  The sweep comes with the
// removal, which a tool that acts names: referred to weakly, it is linked
// into no tool that only reports, whatever the build.
int purge_paths(int argc, const char *const argv[], const sweep_profile &profile, time_t start_time)
	__attribute__((weak));

// The instant before which an entry is inactive.
time_t inactive_before(time_t start_time, time_t age_limit);

// The name line of an inactive entry.
void output_name(const char *path);

// The count line, and the output's last error: the run's exit status.
int finish_sweep(int inactive_count, int status);

#endif
