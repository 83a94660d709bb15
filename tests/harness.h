// Fixtures and process runs shared by the tests.
#ifndef AGESWEEP_TESTS_HARNESS_H
#define AGESWEEP_TESTS_HARNESS_H

#include <sys/types.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

enum class entry_type { file, dir, link, hard_link };

// One entry of a fixture tree.  Ages are in seconds before the fixture's
// instant; for a link they set the link's own time, which stat does not see.
struct entry {
	std::string path;
	entry_type type;
	time_t age;
	std::string target = {}; // of a link; of a hard link, relative to the root
	int mode = -1;           // -1: the default for the type
};

constexpr time_t days(time_t n)
{
	return n * 86400;
}

// A fresh directory that an unprivileged user may search; removed, with all
// below it, when the object goes.
struct temp_dir {
	std::string path;
	temp_dir();
	~temp_dir();
	temp_dir(const temp_dir &) = delete;
	temp_dir &operator=(const temp_dir &) = delete;
};

// Creates the entries below root, then sets their times against now, the
// last-listed first so that a directory's own time is set after its
// contents are made.  Returns what went wrong, or an empty string.
std::string build_fixture(const std::string &root, const std::vector<entry> &entries, time_t now);

// Every entry below root, relative, sorted; directories end in a slash.
// Permissions below root are opened up first.
std::vector<std::string> list_tree(const std::string &root);

// Every entry below root with its type, size and modification time.
std::string snapshot_tree(const std::string &root);

enum class output_to { capture, dev_full, closed, pipe_without_reader };

struct run_options {
	std::string cwd = {};
	output_to out = output_to::capture;
	bool ignore_sigpipe = false;
	bool unprivileged = false; // as nobody when run as root
	bool empty_argv = false;
};

struct run_result {
	std::string out;
	std::string err;
	std::string status; // "exit N" or "killed by SIG"
};

std::string exited(int code);
std::string killed(int sig);

// Runs program with argv[0] set to name and the arguments as given.
run_result run_program(const std::string &program, const std::string &name,
		       const std::vector<std::string> &args, const run_options &options);

// Runs body in a child process in directory cwd and captures what it writes.
run_result run_in_child(const std::string &cwd, const std::function<int()> &body);

#endif
