// The built programs, run as separate processes against fixture trees.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <optional>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using entries = std::vector<entry>;
using paths = std::vector<std::string>;
using enum entry_type;

struct tool_case {
	const char *name;
	const char *tool;
	entries fixture;
	paths args;
	std::string out;
	std::string err = "";
	std::string status = exited(0);
	// What is left below the fixture; none: the tree must be exactly as
	// it was.
	std::optional<paths> remaining = std::nullopt;
	run_options options = {};
};

std::string program(const std::string &tool)
{
	if (tool == "monthscan")
		return MONTHSCAN;
	if (tool == "yearpurge")
		return YEARPURGE;
	if (tool == "monthpurge")
		return MONTHPURGE;
	return MONTHPURGE_NOTICE;
}

// An unprivileged user may not be able to reach the build tree, so such
// runs use copies in a directory that everyone may search.
std::string runnable_by_anyone(const std::string &path)
{
	static temp_dir copies;
	std::string copy = copies.path + "/" + path.substr(path.rfind('/') + 1);
	if (access(copy.c_str(), X_OK) != 0) {
		std::string cmd = "cp '" + path + "' '" + copy + "'";
		(void)system(cmd.c_str());
	}
	return copy;
}

// The tables keep one case to a block, as they are read.
// clang-format off
const entries old_and_fresh = {
	{"old", file, days(40)},
	{"fresh", file, days(2)},
};

const std::string odd_name = "a b%s%n\t\x01\xff\xfe\nz";

const tool_case cases[] = {
	// What is named, and what is left alone.
	{"scan_names_old_entries_in_order", "monthscan", old_and_fresh,
	 {"old", "fresh", "missing"}, "old\r\n1\n"},
	{"scan_without_arguments", "monthscan", {}, {}, "0\n"},
	{"scan_with_empty_argument_vector", "monthscan", {}, {}, "0\n", "", exited(0),
	 std::nullopt, {.empty_argv = true}},
	{"scan_names_a_repeated_path_each_time", "monthscan", old_and_fresh,
	 {"old", "old"}, "old\r\nold\r\n2\n"},
	{"scan_takes_dashed_arguments_as_paths", "monthscan",
	 {{"-", file, days(40)}, {"--help", file, days(40)}, {"-n", file, days(2)}},
	 {"-", "--", "--help", "-n"}, "-\r\n--help\r\n2\n"},
	{"scan_writes_names_byte_for_byte", "monthscan", {{odd_name, file, days(40)}},
	 {odd_name}, odd_name + "\r\n1\n"},
	{"scan_judges_links_by_their_target", "monthscan",
	 {{"old", file, days(40)},
	  {"fresh", file, days(2)},
	  {"to-old", link, days(2), "old"},
	  {"to-fresh", link, days(40), "fresh"},
	  {"dangling", link, days(40), "missing"}},
	 {"to-old", "to-fresh", "dangling", ""}, "to-old\r\n1\n"},
	{"scan_names_directories_and_removes_nothing", "monthscan",
	 {{"dir", dir, days(40)}, {"dir/old", file, days(40)}, {"old", file, days(400)}},
	 {"dir", "dir/old", "old", "dir/"}, "dir\r\ndir/old\r\nold\r\ndir/\r\n4\n"},

	// Removal.
	{"year_purge_keeps_what_is_younger_than_a_year", "yearpurge", old_and_fresh,
	 {"old", "fresh"}, "0\n", "", exited(0), paths{"fresh", "old"}},
	{"year_purge_removes_what_is_older_than_a_year", "yearpurge",
	 {{"ancient", file, days(400)}, {"old", file, days(40)}}, {"ancient", "old"},
	 "ancient\r\n1\n", "", exited(0), paths{"old"}},
	{"month_purge_removes_and_confirms", "monthpurge", old_and_fresh,
	 {"old", "fresh", "missing"}, "old\r\ngone....\n1\n", "", exited(0), paths{"fresh"}},
	{"month_purge_removes_empty_directories", "monthpurge", {{"empty", dir, days(40)}},
	 {"empty"}, "empty\r\ngone....\n1\n", "", exited(0), paths{}},
	{"month_purge_removes_the_link_not_its_target", "monthpurge",
	 {{"old", file, days(40)}, {"to-old", link, days(2), "old"}}, {"to-old"},
	 "to-old\r\ngone....\n1\n", "", exited(0), paths{"old"}},
	{"month_purge_passes_over_what_it_already_removed", "monthpurge", old_and_fresh,
	 {"old", "old"}, "old\r\ngone....\n1\n", "", exited(0), paths{"fresh"}},
	// Removing d/f refreshes d, which then is no longer inactive.
	{"month_purge_judges_each_path_when_it_comes", "monthpurge",
	 {{"d", dir, days(40)}, {"d/f", file, days(40)}}, {"d/f", "d"}, "d/f\r\ngone....\n1\n", "",
	 exited(0), paths{"d/"}},

	// Removal that fails.
	{"month_purge_reports_a_non_empty_directory", "monthpurge",
	 {{"full", dir, days(40)}, {"full/new", file, 0}, {"old", file, days(40)}},
	 {"full", "old"}, "full\r\nold\r\ngone....\n2\n",
	 "monthpurge: cannot remove 'full': Directory not empty\n", exited(1), paths{"full/", "full/new"}},
	{"year_purge_reports_a_non_empty_directory", "yearpurge",
	 {{"full", dir, days(400)}, {"full/new", file, 0}}, {"full"}, "full\r\n1\n",
	 "yearpurge: cannot remove 'full': Directory not empty\n", exited(1), paths{"full/", "full/new"}},
	{"month_purge_reports_a_directory_it_may_not_write", "monthpurge",
	 {{"ro", dir, days(2), "", 0555},
	  {"ro/old", file, days(40)},
	  {"rw", dir, days(2), "", 0777},
	  {"rw/old", file, days(40)}},
	 {"ro/old", "rw/old"}, "ro/old\r\nrw/old\r\ngone....\n2\n",
	 "monthpurge: cannot remove 'ro/old': Permission denied\n", exited(1),
	 paths{"ro/", "ro/old", "rw/"},
	 {.unprivileged = true}},
	{"month_purge_passes_over_a_path_it_may_not_search", "monthpurge",
	 {{"locked", dir, days(2), "", 0}, {"locked/old", file, days(40)}}, {"locked/old"}, "0\n",
	 "", exited(0), paths{"locked/", "locked/old"}, {.unprivileged = true}},
};

// Output that cannot be written.
const tool_case write_failures[] = {
	{"scan_to_a_full_device", "monthscan", old_and_fresh, {"old"}, "",
	 "monthscan: write error: No space left on device\n", exited(1), std::nullopt,
	 {.out = output_to::dev_full}},
	{"scan_to_a_closed_output", "monthscan", old_and_fresh, {"old"}, "",
	 "monthscan: write error: Bad file descriptor\n", exited(1), std::nullopt,
	 {.out = output_to::closed}},
	// A full disk must not stop a purge that would free it.
	{"month_purge_to_a_full_device_goes_on", "monthpurge",
	 {{"old-a", file, days(40)}, {"old-b", file, days(40)}}, {"old-a", "old-b"}, "",
	 "monthpurge: write error: No space left on device\n", exited(1), paths{},
	 {.out = output_to::dev_full}},
	{"year_purge_to_a_closed_output_goes_on", "yearpurge", {{"ancient", file, days(400)}},
	 {"ancient"}, "", "yearpurge: write error: Bad file descriptor\n", exited(1), paths{},
	 {.out = output_to::closed}},
	// Nothing is removed whose name line no one has read.
	{"month_purge_to_a_pipe_without_reader", "monthpurge",
	 {{"old-a", file, days(40)}, {"old-b", file, days(40)}}, {"old-a", "old-b"}, "", "",
	 killed(SIGPIPE), paths{"old-a", "old-b"}, {.out = output_to::pipe_without_reader}},
	{"year_purge_to_a_pipe_without_reader", "yearpurge", {{"ancient", file, days(400)}},
	 {"ancient"}, "", "", killed(SIGPIPE), paths{"ancient"},
	 {.out = output_to::pipe_without_reader}},
	{"month_purge_to_a_pipe_without_reader_ignoring_sigpipe", "monthpurge",
	 {{"old-a", file, days(40)}, {"old-b", file, days(40)}}, {"old-a", "old-b"}, "",
	 "monthpurge: write error: Broken pipe\n", exited(1), paths{"old-a", "old-b"},
	 {.out = output_to::pipe_without_reader, .ignore_sigpipe = true}},
};

// The build with status code m.
const tool_case notice_cases[] = {
	{"month_purge_with_status_m_adds_the_notice", "monthpurge_notice",
	 {{"old-a", file, days(40)},
	  {"full", dir, days(40)},
	  {"full/new", file, 0},
	  {"fresh", file, days(2)},
	  {"old-b", file, days(40)}},
	 {"old-a", "full", "fresh", "old-b"},
	 "old-a\r\ngone....\nMoved to inactive status\nfull\r\nold-b\r\ngone....\n"
	 "Moved to inactive status\n3\n",
	 "monthpurge: cannot remove 'full': Directory not empty\n", exited(1),
	 paths{"fresh", "full/", "full/new"}},
};

// clang-format on

void PrintTo(const tool_case &c, std::ostream *os)
{
	*os << c.name;
}

struct tool_test : testing::TestWithParam<tool_case> {};

TEST_P(tool_test, run)
{
	const tool_case &c = GetParam();
	temp_dir dir;
	std::string broken = build_fixture(dir.path, c.fixture, time(nullptr));
	ASSERT_EQ(broken, "") << "broken fixture";
	std::string before = snapshot_tree(dir.path);

	run_options options = c.options;
	options.cwd = dir.path;
	std::string path = program(c.tool);
	if (options.unprivileged)
		path = runnable_by_anyone(path);
	std::string name = c.tool == std::string("monthpurge_notice") ? "monthpurge" : c.tool;
	run_result r = run_program(path, name, c.args, options);

	ASSERT_EQ(r.err.rfind("harness:", 0), std::string::npos) << "broken harness: " << r.err;
	EXPECT_EQ(r.out, c.out);
	EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(r.status, c.status);
	if (c.remaining)
		EXPECT_EQ(list_tree(dir.path), *c.remaining);
	else
		EXPECT_EQ(snapshot_tree(dir.path), before);
}

std::string case_name(const testing::TestParamInfo<tool_case> &info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(output, tool_test, testing::ValuesIn(cases), case_name);
INSTANTIATE_TEST_SUITE_P(write_failure, tool_test, testing::ValuesIn(write_failures), case_name);
INSTANTIATE_TEST_SUITE_P(notice, tool_test, testing::ValuesIn(notice_cases), case_name);

} // namespace
