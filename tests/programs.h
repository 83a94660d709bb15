// The programs that the tests run: the tools, the tracer, and the helpers
// built for the tests.
#ifndef AGESWEEP_TESTS_PROGRAMS_H
#define AGESWEEP_TESTS_PROGRAMS_H

#include <ostream>

// A program under test: the name it runs as (argv[0]), where the build put
// it, whether it removes what it names, and what follows each removal.
struct program {
	const char *name;
	const char *path;
	bool purges;
	const char *removal_line;
};

void PrintTo(const program &p, std::ostream *os);

extern const program monthscan;
extern const program yearpurge;
extern const program monthpurge;
extern const program monthpurge_notice; // built with status code m

// The tracer that the tests which make a program's calls fail run it under.
extern const char *const strace_path;

// The library that renames SHIM_MOVE_FROM to SHIM_MOVE_TO (from the
// program's directory) just before the program first opens "..", for
// run_options.preload; see dot_dot_shim.c.  For a run as nobody, pass it
// through runnable_by_anyone.
extern const char *const DOT_DOT_SHIM;

// The library that counts the descriptors a program has open, for
// run_options.preload; see descriptor_count_shim.c.  The counts go to the
// file that DESCRIPTOR_REPORT names, for read_descriptor_report.
extern const char *const DESCRIPTOR_COUNT_SHIM;

// The directory that holds libnss_unlisted.so.2 (nss_unlisted.c), a name
// service of groups that lists none of them, for a run's LD_LIBRARY_PATH;
// and the program that tells what the group database says of some gids
// (unlisted_probe.c).
extern const char *const NSS_UNLISTED_DIRECTORY;
extern const char *const UNLISTED_PROBE;

#endif
