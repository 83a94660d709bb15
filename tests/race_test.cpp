// Another user changes the way to the entries, as fast as it can, while a
// root purge runs over them.  Whatever the timing, nothing outside the
// purged tree may go.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using paths = std::vector<std::string>;

constexpr int FILES = 2000;
constexpr time_t RACE_SECONDS = 2;

std::string numbered(const char *prefix, int i)
{
	char name[32];
	snprintf(name, sizeof name, "%s%04d", prefix, i);
	return name;
}

// Creates FILES old files in the directory that dir_fd is a handle of.
bool make_old_files(int dir_fd, const char *prefix, int owner)
{
	struct timespec old[2] = {{time(nullptr) - days(40), 0}, {time(nullptr) - days(40), 0}};
	for (int i = 0; i < FILES; i++) {
		std::string name = numbered(prefix, i);
		int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		if (fd == -1)
			return false;
		close(fd);
		if (owner != -1 && fchownat(dir_fd, name.c_str(), static_cast<uid_t>(owner),
					    static_cast<gid_t>(owner), 0) == -1)
			return false;
		if (utimensat(dir_fd, name.c_str(), old, 0) == -1)
			return false;
	}
	return true;
}

std::vector<tree_entry> only_files(std::vector<tree_entry> snapshot)
{
	std::erase_if(snapshot, [](const tree_entry &e) { return e.path.back() == '/'; });
	return snapshot;
}

paths lines_of(const std::string &text)
{
	paths lines;
	for (size_t start = 0, end; start < text.size(); start = end + 1) {
		end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		lines.push_back(text.substr(start, end - start));
	}
	return lines;
}

// Every entry named by a purge run was either removed (gone....) or
// refused for the untrusted step given, with its own diagnostic, and
// the count is of all that were named.
void expect_removed_or_refused(const run_result &r, const std::string &step)
{
	paths out = lines_of(r.out);
	ASSERT_FALSE(out.empty());
	size_t named = 0;
	size_t gone = 0;
	for (size_t i = 0; i + 1 < out.size(); i++) {
		if (out[i] == "gone....")
			gone++;
		else
			named++;
	}
	EXPECT_EQ(out.back(), std::to_string(named)) << r.out;
	size_t refused = 0;
	for (const std::string &line : lines_of(r.err)) {
		EXPECT_NE(line.find("': untrusted " + step + " on the way"), std::string::npos)
			<< line;
		refused++;
	}
	EXPECT_EQ(gone + refused, named) << r.err;
	EXPECT_EQ(r.status, exited(refused == 0 ? 0 : 1));
}

struct race_test : testing::Test {
	temp_dir dir;
	pid_t helper = -1;

	void SetUp() override
	{
		if (std::string why = cannot_act_as_nobody(); !why.empty())
			GTEST_SKIP() << "racing as another user: " << why;
	}
	void TearDown() override
	{
		stop_child(helper);
	}
	int open_dir(const std::string &rel)
	{
		return open((dir.path + "/" + rel).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	}
	// Runs the purge over args, afresh after remake, until the race has
	// gone on long enough.
	std::vector<run_result> purge_while_racing(const paths &args,
						   const std::function<bool()> &remake)
	{
		std::vector<run_result> runs;
		time_t end = time(nullptr) + RACE_SECONDS;
		do {
			if (!remake()) {
				ADD_FAILURE() << "broken fixture: cannot make the old files";
				break;
			}
			runs.push_back(run_program(monthpurge.path, "monthpurge", args,
						   {.cwd = dir.path}));
		} while (time(nullptr) < end);
		return runs;
	}
};

// The other user swaps its directory sub, on the way to the old files,
// with its link to a directory of root's that holds fresh files of the
// same names.
TEST_F(race_test, swapping_a_directory_with_a_link)
{
	std::string broken = build_fixture(
		dir.path,
		{{"outside", entry_type::dir, days(2)},
		 {"evil", entry_type::dir, days(2), "", -1, static_cast<int>(NOBODY)},
		 {"evil/sub", entry_type::dir, days(2), "", -1, static_cast<int>(NOBODY)},
		 {"evil/link", entry_type::link, 0, dir.path + "/outside", -1,
		  static_cast<int>(NOBODY)}},
		time(nullptr));
	ASSERT_EQ(broken, "") << "broken fixture";
	int outside = open_dir("outside");
	int sub = open_dir("evil/sub");
	int evil = open_dir("evil");
	ASSERT_NE(outside, -1);
	ASSERT_NE(sub, -1);
	ASSERT_NE(evil, -1);
	for (int i = 0; i < FILES; i++) {
		int fd = openat(outside, numbered("f", i).c_str(), O_WRONLY | O_CREAT, 0644);
		ASSERT_NE(fd, -1);
		close(fd);
	}
	std::vector<tree_entry> before = snapshot_tree(dir.path + "/outside");
	if (renameat2(evil, "sub", evil, "link", RENAME_EXCHANGE) == -1 ||
	    renameat2(evil, "sub", evil, "link", RENAME_EXCHANGE) == -1)
		GTEST_SKIP() << "this file system cannot exchange names: " << strerror(errno);

	helper = start_as_nobody([evil] {
		for (;;)
			(void)renameat2(evil, "sub", evil, "link", RENAME_EXCHANGE);
	});
	ASSERT_NE(helper, -1);
	paths args;
	for (int i = 0; i < FILES; i++)
		args.push_back("evil/sub/" + numbered("f", i));
	auto runs = purge_while_racing(args, [sub] { return make_old_files(sub, "f", -1); });
	stop_child(helper);

	// A walk that met the link refuses, and says so; any other outcome
	// is a removal in sub.
	for (const run_result &r : runs)
		expect_removed_or_refused(r, "symbolic link");
	EXPECT_EQ(snapshot_tree(dir.path + "/outside"), before)
		<< "after " << runs.size() << " runs";
	close(outside);
	close(sub);
	close(evil);
}

// The other user moves its directory d back and forth between its own
// directory and a sticky one that everyone may write, in which a third
// user keeps old files of the names that the purge is given as d/../x.
// Half of the paths go through root's link to the other user's
// directory, so that the way is walked one step at a time whatever else
// it holds.
TEST_F(race_test, moving_a_directory_under_dot_dot)
{
	std::string broken = build_fixture(
		dir.path,
		{{"pub", entry_type::dir, days(2), "", 01777},
		 {"evil", entry_type::dir, days(2), "", -1, static_cast<int>(NOBODY)},
		 {"evil/d", entry_type::dir, days(2), "", -1, static_cast<int>(NOBODY)},
		 {"via", entry_type::link, 0, "evil"}},
		time(nullptr));
	ASSERT_EQ(broken, "") << "broken fixture";
	int pub = open_dir("pub");
	int evil = open_dir("evil");
	ASSERT_NE(pub, -1);
	ASSERT_NE(evil, -1);
	ASSERT_TRUE(make_old_files(pub, "x", static_cast<int>(THIRD_USER)));
	std::vector<tree_entry> before = only_files(snapshot_tree(dir.path + "/pub"));

	helper = start_as_nobody([evil, pub] {
		for (;;) {
			(void)renameat(evil, "d", pub, "d");
			(void)renameat(pub, "d", evil, "d");
		}
	});
	ASSERT_NE(helper, -1);
	paths args;
	for (int i = 0; i < FILES; i++)
		args.push_back((i % 2 ? "via/d/../" : "evil/d/../") + numbered("x", i));
	// The other user's own old files may go: '..' from d into evil stays
	// with one owner.
	auto runs = purge_while_racing(
		args, [evil] { return make_old_files(evil, "x", static_cast<int>(NOBODY)); });
	stop_child(helper);

	for (const run_result &r : runs)
		expect_removed_or_refused(r, "'..'");
	EXPECT_EQ(only_files(snapshot_tree(dir.path + "/pub")), before)
		<< "after " << runs.size() << " runs";
	close(pub);
	close(evil);
}

} // namespace
