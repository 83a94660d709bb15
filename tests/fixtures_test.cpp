// The attack fixtures themselves: that each puts the machine in the state
// that it says, whatever a tool would make of it.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>

#include <gtest/gtest.h>

#include "harness.h"

extern char **environ;

namespace {

using paths = std::vector<std::string>;

std::string rooted(std::string text, const std::string &root)
{
	const std::string mark = "{root}";
	for (size_t at; (at = text.find(mark)) != std::string::npos;)
		text.replace(at, mark.size(), root);
	return text;
}

// A run's environment: the test's own, with the options' variables in
// place of those of the same names.
std::vector<std::string> environment_with(const std::vector<std::string> &added)
{
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++) {
		std::string variable = *e;
		std::string name = variable.substr(0, variable.find('=') + 1);
		if (std::none_of(added.begin(), added.end(),
				 [&](const std::string &a) { return a.starts_with(name); }))
			env.push_back(variable);
	}
	env.insert(env.end(), added.begin(), added.end());
	std::sort(env.begin(), env.end());
	return env;
}

std::vector<std::string> sorted_fields(const std::string &text, char end)
{
	std::vector<std::string> fields;
	for (size_t at = 0, next; (next = text.find(end, at)) != std::string::npos; at = next + 1)
		fields.push_back(text.substr(at, next - at));
	std::sort(fields.begin(), fields.end());
	return fields;
}

// The shim stands for any library; env opens no "..", so it does nothing.
TEST(run_environment, variables_and_a_preloaded_library)
{
	const char *asan = getenv("ASAN_OPTIONS");
	std::string asan_before = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
	std::string shim = DOT_DOT_SHIM;
	struct {
		const char *name;
		run_options options;
		std::vector<std::string> added;
	} runs[] = {
		{"as_it_is", {}, {}},
		{"variables",
		 {.env = {"AGESWEEP_A=1", "HOME=/nowhere"}},
		 {"AGESWEEP_A=1", "HOME=/nowhere"}},
		{"preload",
		 {.preload = shim},
		 {"LD_PRELOAD=" + shim,
		  "ASAN_OPTIONS=" + asan_before + "verify_asan_link_order=0"}},
		{"preload_keeps_asan_options_given",
		 {.env = {"ASAN_OPTIONS=detect_leaks=0"}, .preload = shim},
		 {"LD_PRELOAD=" + shim, "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"}},
	};
	for (auto &run : runs) {
		SCOPED_TRACE(run.name);
		temp_dir dir;
		run.options.cwd = dir.path;
		run_result r = run_program("/usr/bin/env", "env", {"--null"}, run.options);
		EXPECT_EQ(sorted_fields(r.out, '\0'), environment_with(run.added));
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, exited(0));
	}
}

// The probe walks to a/d, then opens the paths after it from there.  With
// the shim, a/d is moved to b/d just before the first exact "..".
struct shim_case {
	const char *name;
	paths env;
	bool preload = true;
	bool as_nobody = false;
	std::string out;
	std::string err = "";
	paths remaining = {"a/", "b/", "b/d/"};
};

const char *const moved_out = "./.. -> {root}/a\n../ -> {root}/a\n.. -> {root}/b\n.. -> {root}/b\n";
const char *const unmoved_out =
	"./.. -> {root}/a\n../ -> {root}/a\n.. -> {root}/a\n.. -> {root}/a\n";

// clang-format off
const shim_case shim_cases[] = {
	{.name = "moves_before_the_first_dot_dot_once",
	 .env = {"SHIM_MOVE_FROM=a/d", "SHIM_MOVE_TO=b/d"}, .out = moved_out},
	{.name = "moves_as_the_user_it_runs_as",
	 .env = {"SHIM_MOVE_FROM=a/d", "SHIM_MOVE_TO=b/d"}, .as_nobody = true, .out = moved_out},
	{.name = "says_once_that_the_rename_failed",
	 .env = {"SHIM_MOVE_FROM=a/missing", "SHIM_MOVE_TO=b/d"}, .out = unmoved_out,
	 .err = "shim: cannot rename 'a/missing' to 'b/d': No such file or directory\n",
	 .remaining = {"a/", "a/d/", "b/"}},
	{.name = "says_what_it_lacks", .env = {"SHIM_MOVE_FROM=a/d"}, .out = unmoved_out,
	 .err = "shim: SHIM_MOVE_FROM and SHIM_MOVE_TO must be set\n",
	 .remaining = {"a/", "a/d/", "b/"}},
	{.name = "without_the_shim_nothing_moves",
	 .env = {"SHIM_MOVE_FROM=a/d", "SHIM_MOVE_TO=b/d"}, .preload = false, .out = unmoved_out,
	 .remaining = {"a/", "a/d/", "b/"}},
};
// clang-format on

void PrintTo(const shim_case &c, std::ostream *os)
{
	*os << c.name;
}

// The C library's entry points for openat, each as a test's name ends.
struct open_call {
	const char *symbol;
	const char *name;
};

void PrintTo(const open_call &call, std::ostream *os)
{
	*os << call.symbol;
}

const open_call open_calls[] = {
	{"openat", "openat"},
	{"openat64", "openat64"},
	{"__openat_2", "fortified_openat"},
	{"__openat64_2", "fortified_openat64"},
};

struct shim_test : testing::TestWithParam<std::tuple<shim_case, open_call>> {};

TEST_P(shim_test, run)
{
	const auto &[c, call] = GetParam();
	if (c.as_nobody && geteuid() != 0)
		GTEST_SKIP() << "a run as nobody needs root";
	temp_dir dir;
	int owner = c.as_nobody ? static_cast<int>(NOBODY) : -1;
	ASSERT_EQ(build_fixture(dir.path,
				{{"a", entry_type::dir, 0, "", -1, owner},
				 {"a/d", entry_type::dir, 0, "", -1, owner},
				 {"b", entry_type::dir, 0, "", -1, owner}},
				time(nullptr)),
		  "");
	std::string probe = c.as_nobody ? runnable_by_anyone(DOT_DOT_PROBE) : DOT_DOT_PROBE;
	std::string shim = c.as_nobody ? runnable_by_anyone(DOT_DOT_SHIM) : DOT_DOT_SHIM;
	run_result r =
		run_program(probe, "dot_dot_probe", {call.symbol, "a/d", "./..", "../", "..", ".."},
			    {.cwd = dir.path,
			     .unprivileged = c.as_nobody,
			     .env = c.env,
			     .preload = c.preload ? shim : ""});
	EXPECT_EQ(r.out, rooted(c.out, dir.path));
	EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(r.status, exited(0));
	EXPECT_EQ(list_tree(dir.path), c.remaining);
}

std::string shim_case_name(const testing::TestParamInfo<shim_test::ParamType> &info)
{
	return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(dot_dot, shim_test,
			 testing::Combine(testing::ValuesIn(shim_cases),
					  testing::ValuesIn(open_calls)),
			 shim_case_name);

} // namespace
