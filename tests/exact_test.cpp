// Where the kernel itself decides what a path names, the tools judge what
// stat judges: when openat2 is refused to them, where the kernel refuses
// to follow a link, and through a link of procfs into another mount
// namespace.  Where the walk's own calls fail, it tries again or says so.
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using paths = std::vector<std::string>;

// A container's seccomp profile may refuse openat2 with EPERM, and an older
// kernel or a filter may give ENOSYS, EINVAL or E2BIG; each is asked once
// and the paths are judged as without it.
TEST(openat2_refused, the_output_is_unchanged)
{
	if (access(strace_path, X_OK) != 0)
		GTEST_SKIP() << strace_path << " is not there to refuse openat2";
	// A sanitized build's leak check cannot run under ptrace.
	setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
	const std::vector<entry> fixture = {{"d", entry_type::dir, days(2)},
					    {"d/a", entry_type::file, days(40)},
					    {"d/b", entry_type::file, days(40)},
					    {"d/c", entry_type::file, days(2)},
					    {"top", entry_type::file, days(40)}};
	const paths args = {"d/a", "d/b", "d/c", "top"};
	struct {
		program tool;
		std::string out;
	} tools[] = {
		{monthscan, "d/a\r\nd/b\r\ntop\r\n3\n"},
		{monthpurge, "d/a\r\ngone....\nd/b\r\ngone....\ntop\r\ngone....\n3\n"},
	};
	for (const auto &t : tools)
		for (const char *error : {"EPERM", "ENOSYS", "EINVAL", "E2BIG"}) {
			SCOPED_TRACE(std::string(t.tool.name) + " with openat2 failing with " +
				     error);
			temp_dir dir;
			ASSERT_EQ(build_fixture(dir.path, fixture, time(nullptr)), "")
				<< "broken fixture";
			paths strace_args = {"-f",
					     "-o",
					     "/dev/null",
					     "-e",
					     std::string("inject=openat2:error=") + error,
					     t.tool.path};
			strace_args.insert(strace_args.end(), args.begin(), args.end());
			run_result r =
				run_program(strace_path, "strace", strace_args, {.cwd = dir.path});
			EXPECT_EQ(r.out, t.out);
			EXPECT_EQ(r.err, "");
			EXPECT_EQ(r.status, exited(0));
		}
}

// Standard error without the lines that strace itself adds, such as the
// path that it resolved -P .. into.
std::string without_strace_notes(const std::string &err)
{
	std::string kept;
	for (size_t at = 0; at < err.size();) {
		size_t end = err.find('\n', at);
		end = end == std::string::npos ? err.size() : end + 1;
		if (err.compare(at, 8, "strace: ") != 0)
			kept += err.substr(at, end - at);
		at = end;
	}
	return kept;
}

// The walk's own calls made to fail: the open of one component (-P),
// every status read, every read of an ACL.  An open that a signal
// interrupted is made again, and an open or a status read that the
// handles ran out for is made again once the kept handles are given up; a
// status or an ACL that cannot be read for want of memory or of handles
// is reported, never passed over in silence as an answer about the path
// would be.  An ACL that cannot be read for any other reason counts as
// one that lets others in.  a is writable by root's group, for its group
// and its ACL to be read.
TEST(walk_faults, are_retried_or_reported)
{
	if (access(strace_path, X_OK) != 0)
		GTEST_SKIP() << strace_path << " is not there to fail the calls";
	if (std::string why = cannot_set_owners(
		    {{"evil", entry_type::dir, 0, "", -1, static_cast<int>(NOBODY)}});
	    !why.empty())
		GTEST_SKIP() << why;
	setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
	const std::string path = "a/b/c/d/e/f/old";
	const std::string removed = path + "\r\ngone....\n1\n";
	const std::string unexamined = "monthpurge: cannot examine '" + path + "': ";
	struct {
		const char *name;
		paths fault; // for strace
		std::string out;
		std::string err;
		std::string status;
		paths args = {"a/b/c/d/e/f/old"};
	} faults[] = {
		{"interrupted_open",
		 {"-P", "e", "-e", "trace=openat", "-e", "inject=openat:error=EINTR:when=1"},
		 removed,
		 "",
		 exited(0)},
		{"open_refused_with_the_table_full",
		 {"-P", "e", "-e", "trace=openat", "-e", "inject=openat:error=ENFILE:when=1"},
		 removed,
		 "",
		 exited(0)},
		{"status_without_memory",
		 {"-e", "trace=statx", "-e", "inject=statx:error=ENOMEM"},
		 "0\n",
		 unexamined + "Cannot allocate memory\n",
		 exited(1)},
		{"status_with_the_table_full",
		 {"-e", "trace=statx", "-e", "inject=statx:error=ENFILE"},
		 "0\n",
		 unexamined + "Too many open files in system\n",
		 exited(1)},
		// The first directory judged is the one that the entry's own
		// name is looked up in.
		{"status_without_memory_for_the_last_directory",
		 {"-e", "trace=statx", "-e", "inject=statx:error=ENOMEM"},
		 "0\n",
		 "monthpurge: cannot examine 'a/b': Cannot allocate memory\n",
		 exited(1),
		 {"a/b"}},
		{"status_refused_once_with_handles_kept",
		 {"-e", "trace=statx", "-e", "inject=statx:error=EMFILE:when=3"},
		 removed,
		 "",
		 exited(0)},
		{"status_refused_once_with_the_table_full",
		 {"-e", "trace=statx", "-e", "inject=statx:error=ENFILE:when=3"},
		 removed,
		 "",
		 exited(0)},
		// A '..' that cannot be opened is not passed over, and the
		// handle of a kept way that the walk goes on from is not given
		// up for another.
		{"dot_dot_without_handles",
		 {"-P", "..", "-e", "trace=openat", "-e", "inject=openat:error=EMFILE"},
		 "0\n",
		 "monthpurge: cannot examine 'a/b/c/../c/d/e/f/old': Too many open files\n",
		 exited(1),
		 {"a/b/c/../c/d/e/f/old"}},
		{"open_without_handles_below_a_kept_way",
		 {"-P", "x", "-e", "trace=openat", "-e", "inject=openat:error=EMFILE:when=1"},
		 removed,
		 "monthpurge: cannot examine 'a/x/y/old': Too many open files\n",
		 exited(1),
		 {path, "a/x/y/old"}},
		{"acl_without_memory",
		 {"-e", "trace=getxattr", "-e", "inject=getxattr:error=ENOMEM"},
		 "0\n",
		 unexamined + "Cannot allocate memory\n",
		 exited(1)},
		// Another user's link, whose way is judged by where she could go:
		// the ACL of the first directory on it cannot be read.
		{"acl_on_her_way_without_memory",
		 {"-e", "trace=getxattr", "-e", "inject=getxattr:error=ENOMEM:when=1"},
		 "0\n",
		 "monthpurge: cannot examine 'evil/d/y/old': Cannot allocate memory\n",
		 exited(1),
		 {"evil/d/y/old"}},
		{"acl_unreadable",
		 {"-e", "trace=getxattr", "-e", "inject=getxattr:error=EIO"},
		 path + "\r\n1\n",
		 refused(path, "directory", "a/b", "anyone"),
		 exited(1)},
	};
	for (const auto &f : faults) {
		SCOPED_TRACE(f.name);
		temp_dir dir;
		std::vector<entry> fixture;
		fixture.push_back({"a", entry_type::dir, days(2), "", 0775});
		for (const char *way : {"a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e", "a/b/c/d/e/f"})
			fixture.push_back({way, entry_type::dir, days(2)});
		fixture.push_back({path, entry_type::file, days(40)});
		for (const char *way : {"a/x", "a/x/y"})
			fixture.push_back({way, entry_type::dir, days(2)});
		fixture.push_back({"a/x/y/old", entry_type::file, days(40)});
		fixture.push_back({"evil", entry_type::dir, days(2), "", -1, NOBODY});
		fixture.push_back({"evil/d", entry_type::link, 0, "../a/x", -1, NOBODY});
		ASSERT_EQ(build_fixture(dir.path, fixture, time(nullptr)), "") << "broken fixture";
		paths strace_args = {"-f", "-o", "/dev/null"};
		strace_args.insert(strace_args.end(), f.fault.begin(), f.fault.end());
		strace_args.push_back(monthpurge.path);
		strace_args.insert(strace_args.end(), f.args.begin(), f.args.end());
		run_result r = run_program(strace_path, "strace", strace_args, {.cwd = dir.path});
		EXPECT_EQ(r.out, f.out);
		EXPECT_EQ(without_strace_notes(r.err), f.err);
		EXPECT_EQ(r.status, f.status);
	}
}

// fs.protected_symlinks, set for the test and put back: the kernel then
// follows another user's link in a sticky world-writable directory only
// for the link's owner and the directory's.  The value is put back only
// once the test has changed it, and the test runs only where the setting
// takes a write: where /proc/sys is read-only, or belongs to another user
// namespace, nothing is changed and nothing put back.  The setting is the
// whole machine's: suites run side by side take turns at it by a lock on
// the setting itself, held from the read of the value to its return.
struct protected_symlinks : testing::Test {
	const char *const setting = "/proc/sys/fs/protected_symlinks";
	std::string saved;
	bool changed = false;
	int lock_fd = -1;

	bool write_setting(const std::string &value)
	{
		FILE *f = fopen(setting, "w");
		if (f == nullptr)
			return false;
		bool written = fputs(value.c_str(), f) >= 0;
		return fclose(f) == 0 && written;
	}
	bool set(const std::string &value)
	{
		changed = true;
		return write_setting(value);
	}
	void SetUp() override
	{
		if (std::string why = cannot_set_owners(
			    {{"lnk", entry_type::link, 0, "", -1, static_cast<int>(NOBODY)}});
		    !why.empty())
			GTEST_SKIP() << "another user's link: " << why;
		lock_fd = open(setting, O_RDONLY | O_CLOEXEC);
		if (lock_fd == -1 || flock(lock_fd, LOCK_EX) == -1)
			GTEST_SKIP() << setting << " cannot be locked: " << strerror(errno);
		FILE *f = fopen(setting, "r");
		char value[8] = "";
		if (f == nullptr || fgets(value, sizeof value, f) == nullptr) {
			if (f != nullptr)
				fclose(f);
			GTEST_SKIP() << setting << " cannot be read";
		}
		fclose(f);
		// Writing back the value read changes nothing, and shows
		// whether the setting may be written at all.
		if (!write_setting(value))
			GTEST_SKIP() << setting << " cannot be written here: " << strerror(errno);
		saved = value;
	}
	void TearDown() override
	{
		if (changed) {
			EXPECT_TRUE(write_setting(saved))
				<< setting << " not put back to " << saved;
		}
		if (lock_fd != -1)
			close(lock_fd);
	}
};

// The kernel applies the setting to the last component of a path alone,
// and follows the same link on the way to an entry below it.
TEST_F(protected_symlinks, the_tools_follow_a_link_as_the_kernel_does)
{
	const std::vector<entry> fixture = {
		{"pub", entry_type::dir, days(2), "", 01777},
		{"t", entry_type::dir, days(40), "", -1, static_cast<int>(NOBODY)},
		{"t/old", entry_type::file, days(40), "", -1, static_cast<int>(NOBODY)},
		{"pub/lnk", entry_type::link, 0, "../t", -1, static_cast<int>(NOBODY)},
	};
	const paths args = {"pub/lnk/old", "pub/lnk/", "pub/lnk"};
	const std::string refusal = refused("pub/lnk/old", "symbolic link", "pub/lnk", "anyone");
	struct {
		const char *setting;
		program tool;
		std::string out;
		std::string err;
		paths left;
	} cases[] = {
		{"1\n", monthscan, "pub/lnk/old\r\n1\n", "", {"pub/", "pub/lnk", "t/", "t/old"}},
		{"0\n",
		 monthscan,
		 "pub/lnk/old\r\npub/lnk/\r\npub/lnk\r\n3\n",
		 "",
		 {"pub/", "pub/lnk", "t/", "t/old"}},
		{"1\n",
		 monthpurge,
		 "pub/lnk/old\r\n1\n",
		 refusal,
		 {"pub/", "pub/lnk", "t/", "t/old"}},
		{"0\n",
		 monthpurge,
		 "pub/lnk/old\r\npub/lnk/\r\npub/lnk\r\ngone....\n3\n",
		 refusal + "monthpurge: cannot remove 'pub/lnk/': Not a directory\n",
		 {"pub/", "t/", "t/old"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.tool.name) + " with the setting at " + c.setting);
		ASSERT_TRUE(set(c.setting));
		temp_dir dir;
		ASSERT_EQ(build_fixture(dir.path, fixture, time(nullptr)), "") << "broken fixture";
		run_result r = run_program(c.tool.path, c.tool.name, args, {.cwd = dir.path});
		EXPECT_EQ(r.out, c.out);
		EXPECT_EQ(r.err, c.err);
		EXPECT_EQ(list_tree(dir.path), c.left);
	}
}

// A mount with nosymfollow, on which the kernel follows no link at all.
TEST(nosymfollow, a_link_on_such_a_mount_is_not_followed)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "mounting needs root";
	temp_dir dir;
	ASSERT_EQ(build_fixture(dir.path,
				{{"m", entry_type::dir, days(2)},
				 {"t", entry_type::dir, days(2)},
				 {"t/old", entry_type::file, days(40)}},
				time(nullptr)),
		  "")
		<< "broken fixture";
	std::string m = dir.path + "/m";
	if (mount("agesweep-test", m.c_str(), "tmpfs", MS_NOSYMFOLLOW, nullptr) == -1)
		GTEST_SKIP() << "no tmpfs with nosymfollow here: " << strerror(errno);
	struct unmount_at_end {
		std::string at;
		~unmount_at_end()
		{
			(void)umount2(at.c_str(), MNT_DETACH);
		}
	} at_end = {m};
	ASSERT_EQ(symlink((dir.path + "/t").c_str(), (m + "/lnk").c_str()), 0);
	for (const program &tool : {monthscan, monthpurge}) {
		SCOPED_TRACE(tool.name);
		run_result r = run_program(tool.path, tool.name, {"m/lnk/old"}, {.cwd = dir.path});
		EXPECT_EQ(r.out, "0\n");
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, exited(0));
	}
	EXPECT_EQ(access((dir.path + "/t/old").c_str(), F_OK), 0)
		<< "the file behind the link went";
}

// Who a refusal names for a link of procfs: whoever may write /proc as
// this namespace sees it, nobody but root where the machine's root owns it.
std::string writers_of_proc()
{
	struct stat st;
	if (stat("/proc", &st) != 0 || st.st_uid == 0)
		return "";
	const struct passwd *pw = getpwuid(st.st_uid);
	return "user " + (pw != nullptr ? std::string(pw->pw_name) : std::to_string(st.st_uid));
}

// Through /proc/self/root, whose links the kernel follows itself, a final
// link is judged by what it leads to, as stat judges it.
TEST(procfs_jump, a_final_link_is_judged_by_its_target)
{
	temp_dir dir;
	ASSERT_EQ(build_fixture(dir.path,
				{{"old", entry_type::file, days(40)},
				 {"lnk", entry_type::link, 0, "old"}},
				time(nullptr)),
		  "")
		<< "broken fixture";
	std::string path = "/proc/self/root" + dir.path + "/lnk";
	run_result r = run_program(monthpurge.path, "monthpurge", {path}, {.cwd = dir.path});
	EXPECT_EQ(r.out, path + "\r\n1\n");
	// /proc/self is itself a link of procfs.
	EXPECT_EQ(r.err, refused(path, "symbolic link", "/proc/self", writers_of_proc()));
	EXPECT_EQ(r.status, exited(1));
}

// A child in a mount namespace of its own, where a tmpfs covers hidden/,
// and in it an old file that only the child sees.
struct other_namespace : testing::Test {
	temp_dir dir;
	pid_t child = -1;

	void SetUp() override
	{
		if (std::string why = own_mounts_refused(); !why.empty())
			GTEST_SKIP() << "the child's namespace: " << why;
		// The path into the child's namespace starts at /.
		if (std::string why = way_not_roots(dir.path); !why.empty())
			GTEST_SKIP() << why;
		ASSERT_EQ(build_fixture(dir.path,
					{{"hidden", entry_type::dir, days(2)},
					 {"hidden/host-file", entry_type::file, days(40)}},
					time(nullptr)),
			  "")
			<< "broken fixture";
		int ready[2];
		ASSERT_EQ(pipe(ready), 0);
		fflush(nullptr);
		child = fork();
		if (child == 0) {
			close(ready[0]);
			std::string hidden = dir.path + "/hidden";
			struct timespec old[2] = {{time(nullptr) - days(40), 0},
						  {time(nullptr) - days(40), 0}};
			int fd = -1;
			bool made =
				unshare(CLONE_NEWNS) == 0 &&
				mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
				mount("tmpfs", hidden.c_str(), "tmpfs", 0, nullptr) == 0 &&
				(fd = open((hidden + "/inner").c_str(), O_WRONLY | O_CREAT,
					   0644)) != -1 &&
				futimens(fd, old) == 0;
			char answer = made ? 'y' : 'n';
			(void)!write(ready[1], &answer, 1);
			if (made)
				pause();
			_exit(0);
		}
		close(ready[1]);
		char answer = 'n';
		bool read_answer = read(ready[0], &answer, 1) == 1;
		close(ready[0]);
		if (!read_answer || answer != 'y')
			GTEST_SKIP() << "cannot make a mount namespace with a tmpfs here";
	}
	void TearDown() override
	{
		stop_child(child);
	}
	std::string in_child(const std::string &rel) const
	{
		return "/proc/" + std::to_string(child) + "/root" + dir.path + "/" + rel;
	}
};

TEST_F(other_namespace, an_entry_hidden_there_is_passed_over)
{
	std::string path = in_child("hidden/host-file");
	run_result r = run_program(monthpurge.path, "monthpurge", {path}, {.cwd = dir.path});
	EXPECT_EQ(r.out, "0\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, exited(0));
	EXPECT_EQ(access((dir.path + "/hidden/host-file").c_str(), F_OK), 0)
		<< "the host's file went";
}

TEST_F(other_namespace, an_entry_there_is_judged_and_not_removed)
{
	std::string path = in_child("hidden/inner");
	run_result r = run_program(monthpurge.path, "monthpurge", {path}, {.cwd = dir.path});
	EXPECT_EQ(r.out, path + "\r\n1\n");
	std::string jump = path.substr(0, path.find("/root/") + strlen("/root"));
	EXPECT_EQ(r.err, refused(path, "symbolic link", jump, writers_of_proc()));
	EXPECT_EQ(r.status, exited(1));
	EXPECT_EQ(access(path.c_str(), F_OK), 0) << "the file in the namespace went";
}

} // namespace
