// The programs that the tests run: what the tests know of a program, the
// tracer, and the helpers built for the tests.  The tools themselves,
// monthscan and the others and all_tools, every one of them, are in
// built_tools.h, which tests/CMakeLists.txt writes for each build from
// the list in CMakeLists.txt.
#ifndef AGESWEEP_TESTS_PROGRAMS_H
#define AGESWEEP_TESTS_PROGRAMS_H

#include <ostream>

// A program under test: the name it runs as (argv[0]), where the build put
// it, the age in days past which it names an entry, whether it removes
// what it names, and what follows each removal.
struct program {
	const char *name;
	const char *path;
	int age_days;
	bool purges;
	const char *removal_line;
};

void PrintTo(const program &p, std::ostream *os);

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
