// The counts that descriptor_count_shim.c reports of a run.
#ifndef AGESWEEP_TESTS_DESCRIPTOR_REPORT_H
#define AGESWEEP_TESTS_DESCRIPTOR_REPORT_H

#include <string>

struct descriptor_counts {
	long start = -1; // when it started, the report's own included
	long most = -1;  // the most that it had open at an open or a status query
	long end = -1;   // when it exited
};

// The counts of a report, all -1 when there is none.
descriptor_counts read_descriptor_report(const std::string &path);

#endif
