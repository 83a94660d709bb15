// Temporary directories of the tests, and copies of programs in one.
#ifndef AGESWEEP_TESTS_TEMP_DIR_H
#define AGESWEEP_TESTS_TEMP_DIR_H

#include <string>

// A fresh directory that an unprivileged user may search; removed, with all
// below it, when the object goes.
struct temp_dir {
	std::string path;
	temp_dir();
	~temp_dir();
	temp_dir(const temp_dir &) = delete;
	temp_dir &operator=(const temp_dir &) = delete;
};

// A copy of the program at path in a directory that everyone may search,
// for runs as another user who may not reach the build tree.
std::string runnable_by_anyone(const std::string &path);

#endif
