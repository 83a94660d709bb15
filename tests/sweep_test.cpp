// The sweep core, judged against chosen instants.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"
#include "output.h"
#include "purge.h"
#include "sweep.h"

namespace {

// Long before any test runs: a sweep that read the clock for itself
// instead of judging by the instant it was given would find everything
// here inactive.
const time_t start = 1000000000;

int sweep(const std::vector<std::string> &args, const sweep_profile &profile)
{
	std::vector<const char *> argv = {"sweep"};
	for (const std::string &a : args)
		argv.push_back(a.c_str());
	int argc = static_cast<int>(argv.size());
	if (profile.inactive_action == nullptr)
		return scan_paths_at(argc, argv.data(), profile, start);
	return purge_paths_at(argc, argv.data(), profile, start);
}

bool record(const swept_entry &e)
{
	output_line(("acted " + std::string(e.path)).c_str(), "\n");
	return true;
}

bool record_and_fail(const swept_entry &e)
{
	output_line(("failed " + std::string(e.path)).c_str(), "\n");
	return false;
}

// Says how much of the output had reached the file when it was called.
bool note_output_size(const swept_entry &)
{
	struct stat st;
	fstat(STDOUT_FILENO, &st);
	output_line((std::to_string(st.st_size) + " written").c_str(), "\n");
	return true;
}

struct sweep_test : testing::Test {
	temp_dir dir;
	void build(const std::vector<entry> &entries)
	{
		std::string err = build_fixture(dir.path, entries, start);
		ASSERT_EQ(err, "") << "broken fixture";
	}
	run_result run(const std::vector<std::string> &args, const sweep_profile &profile)
	{
		return run_in_child(dir.path, [&] { return sweep(args, profile); });
	}
};

TEST_F(sweep_test, an_entry_is_inactive_only_when_strictly_older_than_the_limit)
{
	ASSERT_NO_FATAL_FAILURE(build({{"month", entry_type::file, AGE_LIMIT_MONTH},
				       {"month+1", entry_type::file, AGE_LIMIT_MONTH + 1},
				       {"year", entry_type::file, AGE_LIMIT_YEAR},
				       {"year+1", entry_type::file, AGE_LIMIT_YEAR + 1},
				       {"now", entry_type::file, 0},
				       {"future", entry_type::file, -days(400)}}));
	const std::vector<std::string> all = {"month",  "month+1", "year",
					      "year+1", "now",     "future"};

	struct {
		time_t limit;
		const char *out;
	} cases[] = {
		{AGE_LIMIT_MONTH, "month+1\r\nyear\r\nyear+1\r\n3\n"},
		{AGE_LIMIT_YEAR, "year+1\r\n1\n"},
	};
	for (const auto &c : cases) {
		run_result r = run(all, {c.limit, nullptr});
		EXPECT_EQ(r.out, c.out) << "limit " << c.limit;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, exited(0));
	}
}

TEST_F(sweep_test, without_arguments_only_the_count_is_written)
{
	for (int argc : {0, 1}) {
		const char *argv[] = {"sweep", nullptr};
		run_result r = run_in_child(dir.path, [&] {
			return purge_paths_at(argc, argv, {AGE_LIMIT_MONTH, record}, start);
		});
		EXPECT_EQ(r.out, "0\n") << "argc " << argc;
		EXPECT_EQ(r.status, exited(0));
	}
}

TEST_F(sweep_test, the_action_follows_each_name_line_and_its_failure_sets_the_status)
{
	ASSERT_NO_FATAL_FAILURE(build({{"old-a", entry_type::file, days(40)},
				       {"fresh", entry_type::file, days(2)},
				       {"old-b", entry_type::file, days(40)}}));
	const std::vector<std::string> args = {"old-a", "fresh", "missing", "old-b"};

	run_result ok = run(args, {AGE_LIMIT_MONTH, record});
	EXPECT_EQ(ok.out, "old-a\r\nacted old-a\nold-b\r\nacted old-b\n2\n");
	EXPECT_EQ(ok.status, exited(0));

	// A failed action still counts: the count is of entries found inactive.
	run_result failed = run(args, {AGE_LIMIT_MONTH, record_and_fail});
	EXPECT_EQ(failed.out, "old-a\r\nfailed old-a\nold-b\r\nfailed old-b\n2\n");
	EXPECT_EQ(failed.status, exited(1));
}

TEST_F(sweep_test, the_name_line_is_written_out_before_the_action)
{
	ASSERT_NO_FATAL_FAILURE(build(
		{{"old-a", entry_type::file, days(40)}, {"old-b", entry_type::file, days(40)}}));
	run_result r = run({"old-a", "old-b"}, {AGE_LIMIT_MONTH, note_output_size});
	// "old-a\r\n" is 7 bytes; "7 written\n" then goes out with "old-b\r\n".
	EXPECT_EQ(r.out, "old-a\r\n7 written\nold-b\r\n24 written\n2\n");
}

// Between the judgment and the removal, the directory d on the way, in a
// sticky directory that anyone may write, is replaced with a link to
// another directory.
bool swap_way_then_purge(const swept_entry &e)
{
	if (rename("pub/d", "pub/d.judged") == -1 || symlink("../other", "pub/d") == -1)
		return false;
	return purge_entry(e);
}

TEST_F(sweep_test, the_entry_removed_is_the_entry_judged)
{
	ASSERT_NO_FATAL_FAILURE(build({{"pub", entry_type::dir, days(2), "", 01777},
				       {"pub/d", entry_type::dir, days(2)},
				       {"pub/d/f", entry_type::file, days(40)},
				       {"other", entry_type::dir, days(2)},
				       {"other/f", entry_type::file, 0}}));
	run_result r = run({"pub/d/f"}, {AGE_LIMIT_MONTH, swap_way_then_purge});
	EXPECT_EQ(r.out, "pub/d/f\r\n1\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, exited(0));
	EXPECT_EQ(list_tree(dir.path), (std::vector<std::string>{"other/", "other/f", "pub/",
								 "pub/d", "pub/d.judged/"}));
}

// The output fails once, on /dev/full, and then could be written again,
// as a disk that the purge itself frees: the first error stands, and
// nothing is written after it.
int saved_output = -1;

bool fail_the_output_once(const swept_entry &)
{
	if (saved_output == -1) {
		saved_output = dup(STDOUT_FILENO);
		int full = open("/dev/full", O_WRONLY);
		return full != -1 && dup2(full, STDOUT_FILENO) != -1;
	}
	return dup2(saved_output, STDOUT_FILENO) != -1;
}

TEST_F(sweep_test, the_first_write_error_is_remembered)
{
	ASSERT_NO_FATAL_FAILURE(build({{"old-a", entry_type::file, days(40)},
				       {"old-b", entry_type::file, days(40)},
				       {"old-c", entry_type::file, days(40)}}));
	run_result r = run({"old-a", "old-b", "old-c"}, {AGE_LIMIT_MONTH, fail_the_output_once});
	EXPECT_EQ(r.out, "old-a\r\n");
	EXPECT_EQ(r.err, "sweep_test: write error: No space left on device\n");
	EXPECT_EQ(r.status, exited(1));
}

// From the first entry's action, the second entry's age becomes exactly
// the limit as measured from the instant at which the run started, and
// then the clock moves on.
time_t run_started;

bool age_the_next_entry_to_the_limit(const swept_entry &)
{
	if (time(nullptr) != run_started)
		return false; // the second changed before the run began
	struct timespec limit[2] = {{run_started - AGE_LIMIT_MONTH, 0},
				    {run_started - AGE_LIMIT_MONTH, 0}};
	if (utimensat(AT_FDCWD, "second", limit, 0) == -1)
		return false;
	while (time(nullptr) == run_started)
		(void)usleep(10000);
	return true;
}

TEST_F(sweep_test, the_clock_is_read_once_a_run)
{
	ASSERT_NO_FATAL_FAILURE(build(
		{{"first", entry_type::file, days(40)}, {"second", entry_type::file, days(2)}}));
	const char *argv[] = {"sweep", "first", "second"};
	run_result r;
	for (int attempt = 0; attempt < 3; attempt++) {
		r = run_in_child(dir.path, [&] {
			run_started = time(nullptr);
			return purge_paths(3, argv,
					   {AGE_LIMIT_MONTH, age_the_next_entry_to_the_limit});
		});
		if (r.status == exited(0))
			break;
	}
	EXPECT_EQ(r.out, "first\r\n1\n");
	EXPECT_EQ(r.status, exited(0));
}

// Someone else removes the entry between its judgment and its removal.
bool remove_it_first(const swept_entry &e)
{
	return unlinkat(e.dir_fd, e.name, 0) == 0 && purge_entry(e);
}

TEST_F(sweep_test, an_entry_removed_meanwhile_counts_as_removed)
{
	ASSERT_NO_FATAL_FAILURE(build({{"old", entry_type::file, days(40)}}));
	run_result r = run({"old"}, {AGE_LIMIT_MONTH, remove_it_first});
	EXPECT_EQ(r.out, "old\r\n1\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, exited(0));
}

// A directory part that could not be opened is tried afresh for the next
// path: the action on the old entry between them makes d/x.
bool make_d_x(const swept_entry &e)
{
	output_line(("acted " + std::string(e.path)).c_str(), "\n");
	if (strcmp(e.path, "trigger") != 0)
		return true;
	struct timespec old[2] = {{start - days(40), 0}, {start - days(40), 0}};
	int fd = -1;
	bool made = mkdir("d", 0755) == 0 && (fd = open("d/x", O_WRONLY | O_CREAT, 0644)) != -1 &&
		    futimens(fd, old) == 0;
	if (fd != -1)
		close(fd);
	return made;
}

TEST_F(sweep_test, a_way_that_failed_is_tried_again)
{
	ASSERT_NO_FATAL_FAILURE(build({{"trigger", entry_type::file, days(40)}}));
	run_result r = run({"d/x", "trigger", "d/x"}, {AGE_LIMIT_MONTH, make_d_x});
	EXPECT_EQ(r.out, "trigger\r\nacted trigger\nd/x\r\nacted d/x\n2\n");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, exited(0));
}

} // namespace
