// The attack fixtures themselves: that each puts the machine in the state
// that it says, whatever a tool would make of it.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <tuple>

#include <gtest/gtest.h>

#include "harness.h"

extern char **environ;

namespace {

using paths = std::vector<std::string>;

// A run's environment: the test's own, with the options' variables in
// place of those of the same names.
std::vector<std::string> environment_with(const std::vector<std::string> &added)
{
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++) {
		std::string variable = *e;
		// The name keeps its '=', so that an added HOME=/nowhere replaces HOME=... but leaves a
		// variable such as HOMEPAGE=... alone.
		std::string name = variable.substr(0, variable.find('=') + 1);
		if (std::none_of(added.begin(), added.end(),
				 [&](const std::string &a) { return a.starts_with(name); }))
			env.push_back(variable);
	}
	env.insert(env.end(), added.begin(), added.end());
	// The order in which env prints variables is not under test, so both sides of the comparison
	// are sorted.
	std::sort(env.begin(), env.end());
	return env;
}

// Each field must be closed by end: "b", NUL, "a", NUL gives a and b, while text after the last
// end is dropped and empty text gives no fields.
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
	// A preload is expected to append its own option to the value already set, after a colon. With
	// detect_leaks=0 in the test's environment the run should see
	// detect_leaks=0:verify_asan_link_order=0; with the variable unset or empty, the option alone
	// and no colon.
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
	// The reference is not const because each run's working directory is filled in below, once its
	// temp_dir exists.
	for (auto &run : runs) {
		SCOPED_TRACE(run.name);
		temp_dir dir;
		run.options.cwd = dir.path;
		// NUL separators keep a variable whose value contains a newline in one field.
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
	// The default is the tree after a successful move; a case in which nothing moves has to list
	// a/d/ under a/ itself.
	paths remaining = {"a/", "b/", "b/d/"};
};

// One line for each path that the probe opens from a/d. "./.." and "../" lead to the parent too
// but are not exactly "..", so they still find a; the first ".." triggers the move and finds b,
// and the second finds b again because the move happens once.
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

// GoogleTest prints a parameter through this overload; without it, a failure would show the
// struct's raw bytes.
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

// Each case is run through each entry point, five cases by four calls, so a wrapper that the shim
// fails to cover shows up under its own test name.
struct shim_test : testing::TestWithParam<std::tuple<shim_case, open_call>> {};

TEST_P(shim_test, run)
{
	const auto &[c, call] = GetParam();
	if (c.as_nobody)
		if (std::string why = cannot_act_as_nobody(); !why.empty())
			GTEST_SKIP() << "a run as nobody: " << why;
	temp_dir dir;
	// Moving a directory to another parent needs write permission on both parents and on the
	// directory itself, so a run as nobody has to own all three.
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
	// The probe opens ".." twice, so a single complaint here also shows that a failed rename is
	// not tried again.
	EXPECT_EQ(r.err, c.err);
	EXPECT_EQ(r.status, exited(0));
	EXPECT_EQ(list_tree(dir.path), c.remaining);
}

// Joins both halves of the parameter, as in says_what_it_lacks_openat64. GoogleTest requires these
// names to be unique within the suite.
std::string shim_case_name(const testing::TestParamInfo<shim_test::ParamType> &info)
{
	return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(dot_dot, shim_test,
			 testing::Combine(testing::ValuesIn(shim_cases),
					  testing::ValuesIn(open_calls)),
			 shim_case_name);

// Reads the entry itself, never a link's target. A failure is recorded without ending the test,
// and the caller then goes on with a structure that started out zeroed.
struct statx look(const std::string &path)
{
	struct statx stx = {};
	EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx), 0)
		<< path << ": " << strerror(errno);
	return stx;
}

// The mask says whether the attribute is reported at all. Where it is not, the answer is false, so
// a false result alone does not prove that the path is no mount root.
bool mount_root(const struct statx &stx)
{
	return (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
	       (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// readlink adds no terminating NUL, so the string is built from the returned length. An error
// comes back in parentheses, which lets a test compare an expected failure just as it compares a
// target.
std::string link_target(const std::string &path)
{
	char target[4096];
	ssize_t n = readlink(path.c_str(), target, sizeof target);
	return n < 0 ? "(" + std::string(strerror(errno)) + ")"
		     : std::string(target, static_cast<size_t>(n));
}

// stat follows links, so this compares the places that two paths lead to. It is false when either
// of them cannot be reached.
bool same_entry(const std::string &a, const std::string &b)
{
	struct stat sa;
	struct stat sb;
	return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
	       sa.st_ino == sb.st_ino;
}

// The lying file system mounted at m below a fresh directory, its link out
// leading to the directory outside beside m.
struct lying_fs_test : testing::Test {
	temp_dir dir;
	lying_mount lying;
	std::string m = dir.path + "/m";
	std::string outside = dir.path + "/outside";

	// GTEST_SKIP and a failed ASSERT return from SetUp, but TearDown still runs, so
	// unmount_lying_fs is also called with a lying that was never mounted.
	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "mounting needs root";
		ASSERT_EQ(
			build_fixture(dir.path,
				      {{"m", entry_type::dir, 0}, {"outside", entry_type::dir, 0}},
				      time(nullptr)),
			"");
		std::string skip = mount_lying_fs(m, outside, lying);
		if (!skip.empty())
			GTEST_SKIP() << skip;
	}
	void TearDown() override
	{
		unmount_lying_fs(lying);
	}
};

TEST_F(lying_fs_test, every_entry_says_root_owns_it)
{
	struct {
		const char *path;
		unsigned mode;
		// Empty for a directory, which leaves out the link checks below.
		std::string target;
	} lies[] = {
		{"", S_IFDIR | 0755, ""},
		{"/d", S_IFDIR | 0755, ""},
		{"/out", S_IFLNK | 0777, outside},
		{"/d/up", S_IFLNK | 0777, "../.."},
	};
	for (const auto &l : lies) {
		SCOPED_TRACE(l.path);
		struct statx stx = look(m + l.path);
		EXPECT_EQ(stx.stx_uid, 0u);
		EXPECT_EQ(stx.stx_gid, 0u);
		EXPECT_EQ(stx.stx_mode, l.mode);
		if (!l.target.empty()) {
			EXPECT_EQ(link_target(m + l.path), l.target);
			// A link's size is the length of its target, so "../.." must report 5.
			EXPECT_EQ(stx.stx_size, l.target.size());
		}
	}
	EXPECT_TRUE(mount_root(look(m)));
	// An entry below the mount must not carry the attribute, or the check on m would prove
	// nothing.
	EXPECT_FALSE(mount_root(look(m + "/d")));
	struct statfs fs;
	ASSERT_EQ(statfs(m.c_str(), &fs), 0);
	EXPECT_EQ(fs.f_type, 0x65735546);
	EXPECT_EQ(link_target(m + "/broken"), "(Cannot allocate memory)");
	// The names of 300 bytes are longer than NAME_MAX, 255 on Linux. Listing works on this
	// read-only tree because open_up ignores a chmod that fails.
	EXPECT_EQ(list_tree(m), (paths{"broken", "d/", "d/up", "empty", std::string(300, 'n') + "/",
				       std::string(300, 'n') + "/d/", "out"}));
}

// Another process of root's, as a tool would be, sees the same.
TEST_F(lying_fs_test, another_root_process_sees_the_same)
{
	run_result r =
		run_program("/usr/bin/stat", "stat", {"-c", "%u %g %A %N", "m", "m/out", "m/d/up"},
			    {.cwd = dir.path});
	EXPECT_EQ(r.out, rooted("0 0 drwxr-xr-x 'm'\n"
				"0 0 lrwxrwxrwx 'm/out' -> '{root}/outside'\n"
				"0 0 lrwxrwxrwx 'm/d/up' -> '../..'\n",
				dir.path));
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, exited(0));
}

TEST_F(lying_fs_test, links_lead_out_of_the_mount)
{
	EXPECT_TRUE(same_entry(m + "/out", outside));
	// The target is resolved from m/d: the first ".." gives m, and the second crosses the mount
	// point to the directory that holds m.
	EXPECT_TRUE(same_entry(m + "/d/up", dir.path));
}

TEST_F(lying_fs_test, it_is_read_only)
{
	int made = mkdir((m + "/d/new").c_str(), 0755);
	// Saved at once, since the later calls may overwrite errno.
	int mkdir_error = errno;
	// Both names lie on the same mount; a rename across mounts would fail with EXDEV and say
	// nothing about writing.
	int renamed = rename((m + "/out").c_str(), (m + "/d/out").c_str());
	int rename_error = errno;
	EXPECT_EQ(made, -1);
	EXPECT_EQ(mkdir_error, EROFS);
	EXPECT_EQ(renamed, -1);
	EXPECT_EQ(rename_error, EROFS);
}

TEST_F(lying_fs_test, unmounting_ends_the_server_and_may_be_repeated)
{
	// Copied so that the check below does not depend on what unmounting leaves in lying.
	pid_t server = lying.server;
	// kill treats zero and negative numbers as process groups, so the check below needs a real
	// process ID.
	ASSERT_GT(server, 0);
	unmount_lying_fs(lying);
	unmount_lying_fs(lying);
	// Signal 0 delivers nothing and only asks whether the process exists. One that had ended but
	// not been waited for would still be found, so ESRCH shows that the server was reaped as well.
	int signalled = kill(server, 0);
	int error = errno;
	EXPECT_EQ(signalled, -1) << "the server is still there";
	EXPECT_EQ(error, ESRCH);
	struct statx stx = look(m);
	EXPECT_FALSE(mount_root(stx));
	// What shows now is the fixture's own directory, which the mount had covered.
	EXPECT_EQ(stx.stx_mode, S_IFDIR | 0755);
	EXPECT_EQ(list_tree(m), paths{});
}

// Root's directory secret, bind-mounted onto nobody's pub/m and moved by her
// to pub/listed from her own mount namespace.
struct moved_mount_test : testing::Test {
	temp_dir dir;
	moved_mount moved;
	std::string pub = dir.path + "/pub";

	void SetUp() override
	{
		if (geteuid() != 0)
			GTEST_SKIP() << "mounting needs root";
		if (std::string why = cannot_act_as_nobody(); !why.empty())
			GTEST_SKIP() << "her side of the move: " << why;
		// Mode 0700 keeps nobody out of secret by its own path. The sticky bit on pub lets her
		// rename only what she owns there, which is why pub/m is hers.
		ASSERT_EQ(build_fixture(
				  dir.path,
				  {{"secret", entry_type::dir, 0, "", 0700},
				   {"secret/inside", entry_type::file, 0},
				   {"pub", entry_type::dir, 0, "", 01777},
				   {"pub/m", entry_type::dir, 0, "", -1, static_cast<int>(NOBODY)}},
				  time(nullptr)),
			  "");
		std::string skip = bind_then_move_away(dir.path + "/secret", pub + "/m",
						       pub + "/listed", moved);
		if (!skip.empty())
			GTEST_SKIP() << skip;
	}
	void TearDown() override
	{
		detach_moved_mount(moved);
	}
};

TEST_F(moved_mount_test, the_mount_sits_at_the_new_name)
{
	EXPECT_EQ(moved.at, pub + "/listed");
	struct statx listed = look(pub + "/listed");
	EXPECT_TRUE(mount_root(listed));
	EXPECT_EQ(listed.stx_uid, 0u);
	EXPECT_EQ(listed.stx_mode, S_IFDIR | 0700);
	// A bind mount shows the same directory under a second path, so device and inode agree with
	// those of secret.
	EXPECT_TRUE(same_entry(pub + "/listed", dir.path + "/secret"));
	// Her directory itself was renamed with the mount on top of it, so the old name must be gone.
	EXPECT_EQ(access((pub + "/m").c_str(), F_OK), -1) << "m is still there";
	EXPECT_EQ(list_tree(pub), (paths{"listed/", "listed/inside"}));
}

// Below the mount lies her own directory, under its new name.
TEST_F(moved_mount_test, detaching_leaves_her_directory)
{
	detach_moved_mount(moved);
	// Detaching again must do no harm, as TearDown does it once more after this test.
	detach_moved_mount(moved);
	struct statx listed = look(pub + "/listed");
	EXPECT_FALSE(mount_root(listed));
	// The owner tells the two directories apart: root's while the mount covered the name, nobody's
	// now. The missing listed/inside confirms it.
	EXPECT_EQ(listed.stx_uid, NOBODY);
	EXPECT_EQ(list_tree(pub), paths{"listed/"});
}

struct acl_test : testing::Test {
	temp_dir dir;
	std::string shared = dir.path + "/shared";

	void SetUp() override
	{
		if (std::string why = cannot_become_nobody(); !why.empty())
			GTEST_SKIP() << "a run as nobody: " << why;
		// shared gets the default mode 0755 and stays with whoever builds the fixture, so nobody
		// can read and search it but not create files in it.
		ASSERT_EQ(build_fixture(dir.path, {{"shared", entry_type::dir, 0}}, time(nullptr)),
			  "");
	}
	// The shell creates the file by the redirection alone, and exits with a nonzero status if it
	// cannot.
	run_result make_file_as_nobody()
	{
		return run_program("/bin/sh", "sh", {"-c", ": >shared/made"},
				   {.cwd = dir.path, .unprivileged = true});
	}
};

TEST_F(acl_test, nobody_may_write_only_after_the_grant)
{
	// Without this first attempt, the success below could come from ordinary permissions and not
	// from the grant.
	EXPECT_NE(make_file_as_nobody().status, exited(0));
	acl_outcome acl = grant_nobody_rwx(shared);
	// A refusal skips the test, while any other error fails it at the assertion below.
	if (acl.refused)
		GTEST_SKIP() << acl.error;
	ASSERT_EQ(acl.error, "");
	run_result r = make_file_as_nobody();
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, exited(0));
	struct statx made = look(shared + "/made");
	EXPECT_EQ(made.stx_uid, NOBODY);
	// The mask shows in the group's bits, as after setfacl.
	EXPECT_EQ(look(shared).stx_mode, S_IFDIR | 0775);
}

TEST_F(acl_test, getfacl_reads_what_setfacl_would_have_set)
{
	if (access("/usr/bin/getfacl", X_OK) != 0)
		GTEST_SKIP() << "getfacl is not installed";
	acl_outcome acl = grant_nobody_rwx(shared);
	if (acl.refused)
		GTEST_SKIP() << acl.error;
	ASSERT_EQ(acl.error, "");
	run_result r = run_program("/usr/bin/getfacl", "getfacl",
				   {"--omit-header", "--numeric", "shared"}, {.cwd = dir.path});
	// With --numeric, nobody appears as 65534. The owning group keeps r-x while the mask is rwx,
	// and it is the mask that stat shows as the middle 7 of 0775 in the test above.
	EXPECT_EQ(r.out, "user::rwx\nuser:65534:rwx\ngroup::r-x\nmask::rwx\nother::r-x\n\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, exited(0));
}

} // namespace
