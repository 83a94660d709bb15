// What both sweeps write and how they end: the name line of each inactive
// entry, and the count line after the last.
#ifndef AGESWEEP_TALLY_H
#define AGESWEEP_TALLY_H

#include <time.h>

// Inactive means older than this, start_time - age_limit: compared so,
// rather than as start_time - mtime > age_limit, which overflows for a
// modification time near the bottom of time_t's range.
inline time_t inactive_before(time_t start_time, time_t age_limit)
{
	return start_time - age_limit;
}

void output_name(const char *path);

// The count line, and the output's last error: the run's exit status.
int finish_sweep(int inactive_count, int status);

#endif
