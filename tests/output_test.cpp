// What the tools write, wherever their output goes: never a byte dropped,
// spliced or invented, and no entry removed without its name line, unless
// the output cannot be written at all.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using paths = std::vector<std::string>;

struct program {
	const char *name;
	const char *path;
	bool purges;
	const char *removal_line;
};

const program tools[] = {
	{"monthscan", MONTHSCAN, false, ""},
	{"yearpurge", YEARPURGE, true, ""},
	{"monthpurge", MONTHPURGE, true, "gone....\n"},
};

// More than a pipe holds, so that a reader that pauses fills it.
constexpr int ENTRIES = 3000;

std::string entry_name(int i)
{
	char name[64];
	snprintf(name, sizeof name, "old-%04d-with-a-name-long-enough", i);
	return name;
}

struct destination {
	const char *name;
	run_options options;
};

const destination destinations[] = {
	{"slow_nonblocking_pipe", {.out = output_to::nonblocking_pipe}},
	{"slow_nonblocking_socket", {.out = output_to::nonblocking_socket}},
	{"nonblocking_pipe_closed_early",
	 {.out = output_to::nonblocking_pipe, .ignore_sigpipe = true, .reader_closes = true}},
	{"nonblocking_pipe_closed_early_sigpipe",
	 {.out = output_to::nonblocking_pipe, .reader_closes = true}},
	// The file system stops taking output after 1000 bytes.
	{"file_that_fills_up", {.file_size_limit = 1000}},
};

struct output_test : testing::TestWithParam<std::tuple<program, destination>> {
	temp_dir dir;
	std::vector<entry> fixture;
	paths args;

	void SetUp() override
	{
		for (int i = 0; i < ENTRIES; i++) {
			fixture.push_back({entry_name(i), entry_type::file, days(400)});
			args.push_back(entry_name(i));
		}
		ASSERT_EQ(build_fixture(dir.path, fixture, time(nullptr)), "") << "broken fixture";
	}
	std::string full_output(const program &tool) const
	{
		std::string out;
		for (const std::string &a : args)
			out += a + "\r\n" + tool.removal_line;
		return out + std::to_string(args.size()) + "\n";
	}
};

TEST_P(output_test, run)
{
	const auto &[tool, to] = GetParam();
	run_options options = to.options;
	options.cwd = dir.path;
	run_result r = run_program(tool.path, tool.name, args, options);
	ASSERT_EQ(r.err.rfind("harness:", 0), std::string::npos) << "broken harness: " << r.err;
	paths left = list_tree(dir.path);
	std::string diagnostic = std::string(tool.name) + ": write error: ";

	if (to.options.out != output_to::capture && !to.options.reader_closes) {
		// Waiting for the reader loses nothing.
		EXPECT_EQ(r.out, full_output(tool));
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, exited(0));
		EXPECT_EQ(left.size(), tool.purges ? 0 : args.size());
	} else if (to.options.out == output_to::nonblocking_pipe) {
		// The reader went away while the purge waited for it: the run
		// ends before the entry whose name line did not go out.
		EXPECT_EQ(r.err, to.options.ignore_sigpipe ? diagnostic + "Broken pipe\n" : "");
		EXPECT_EQ(r.status, to.options.ignore_sigpipe ? exited(1) : killed(SIGPIPE));
		EXPECT_GT(left.size(), 0U);
		if (tool.purges) {
			EXPECT_LT(left.size(), args.size())
				<< "nothing removed before the pipe filled";
		}
		paths kept(args.end() - static_cast<long>(left.size()), args.end());
		EXPECT_EQ(left, kept) << "the entries kept are not the last ones named";
	} else {
		// Every byte that the file took is in order; nothing follows
		// a failed write; the purge goes on; the reason is given.
		EXPECT_EQ(r.out, full_output(tool).substr(0, 1000));
		EXPECT_EQ(r.err, diagnostic + "File too large\n");
		EXPECT_EQ(r.status, exited(1));
		EXPECT_EQ(left.size(), tool.purges ? 0 : args.size());
	}
}

std::string case_name(const testing::TestParamInfo<output_test::ParamType> &info)
{
	return std::string(std::get<0>(info.param).name) + "_to_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(destination, output_test,
			 testing::Combine(testing::ValuesIn(tools),
					  testing::ValuesIn(destinations)),
			 case_name);

std::string read_file(const std::string &path)
{
	std::string text;
	FILE *f = fopen(path.c_str(), "r");
	if (f == nullptr)
		return "(none)";
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
		text.append(buf, n);
	fclose(f);
	return text;
}

// monthpurge log a b >>log, and 2>>log, with all three old: the log is
// the record of the run and must not be removed with it.
TEST(run_output, the_file_that_receives_the_output_is_kept)
{
	for (bool errors_only : {false, true}) {
		SCOPED_TRACE(errors_only ? "2>>log" : ">>log");
		temp_dir dir;
		ASSERT_EQ(build_fixture(dir.path,
					{{"log", entry_type::file, days(40)},
					 {"a", entry_type::file, days(40)},
					 {"b", entry_type::file, days(40)}},
					time(nullptr)),
			  "")
			<< "broken fixture";
		run_options options = {.cwd = dir.path,
				       .out = errors_only ? output_to::capture
							  : output_to::append_to_file,
				       .out_file = "log",
				       .errors_to_file = errors_only};
		std::string diagnostic =
			"monthpurge: cannot remove 'log': it receives this run's output\n";
		std::string named = "log\r\na\r\ngone....\nb\r\ngone....\n3\n";
		run_result r = run_program(MONTHPURGE, "monthpurge", {"log", "a", "b"}, options);
		EXPECT_EQ(r.status, exited(1));
		EXPECT_EQ(list_tree(dir.path), paths{"log"});
		if (errors_only) {
			EXPECT_EQ(r.out, named);
			EXPECT_EQ(read_file(dir.path + "/log"), diagnostic);
		} else {
			EXPECT_EQ(r.err, diagnostic);
			EXPECT_EQ(read_file(dir.path + "/log"), named);
		}
	}
}

// As a shell runs it, with SIGPIPE at its default: the run ends, killed
// by the signal and without a message, at its first write after head
// has gone; what was removed was named before.
TEST(run_output, a_reader_that_exits_ends_the_purge)
{
	if (access("/bin/bash", X_OK) != 0)
		GTEST_SKIP() << "/bin/bash is not there to run the pipeline";
	temp_dir dir;
	std::vector<entry> fixture;
	paths args = {"-c", "\"$0\" \"$@\" | head -n 1; echo \"status ${PIPESTATUS[0]}\"",
		      MONTHPURGE};
	for (int i = 0; i < ENTRIES; i++) {
		fixture.push_back({entry_name(i), entry_type::file, days(40)});
		args.push_back(entry_name(i));
	}
	ASSERT_EQ(build_fixture(dir.path, fixture, time(nullptr)), "") << "broken fixture";
	run_result r = run_program("/bin/bash", "bash", args, {.cwd = dir.path});
	EXPECT_EQ(r.out, entry_name(0) + "\r\nstatus 141\n");
	EXPECT_EQ(r.err, "");
	paths left = list_tree(dir.path);
	EXPECT_GT(left.size(), 0U);
	EXPECT_LT(left.size(), static_cast<size_t>(ENTRIES));
	paths kept(args.end() - static_cast<long>(left.size()), args.end());
	EXPECT_EQ(left, kept);
}

} // namespace
