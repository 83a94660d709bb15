// The built programs, run as separate processes against fixture trees.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using entries = std::vector<entry>;
using paths = std::vector<std::string>;
using enum entry_type;

struct descriptor_bounds {
	long at_once;
	long at_end;
};

// A run's own user and group databases: root's and nobody's accounts and
// these lines, and none of the machine's.
struct accounts {
	std::string passwd;
	std::string group;
	std::string gshadow = "";
	// Groups that the test's name service (nss_unlisted.c) finds by id or
	// by name but never lists, as /etc/group has them.
	std::string unlisted = "";
	// Users that it finds by id or by name but never lists, as /etc/passwd
	// has them.
	std::string unlisted_users = "";
	// Groups, as /etc/group has them, whose members it gives their groups
	// at login although it lists neither the groups nor their members.
	std::string unlisted_members = "";
	// The name service's table, in place of the files alone.
	std::string name_service = "";
	// Entries of the group database before root's own.
	std::string group_first = "";
};

// What setfacl -m u:nobody:PERM path makes of the ACL of a fixture's entry,
// perm being rwx bits.
struct acl_for_nobody {
	const char *path;
	unsigned perm;
};

// In args, out, err and link targets, {root} stands for the fixture's
// directory.
struct tool_case {
	const char *name;
	program tool;
	entries fixture = {};
	paths args = {};
	std::string out;
	std::string err = "";
	std::string status = exited(0);
	// What is left below the fixture; none: the tree must be exactly as
	// it was.
	std::optional<paths> remaining = std::nullopt;
	// A directory below the fixture that must be exactly as it was.
	const char *untouched = nullptr;
	const char *cwd = "";     // below the fixture
	run_options options = {}; // {root} stands for the fixture in env
	// The run's own user and group databases, if any.
	std::optional<accounts> databases = std::nullopt;
	// An entry for nobody in the access ACL of an entry of the fixture.
	std::optional<acl_for_nobody> nobody_acl = std::nullopt;
	// Run once the fixture is built: returns a reason to skip, or "".
	std::string (*setup)(const std::string &root) = nullptr;
	void (*teardown)() = nullptr;
	// How many descriptors beyond those it started with the run may have
	// open at once, and at its end; none: not counted.
	std::optional<descriptor_bounds> descriptors = std::nullopt;
};

entry last_read(time_t age, entry e)
{
	e.access_age = age;
	return e;
}

entries operator+(entries a, const entries &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Both lists, in the order in which list_tree gives them.
paths operator+(paths a, const paths &b)
{
	a.insert(a.end(), b.begin(), b.end());
	std::sort(a.begin(), a.end());
	return a;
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
	{.name = "scan_names_old_entries_in_order", .tool = monthscan, .fixture = old_and_fresh,
	 .args = {"old", "fresh", "missing"}, .out = "old\r\n1\n"},
	{.name = "scan_without_arguments", .tool = monthscan, .out = "0\n"},
	{.name = "scan_with_empty_argument_vector", .tool = monthscan, .out = "0\n",
	 .options = {.empty_argv = true}},
	{.name = "scan_names_a_repeated_path_each_time", .tool = monthscan, .fixture = old_and_fresh,
	 .args = {"old", "old"}, .out = "old\r\nold\r\n2\n"},
	{.name = "scan_takes_dashed_arguments_as_paths", .tool = monthscan,
	 .fixture = {{"-", file, days(40)}, {"--help", file, days(40)}, {"-n", file, days(2)}},
	 .args = {"-", "--", "--help", "-n"}, .out = "-\r\n--help\r\n2\n"},
	{.name = "scan_writes_names_byte_for_byte", .tool = monthscan,
	 .fixture = {{odd_name, file, days(40)}}, .args = {odd_name}, .out = odd_name + "\r\n1\n"},
	{.name = "scan_judges_links_by_their_target", .tool = monthscan,
	 .fixture = {{"old", file, days(40)},
		     {"fresh", file, days(2)},
		     {"to-old", link, days(2), "old"},
		     {"to-fresh", link, days(40), "fresh"},
		     {"dangling", link, days(40), "missing"}},
	 .args = {"to-old", "to-fresh", "dangling", ""}, .out = "to-old\r\n1\n"},
	{.name = "scan_names_directories_and_removes_nothing", .tool = monthscan,
	 .fixture = {{"dir", dir, days(40)}, {"dir/old", file, days(40)}, {"old", file, days(400)}},
	 .args = {"dir", "dir/old", "old", "dir/"}, .out = "dir\r\ndir/old\r\nold\r\ndir/\r\n4\n"},
	// The time read is the modification time, not the access time.
	{.name = "scan_judges_by_modification_time", .tool = monthscan,
	 .fixture = {last_read(0, {"modified-long-ago", file, days(40)}),
		     last_read(days(40), {"read-long-ago", file, days(2)})},
	 .args = {"modified-long-ago", "read-long-ago"}, .out = "modified-long-ago\r\n1\n"},

	// Removal.
	{.name = "year_purge_keeps_what_is_younger_than_a_year", .tool = yearpurge,
	 .fixture = old_and_fresh, .args = {"old", "fresh"}, .out = "0\n",
	 .remaining = paths{"fresh", "old"}},
	{.name = "year_purge_removes_what_is_older_than_a_year", .tool = yearpurge,
	 .fixture = {{"ancient", file, days(400)}, {"old", file, days(40)}},
	 .args = {"ancient", "old"}, .out = "ancient\r\n1\n", .remaining = paths{"old"}},
	{.name = "month_purge_removes_and_confirms", .tool = monthpurge, .fixture = old_and_fresh,
	 .args = {"old", "fresh", "missing"}, .out = "old\r\ngone....\n1\n",
	 .remaining = paths{"fresh"}},
	{.name = "month_purge_removes_empty_directories", .tool = monthpurge,
	 .fixture = {{"empty", dir, days(40)}}, .args = {"empty"}, .out = "empty\r\ngone....\n1\n",
	 .remaining = paths{}},
	{.name = "month_purge_removes_the_link_not_its_target", .tool = monthpurge,
	 .fixture = {{"old", file, days(40)}, {"to-old", link, days(2), "old"}},
	 .args = {"to-old"}, .out = "to-old\r\ngone....\n1\n", .remaining = paths{"old"}},
	{.name = "month_purge_removes_a_link_to_an_old_directory_not_the_directory",
	 .tool = monthpurge, .fixture = {{"old-dir", dir, days(40)}, {"to-dir", link, 0, "old-dir"}},
	 .args = {"to-dir"}, .out = "to-dir\r\ngone....\n1\n", .remaining = paths{"old-dir/"}},
	{.name = "month_purge_passes_over_what_it_already_removed", .tool = monthpurge,
	 .fixture = old_and_fresh, .args = {"old", "old"}, .out = "old\r\ngone....\n1\n",
	 .remaining = paths{"fresh"}},
	// Removing d/f refreshes d, which then is no longer inactive.
	{.name = "month_purge_judges_each_path_when_it_comes", .tool = monthpurge,
	 .fixture = {{"d", dir, days(40)}, {"d/f", file, days(40)}}, .args = {"d/f", "d"},
	 .out = "d/f\r\ngone....\n1\n", .remaining = paths{"d/"}},
	// A purge started by a path to its own old program file must not
	// take argv[0] for a path.
	{.name = "month_purge_does_not_take_its_name_for_a_path", .tool = monthpurge,
	 .fixture = {{"monthpurge", file, days(40)}, {"old", file, days(40)}}, .args = {"old"},
	 .out = "old\r\ngone....\n1\n", .remaining = paths{"monthpurge"}},

	// Removal that fails.
	{.name = "month_purge_reports_a_non_empty_directory", .tool = monthpurge,
	 .fixture = {{"full", dir, days(40)}, {"full/new", file, 0}, {"old", file, days(40)}},
	 .args = {"full", "old"}, .out = "full\r\nold\r\ngone....\n2\n",
	 .err = "monthpurge: cannot remove 'full': Directory not empty\n", .status = exited(1),
	 .remaining = paths{"full/", "full/new"}},
	{.name = "year_purge_reports_a_non_empty_directory", .tool = yearpurge,
	 .fixture = {{"full", dir, days(400)}, {"full/new", file, 0}}, .args = {"full"},
	 .out = "full\r\n1\n", .err = "yearpurge: cannot remove 'full': Directory not empty\n",
	 .status = exited(1), .remaining = paths{"full/", "full/new"}},
	// A name cannot forge a second diagnostic line.
	{.name = "month_purge_escapes_control_bytes_in_diagnostics", .tool = monthpurge,
	 .fixture = {{"a\nmonthpurge: b\\\x7f", dir, days(40)}, {"a\nmonthpurge: b\\\x7f/new", file, 0}},
	 .args = {"a\nmonthpurge: b\\\x7f"}, .out = "a\nmonthpurge: b\\\x7f\r\n1\n",
	 .err = "monthpurge: cannot remove 'a\\nmonthpurge: b\\\\\\x7f': Directory not empty\n",
	 .status = exited(1), .remaining = paths{"a\nmonthpurge: b\\\x7f/", "a\nmonthpurge: b\\\x7f/new"}},
	{.name = "month_purge_reports_a_directory_it_may_not_write", .tool = monthpurge,
	 .fixture = {{"ro", dir, days(2), "", 0555},
		     {"ro/old", file, days(40)},
		     {"rw", dir, days(2), "", 0777},
		     {"rw/old", file, days(40)}},
	 .args = {"ro/old", "rw/old"}, .out = "ro/old\r\nrw/old\r\ngone....\n2\n",
	 .err = "monthpurge: cannot remove 'ro/old': Permission denied\n", .status = exited(1),
	 .remaining = paths{"ro/", "ro/old", "rw/"}, .options = {.unprivileged = true}},
	{.name = "month_purge_passes_over_a_path_it_may_not_search", .tool = monthpurge,
	 .fixture = {{"locked", dir, days(2), "", 0}, {"locked/old", file, days(40)}},
	 .args = {"locked/old"}, .out = "0\n", .remaining = paths{"locked/", "locked/old"},
	 .options = {.unprivileged = true}},
};

// Output that cannot be written.
const tool_case write_failures[] = {
	{.name = "scan_to_a_full_device", .tool = monthscan, .fixture = old_and_fresh,
	 .args = {"old"}, .out = "", .err = "monthscan: write error: No space left on device\n",
	 .status = exited(1), .options = {.out = output_to::dev_full}},
	{.name = "scan_to_a_closed_output", .tool = monthscan, .fixture = old_and_fresh,
	 .args = {"old"}, .out = "", .err = "monthscan: write error: Bad file descriptor\n",
	 .status = exited(1), .options = {.out = output_to::closed}},
	// A full disk must not stop a purge that would free it.
	{.name = "month_purge_to_a_full_device_goes_on", .tool = monthpurge,
	 .fixture = {{"old-a", file, days(40)}, {"old-b", file, days(40)}},
	 .args = {"old-a", "old-b"}, .out = "",
	 .err = "monthpurge: write error: No space left on device\n", .status = exited(1),
	 .remaining = paths{}, .options = {.out = output_to::dev_full}},
	{.name = "year_purge_to_a_closed_output_goes_on", .tool = yearpurge,
	 .fixture = {{"ancient", file, days(400)}}, .args = {"ancient"}, .out = "",
	 .err = "yearpurge: write error: Bad file descriptor\n", .status = exited(1),
	 .remaining = paths{}, .options = {.out = output_to::closed}},
	// Nothing is removed whose name line no one has read.
	{.name = "month_purge_to_a_pipe_without_reader", .tool = monthpurge,
	 .fixture = {{"old-a", file, days(40)}, {"old-b", file, days(40)}},
	 .args = {"old-a", "old-b"}, .out = "", .status = killed(SIGPIPE),
	 .remaining = paths{"old-a", "old-b"}, .options = {.out = output_to::pipe_without_reader}},
	{.name = "year_purge_to_a_pipe_without_reader", .tool = yearpurge,
	 .fixture = {{"ancient", file, days(400)}}, .args = {"ancient"}, .out = "",
	 .status = killed(SIGPIPE), .remaining = paths{"ancient"},
	 .options = {.out = output_to::pipe_without_reader}},
	{.name = "month_purge_to_a_pipe_without_reader_ignoring_sigpipe", .tool = monthpurge,
	 .fixture = {{"old-a", file, days(40)}, {"old-b", file, days(40)}},
	 .args = {"old-a", "old-b"}, .out = "", .err = "monthpurge: write error: Broken pipe\n",
	 .status = exited(1), .remaining = paths{"old-a", "old-b"},
	 .options = {.out = output_to::pipe_without_reader, .ignore_sigpipe = true}},
};

// The build with status code m.
const tool_case notice_cases[] = {
	{.name = "month_purge_with_status_m_adds_the_notice", .tool = monthpurge_notice,
	 .fixture = {{"old-a", file, days(40)},
		     {"full", dir, days(40)},
		     {"full/new", file, 0},
		     {"fresh", file, days(2)},
		     {"old-b", file, days(40)}},
	 .args = {"old-a", "full", "fresh", "old-b"},
	 .out = "old-a\r\ngone....\nMoved to inactive status\nfull\r\nold-b\r\ngone....\n"
		"Moved to inactive status\n3\n",
	 .err = "monthpurge: cannot remove 'full': Directory not empty\n", .status = exited(1),
	 .remaining = paths{"fresh", "full/", "full/new"}},
};

// The way to an entry, in a tree that another user may write.  The entry
// removed is the one judged, and a way that another user could have sent
// elsewhere is not taken for a removal.
const entries other_users_directory = {
	{"outside", dir, days(2)},
	{"outside/victim", file, days(40)},
	as(NOBODY, {"evil", dir, days(2)}),
};

// What the rows below set up beyond their fixtures.
lying_mount lying;
moved_mount moved;

std::string mount_lying_fs_at_mnt(const std::string &root)
{
	return mount_lying_fs(root + "/mnt", root + "/outside", lying);
}

void unmount_lying(void)
{
	unmount_lying_fs(lying);
}

std::string move_bind_mount_onto_listed(const std::string &root)
{
	return bind_then_move_away(root + "/secret", root + "/pub/m", root + "/pub/listed", moved);
}

void detach_moved(void)
{
	detach_moved_mount(moved);
}

std::string needs_the_shim(const std::string &)
{
	return access(DOT_DOT_SHIM, R_OK) == 0 ? "" : std::string(DOT_DOT_SHIM) + " was not built";
}

// The accounts that every run's databases hold, beside a row's own: root,
// who owns the fixture and the way to it, and nobody, whom the harness
// runs as, with her group.
const std::string base_passwd = "root:x:0:0:root:/root:/bin/sh\n"
				"nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";
const std::string base_group = "root:x:0:\nnogroup:x:65534:\n";
const std::string base_gshadow = "root:*::\nnogroup:*::\n";

// A name service of the files alone, so that no directory service of the
// machine's adds accounts to a run's.
std::string files_alone()
{
	static temp_dir dir;
	static const std::string path = dir.path + "/nsswitch.conf";
	static const bool written =
		write_text(path, "passwd: files\ngroup: files\nshadow: files\ngshadow: files\n");
	return written ? path : "";
}

// Writes a's databases into the fixture as .passwd, .group and .gshadow
// for the run to see in their place.  Returns a reason to skip, or "".
std::string write_databases(const std::string &root, const accounts &a)
{
	if (std::string refused = own_mounts_refused(); !refused.empty())
		return refused;
	for (const char *onto : {"/etc/gshadow", "/etc/nsswitch.conf"})
		if (access(onto, F_OK) != 0)
			return std::string("no ") + onto + " here for a run's own to be bound over";
	if (files_alone().empty())
		return "broken fixture: cannot write a name service of files alone";
	for (const auto &[name, text] : {std::pair{"/.passwd", base_passwd + a.passwd},
					 std::pair{"/.group", a.group_first + base_group + a.group},
					 std::pair{"/.gshadow", base_gshadow + a.gshadow}})
		if (!write_text(root + name, text))
			return std::string("broken fixture: cannot write ") + name;
	return "";
}

// The files of a's databases that a run leaves in the fixture.
paths database_files(const accounts &a)
{
	paths files = {".group", ".gshadow", ".passwd"};
	bool served = !a.unlisted.empty() || !a.unlisted_users.empty() || !a.unlisted_members.empty();
	if (served || !a.name_service.empty())
		files.push_back(".nsswitch");
	if (served)
		files.push_back(".unlisted_groups");
	if (!a.unlisted_users.empty())
		files.push_back(".unlisted_users");
	std::sort(files.begin(), files.end());
	return files;
}

const std::vector<std::pair<std::string, std::string>> own_databases = {
	{"{root}/.passwd", "/etc/passwd"},
	{"{root}/.group", "/etc/group"},
	{"{root}/.gshadow", "/etc/gshadow"},
	{files_alone(), "/etc/nsswitch.conf"}};
const std::vector<std::pair<std::string, std::string>> own_databases_and_name_service = {
	{"{root}/.passwd", "/etc/passwd"},
	{"{root}/.group", "/etc/group"},
	{"{root}/.gshadow", "/etc/gshadow"},
	{"{root}/.nsswitch", "/etc/nsswitch.conf"}};

// Alice (the third user) and her private group; carol, who is in it
// through a second entry of the same id, or bob, whose primary group it is.
const char *const alice = "alice:x:65533:65533::/nonexistent:/usr/sbin/nologin\n";
const char *const alice_group = "alice:x:65533:\n";
const char *const carol = "carol:x:65532:65532::/nonexistent:/usr/sbin/nologin\n";

// Her group's gshadow line as useradd writes it: locked, nobody listed.
const accounts alice_and_her_group = {alice, alice_group, "alice:!::\n"};

const accounts carol_in_alice_group = {std::string(alice) + carol, std::string(alice_group) + "devs:x:65533:carol\n"};

const accounts bob_in_alice_group = {std::string(alice) + "bob:x:65532:65533::/nonexistent:/usr/sbin/nologin\n", alice_group};

const accounts alice_alone_in_devs = {alice, std::string(alice_group) + "devs:x:65531:alice\n"};

const accounts devs_as_alice_primary_group = {"alice:x:65533:65531::/nonexistent:/usr/sbin/nologin\n", "devs:x:65531:\n"};

// Carol in alice's group by gshadow alone; a password with which anyone
// may join it.
const accounts carol_in_alice_gshadow = {std::string(alice) + carol, alice_group, "alice:!::carol\n"};

const accounts a_password_for_alice_group = {alice, alice_group, "alice:$6$salt$hash::\n"};

// Her group listing a name that no user bears, or naming carol as an
// administrator in gshadow; a locked gshadow password, or a listing of
// herself alone, which let nobody else in.
const accounts a_stranger_named_in_alice_group = {alice, "alice:x:65533:stranger\n"};

const accounts carol_administering_alice_gshadow = {std::string(alice) + carol, alice_group, "alice:!:carol:\n"};

const accounts a_locked_password_for_alice_group = {alice, alice_group, "alice:!::\n"};

const accounts alice_listed_in_her_group = {alice, "alice:x:65533:alice\n"};

// Carol in her group after nine names that alice bears, or in gshadow
// for the fifth entry of its id: found however many come before her.
accounts nine_names_of_alice_and_carol()
{
	std::string passwd = std::string(alice) + carol;
	std::string members;
	for (int i = 1; i <= 9; i++) {
		std::string name = "alice" + std::to_string(i);
		passwd += name + ":x:65533:65533::/nonexistent:/usr/sbin/nologin\n";
		members += name + ",";
	}
	return {passwd, "alice:x:65533:" + members + "carol\n"};
}

accounts carol_in_gshadow_of_a_fifth_entry()
{
	std::string group = alice_group;
	for (int i = 2; i <= 5; i++)
		group += "alice" + std::to_string(i) + ":x:65533:\n";
	return {std::string(alice) + carol, group, "alice5:!::carol\n"};
}

// Root's group first found under another name, which no user bears.
const accounts root_group_named_wheel = {.passwd = "", .group = "", .group_first = "wheel:x:0:\n"};

// Her setgid directory a, writable by its group gid, which the databases
// of setup let someone else into: what is below it is refused.
tool_case shared_through_her_group(const char *name, gid_t gid, const accounts &databases,
				   int sub_mode = -1, const std::string &group_name = "alice")
{
	return {.name = name, .tool = monthpurge,
		.fixture = {in_group(gid, as(THIRD_USER, {"a", dir, days(2), "", 02775})),
			    as(THIRD_USER, {"a/sub", dir, days(2), "", sub_mode}),
			    as(THIRD_USER, {"a/sub/victim", file, days(40)})},
		.args = {"a/sub/victim"}, .out = "a/sub/victim\r\n1\n",
		.err = refused("a/sub/victim", "directory", "a/sub", "user alice or group " + group_name),
		.status = exited(1), .untouched = "a/sub", .databases = databases};
}

// A password in the group database itself, which newgrp asks for where
// gshadow has no line for the group.
const accounts a_password_in_alice_group_entry = {alice, "alice:$6$salt$hash:65533:\n"};

// A name service that has no gshadow of its own: newgrp still reads
// /etc/gshadow, where carol is a member.
const accounts carol_in_gshadow_under_compat = {
	.passwd = std::string(alice) + carol,
	.group = alice_group,
	.gshadow = "alice:!::carol\n",
	.name_service = "passwd: compat\ngroup: compat\nshadow: compat\n"};

// Her private group alone, under a name service table of the row's: the
// listing is the truth only where every source of passwd, group and
// initgroups lists all it serves and no action ends a listing early.
accounts alice_alone_under(const char *table)
{
	return {.passwd = alice, .group = alice_group, .gshadow = "alice:!::\n",
		.name_service = std::string(table) + "shadow: files\ngshadow: files\n"};
}

// The same, where the databases let nobody else in: it is removed.
tool_case kept_through_her_group(const char *name, const accounts &databases)
{
	return {.name = name, .tool = monthpurge,
		.fixture = {as(THIRD_USER, {"a", dir, days(2), "", 02775}),
			    as(THIRD_USER, {"a/sub", dir, days(2)}),
			    as(THIRD_USER, {"a/sub/old", file, days(40)})},
		.args = {"a/sub/old"}, .out = "a/sub/old\r\ngone....\n1\n",
		.remaining = database_files(databases) + paths{"a/", "a/sub/"},
		.databases = databases};
}

// A second user named root, whom a group that lists root lets in.
const accounts a_second_root = {"root:x:65531:65531::/nonexistent:/usr/sbin/nologin\n", "wheel:x:0:root\n"};

// Nobody listed in a second entry of root's group.
const accounts nobody_in_root_group = {"", "wheel:x:0:nobody\n"};

std::string without_proc(const std::string &)
{
#ifdef __SANITIZE_ADDRESS__
	return "a sanitized program needs /proc";
#else
	return own_mounts_refused();
#endif
}

// A file system that a row's setup mounts, detached by its teardown.
std::string mounted_at;

std::string mount_at(const std::string &dir, const char *type, const char *options)
{
	if (!private_mounts())
		return private_mounts_refused();
	if (mount("agesweep-test", dir.c_str(), type, MS_NOSUID | MS_NODEV, options) == -1)
		return std::string("cannot mount ") + type + " on " + dir + ": " + strerror(errno);
	mounted_at = dir;
	return "";
}

void detach_mounted(void)
{
	if (!mounted_at.empty())
		(void)umount2(mounted_at.c_str(), MNT_DETACH);
	mounted_at.clear();
}

// A file system of root's, its root writable by root alone, on pub/m.
std::string mount_tmpfs_on_pub_m(const std::string &root)
{
	return mount_at(root + "/pub/m", "tmpfs", "size=1m,mode=755");
}

std::string make_old_file(const std::string &path)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	struct timespec old[2] = {{time(nullptr) - days(40), 0}, {time(nullptr) - days(40), 0}};
	bool made = fd != -1 && futimens(fd, old) == 0;
	if (fd != -1)
		close(fd);
	return made ? "" : "broken fixture: " + path + ": " + strerror(errno);
}

// ramfs, which takes no extended attributes and so no ACL, on r, its
// root writable by root and root's group; in it d/old.
std::string mount_ramfs_on_r(const std::string &root)
{
	std::string skip = mount_at(root + "/r", "ramfs", "mode=775");
	if (!skip.empty())
		return skip;
	if (mkdir((root + "/r/d").c_str(), 0755) == -1)
		return std::string("broken fixture: mkdir r/d: ") + strerror(errno);
	return make_old_file(root + "/r/d/old");
}

// Her link evil/d to her own directory vault/home, through root's vault of
// the fixture's group vaulters, whose mode decides whether she may search
// it; she is listed in that group, or not.
constexpr gid_t VAULTERS = 65530;

entries vault_of_group(int mode)
{
	return {as(NOBODY, {"evil", dir, days(2)}),
		in_group(VAULTERS, {"vault", dir, days(2), "", mode}),
		as(NOBODY, {"vault/home", dir, days(2)}), as(NOBODY, {"vault/home/thesis", file, days(40)}),
		as(NOBODY, {"evil/d", link, 0, "{root}/vault/home"})};
}

const accounts nobody_in_vaulters = {"", "vaulters:x:65530:nobody\n"};

const accounts vaulters_alone = {"", "vaulters:x:65530:\n"};

// A team's tree: carol and bob in the group team, alice and dave outside
// it, app alone in her private group.
constexpr uid_t CAROL = 65532;
constexpr uid_t BOB = 65529;
constexpr uid_t DAVE = 65528;
constexpr uid_t APP = 65527;
constexpr gid_t TEAM = 65526;

const accounts team_accounts = {"alice:x:65533:65533::/nonexistent:/usr/sbin/nologin\n" "carol:x:65532:65532::/nonexistent:/usr/sbin/nologin\n" "bob:x:65529:65529::/nonexistent:/usr/sbin/nologin\n" "dave:x:65528:65528::/nonexistent:/usr/sbin/nologin\n" "app:x:65527:65527::/nonexistent:/usr/sbin/nologin\n", "alice:x:65533:\ncarol:x:65532:\nbob:x:65529:\ndave:x:65528:\n" "app:x:65527:\nteam:x:65526:carol,bob\n"};

const paths team_databases = {".group", ".gshadow", ".passwd"};

// The same, nobody a member of the team as well.
const accounts team_and_nobody = {team_accounts.passwd,
				  team_accounts.group.substr(0, team_accounts.group.size() - 1) +
					  ",nobody\n"};

// A group that the system has no entry for.
constexpr gid_t UNNAMED_GROUP = 64321;

std::string needs_a_group_without_a_name(const std::string &)
{
	return getgrgid(UNNAMED_GROUP) == nullptr ? "" : "group 64321 has a name here";
}

// A sticky directory that anyone may write, with a third user's old file
// in it, and her own directory; the shim moves her d into the sticky one
// when the walk first opens '..'.
const entries pub_and_evil = {
	{"pub", dir, days(2), "", 01777},
	as(THIRD_USER, {"pub/x", file, days(40)}),
	as(NOBODY, {"evil", dir, days(2)}),
};
const run_options moving_evil_d_into_pub = {
	.env = {"SHIM_MOVE_FROM=evil/d", "SHIM_MOVE_TO=pub/d"},
	.preload = DOT_DOT_SHIM,
};

// Two home directories below root's, and her directory elsewhere.
const entries homes = {
	{"home", dir, days(2)},
	as(NOBODY, {"home/u2", dir, days(2)}),
	as(THIRD_USER, {"home/u3", dir, days(2)}),
	{"srv", dir, days(2)},
	{"srv/data", dir, days(2)},
	as(NOBODY, {"srv/data/u2", dir, days(2)}),
	as(NOBODY, {"srv/data/u2/old", file, days(40)}),
};
const paths homes_left = {"home/", "home/u2/", "home/u3/", "srv/", "srv/data/", "srv/data/u2/"};

const std::string untrusted_link =
	refused("evil/sub/victim", "symbolic link", "evil/sub", "user nobody");

// Groups that a directory service which lists none of its groups serves
// (nss_unlisted.c): found by id or by name, never in the listing of all
// groups.  A row gives their lines as /etc/group would have them, and
// passwd's and gshadow's as databases() adds them, and runs with
// unlisted_groups_served.
const run_options unlisted_groups_served = {
	.env = {"AGESWEEP_UNLISTED_GROUPS={root}/.unlisted_groups",
		"AGESWEEP_UNLISTED_USERS={root}/.unlisted_users",
		std::string("LD_LIBRARY_PATH=") + NSS_UNLISTED_DIRECTORY},
	.binds = own_databases_and_name_service,
};

// What the run's group database must say of the unlisted lines: each
// found by its id under its name, and not listed.
std::string probe_answer(const std::string &unlisted, paths &gids)
{
	std::string answer;
	for (size_t at = 0, end; (end = unlisted.find('\n', at)) != std::string::npos; at = end + 1) {
		std::string line = unlisted.substr(at, end - at);
		size_t name_end = line.find(':');
		size_t gid_at = line.find(':', name_end + 1) + 1;
		std::string gid = line.substr(gid_at, line.find(':', gid_at) - gid_at);
		gids.push_back(gid);
		answer += gid + " " + line.substr(0, name_end) + " unlisted\n";
	}
	return answer;
}

// Whether the run's group database finds each unlisted group by its id and
// lists it not.  Returns a reason to skip, or "".
std::string probe_unlisted(const std::string &root, const std::string &unlisted)
{
	paths gids;
	std::string answer = probe_answer(unlisted, gids);
	run_options probe = unlisted_groups_served;
	probe.cwd = root;
	for (std::string &variable : probe.env)
		variable = rooted(variable, root);
	for (auto &[from, onto] : probe.binds)
		from = rooted(from, root);
	run_result r = run_program(UNLISTED_PROBE, "unlisted_probe", gids, probe);
	if (r.out == answer && r.status == exited(0))
		return "";
	std::string said = "the group database says \"" + r.out + r.err + "\"";
	if (r.out.find(" listed\n") != std::string::npos)
		return "a group of the row is in this machine's /etc/group: " + said;
	if (access("/var/run/nscd/socket", F_OK) == 0)
		return "nscd answers for the name services here: " + said;
	return "broken fixture: " + said;
}

// Makes a the run's databases: writes them into the fixture, and adds to
// options what binds them over the machine's for the run.  Returns a
// reason to skip, or "".
std::string use_accounts(const std::string &root, const accounts &a, run_options &options)
{
	if (std::string skip = write_databases(root, a); !skip.empty())
		return skip;
	bool served = !a.unlisted.empty() || !a.unlisted_users.empty() || !a.unlisted_members.empty();
	if (!served && a.name_service.empty()) {
		options.binds.insert(options.binds.end(), own_databases.begin(), own_databases.end());
		return "";
	}
	std::string table = !served ? a.name_service
			    : a.unlisted_users.empty()
				    ? "passwd: files\ngroup: files unlisted\nshadow: files\ngshadow: files\n"
				    : "passwd: files unlisted\ngroup: files unlisted\nshadow: files\n"
				      "gshadow: files\n";
	if (!write_text(root + "/.nsswitch", table))
		return "broken fixture: cannot write .nsswitch";
	options.binds.insert(options.binds.end(), own_databases_and_name_service.begin(),
			     own_databases_and_name_service.end());
	if (!served)
		return "";
	if (!write_text(root + "/.unlisted_groups", a.unlisted + a.unlisted_members) ||
	    (!a.unlisted_users.empty() && !write_text(root + "/.unlisted_users", a.unlisted_users)))
		return "broken fixture: cannot write the unlisted accounts";
	options.env.insert(options.env.end(), unlisted_groups_served.env.begin(),
			   unlisted_groups_served.env.end());
	if (a.unlisted.empty())
		return "";
	return probe_unlisted(root, a.unlisted);
}


// Alice's own private group, named after her and her primary group, but
// left out of the listing: found by its id, its entry or gshadow lets
// someone else in, another user has it as primary group, or it has a
// password.  Whatever else the databases may tell, she is not its only
// member.
const accounts carol_in_unlisted_alice_group = {.passwd = std::string(alice) + carol,
						.group = "",
						.unlisted = "alice:x:65533:carol\n"};

const accounts carol_in_gshadow_of_unlisted_alice_group = {.passwd = std::string(alice) + carol,
							   .group = "",
							   .gshadow = "alice:!::carol\n",
							   .unlisted = "alice:x:65533:\n"};

const accounts unlisted_alice_group_as_bob_primary_group = {
	.passwd = std::string(alice) + "bob:x:65532:65533::/nonexistent:/usr/sbin/nologin\n",
	.group = "",
	.unlisted = "alice:x:65533:\n"};

const accounts a_password_for_unlisted_alice_group = {.passwd = alice,
						      .group = "",
						      .gshadow = "alice:$6$salt$hash::\n",
						      .unlisted = "alice:x:65533:\n"};

// Her private group, left out of the listing, that lets nobody else in.
const accounts unlisted_alice_group_alone = {.passwd = alice,
					     .group = "",
					     .gshadow = "alice:!::\n",
					     .unlisted = "alice:x:65533:\n"};

// A directory service that lists not all it holds: bob, whose primary
// group is alice's, left out of the user listing; carol, given alice's
// group at login by a source that lists no members; dave, left out, whose
// primary group is the team's, which the files list with alice and carol.
const accounts unlisted_bob_in_alice_group = {
	.passwd = alice,
	.group = alice_group,
	.gshadow = "alice:!::\n",
	.unlisted_users = "bob:x:65531:65533::/nonexistent:/usr/sbin/nologin\n"};

const accounts carol_given_alice_group_by_a_source_that_hides_members = {
	.passwd = std::string(alice) + carol,
	.group = alice_group,
	.gshadow = "alice:!::\n",
	.unlisted_members = "alice:x:65533:carol\n"};

const accounts unlisted_dave_in_the_team = {
	.passwd = std::string(alice) + carol,
	.group = std::string(alice_group) + "team:x:65530:alice,carol\n",
	.gshadow = "alice:!::\nteam:!::alice,carol\n",
	.unlisted_users = "dave:x:65529:65530::/nonexistent:/usr/sbin/nologin\n"};

// gshadow lines that newgrp reads otherwise than one by one: after a NUL
// it goes on with the next line, and a final backslash joins the next
// line to it; either way carol is let into alice's group.
constexpr char gshadow_cut_by_a_nul[] = "alice:!::alice\0\n,carol\n";
constexpr char gshadow_joined_by_a_backslash[] = "alice:!\\\n::carol\n";
// Or the group's name itself, which no line then bears alone.
constexpr char gshadow_name_cut_by_a_nul[] = "ali\0\nce:!::carol\n";
constexpr char gshadow_name_joined_by_a_backslash[] = "ali\\\nce:!::carol\n";

template <size_t N>
accounts alice_group_with_gshadow(const char (&text)[N])
{
	return {std::string(alice) + carol, alice_group, std::string(text, N - 1)};
}

// A reason to skip where the file system takes no ACL.
std::string given_to_nobody(const std::string &root, const acl_for_nobody &acl)
{
	acl_outcome outcome = give_nobody(root + "/" + acl.path, acl.perm);
	if (outcome.refused)
		return outcome.error;
	return outcome.error.empty() ? "" : "broken fixture: " + outcome.error;
}

const tool_case way_cases[] = {
	// Attacks.
	{.name = "other_users_link_to_a_root_directory", .tool = monthpurge,
	 .fixture = other_users_directory + entries{as(NOBODY, {"evil/sub", link, 0, "{root}/outside"})},
	 .args = {"evil/sub/victim"}, .out = "evil/sub/victim\r\n1\n", .err = untrusted_link,
	 .status = exited(1), .untouched = "outside"},
	{.name = "other_users_relative_link_to_a_root_directory", .tool = monthpurge,
	 .fixture = other_users_directory + entries{as(NOBODY, {"evil/a", dir, days(2)}),
		as(NOBODY, {"evil/a/sub", link, 0, "../../outside"})},
	 .args = {"evil/a/sub/victim"}, .out = "evil/a/sub/victim\r\n1\n",
	 .err = refused("evil/a/sub/victim", "symbolic link", "evil/a/sub", "user nobody"),
	 .status = exited(1), .untouched = "outside"},
	{.name = "other_users_link_to_a_root_link", .tool = monthpurge,
	 .fixture = other_users_directory + entries{{"root-link", link, 0, "outside"},
		as(NOBODY, {"evil/sub", link, 0, "../root-link"})},
	 .args = {"evil/sub/victim"}, .out = "evil/sub/victim\r\n1\n", .err = untrusted_link,
	 .status = exited(1), .untouched = "outside"},
	// Root may own a link that another user has linked or moved into a
	// directory of theirs.
	{.name = "root_link_in_other_users_directory", .tool = monthpurge,
	 .fixture = other_users_directory + entries{{"evil/sub", link, 0, "{root}/outside"}},
	 .args = {"evil/sub/victim"}, .out = "evil/sub/victim\r\n1\n", .err = untrusted_link,
	 .status = exited(1), .untouched = "outside"},
	// The same for a link of a third user's that leads into that user's
	// own directory.
	{.name = "third_users_link_in_other_users_directory", .tool = monthpurge,
	 .fixture = other_users_directory + entries{as(THIRD_USER, {"third", dir, days(2)}),
		as(THIRD_USER, {"third/victim", file, days(40)}),
		as(THIRD_USER, {"evil/sub", link, 0, "../third"})},
	 .args = {"evil/sub/victim"}, .out = "evil/sub/victim\r\n1\n", .err = untrusted_link,
	 .status = exited(1), .untouched = "third"},
	// Who could have put a step there, whoever owns it.  Root's link
	// that a user moved into /tmp:
	{.name = "root_link_in_a_sticky_directory_that_anyone_may_write", .tool = monthpurge,
	 .fixture = {{"outside", dir, days(2)}, {"outside/victim", file, days(40)},
		     {"pub", dir, days(2), "", 01777}, {"pub/www", link, 0, "{root}/outside"}},
	 .args = {"pub/www/victim"}, .out = "pub/www/victim\r\n1\n",
	 .err = refused("pub/www/victim", "symbolic link", "pub/www", "anyone"), .status = exited(1),
	 .untouched = "outside"},
	// The first untrusted step is the one named: the link, not the
	// directories that its target leads through.
	{.name = "root_link_in_a_sticky_directory_to_an_untrusted_way", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"evil", dir, days(2)}), {"evil/cache", dir, days(2)},
		     {"evil/cache/victim", file, days(40)}, {"pub", dir, days(2), "", 01777},
		     {"pub/www", link, 0, "{root}/evil/cache"}},
	 .args = {"pub/www/victim"}, .out = "pub/www/victim\r\n1\n",
	 .err = refused("pub/www/victim", "symbolic link", "pub/www", "anyone"), .status = exited(1),
	 .untouched = "evil/cache"},
	// Her links to root's directory through one that anyone may write:
	// the link is named, as the first untrusted step in walk order, not
	// the directory in its resolution, whether or not she could walk it.
	{.name = "first_untrusted_step_in_walk_order_is_named", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"b", dir, days(2)}), {"a", dir, days(2), "", 0777},
		     {"a/c", dir, days(2)}, {"a/c/f", file, days(40)}, {"x", dir, days(2), "", 0700},
		     as(NOBODY, {"b/l1", link, 0, "../a/c"}),
		     as(NOBODY, {"b/l2", link, 0, "../x/../a/c"})},
	 .args = {"b/l1/f", "b/l2/f"}, .out = "b/l1/f\r\nb/l2/f\r\n2\n",
	 .err = refused("b/l1/f", "symbolic link", "b/l1", "user nobody") + refused("b/l2/f", "symbolic link", "b/l2", "user nobody"),
	 .status = exited(1), .untouched = "a"},
	// Root's directory that she renamed onto the listed name.
	{.name = "root_directory_in_other_users_directory", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"evil", dir, days(2)}), {"evil/cache", dir, days(2)},
		     {"evil/cache/index", file, days(40)}},
	 .args = {"evil/cache/index"}, .out = "evil/cache/index\r\n1\n",
	 .err = refused("evil/cache/index", "directory", "evil/cache", "user nobody"), .status = exited(1),
	 .untouched = "evil/cache"},
	// A member of the group renames root's link over the listed one.
	{.name = "root_link_in_a_group_writable_directory", .tool = monthpurge,
	 .fixture = {{"keep", dir, days(2)}, {"keep/db", file, days(40)},
		     in_group(NOGROUP, {"proj", dir, days(2), "", 02775}),
		     {"proj/current", link, 0, "{root}/keep"}},
	 .args = {"proj/current/db"}, .out = "proj/current/db\r\n1\n",
	 .err = refused("proj/current/db", "symbolic link", "proj/current", "group nogroup"), .status = exited(1),
	 .untouched = "keep"},
	// A group that the system does not know counts as others.
	{.name = "group_writable_directory_of_a_group_without_a_name", .tool = monthpurge,
	 .fixture = {in_group(UNNAMED_GROUP, {"proj", dir, days(2), "", 0775}),
		     {"proj/sub", dir, days(2)}, {"proj/sub/victim", file, days(40)}},
	 .args = {"proj/sub/victim"}, .out = "proj/sub/victim\r\n1\n",
	 .err = refused("proj/sub/victim", "directory", "proj/sub", "group 64321"), .status = exited(1),
	 .untouched = "proj/sub", .setup = needs_a_group_without_a_name},
	// Who could have put the step there is named as the databases name
	// them, escaped as paths are, and by number where they have no name.
	{.name = "refusal_names_writers_escaped_or_by_number", .tool = monthpurge,
	 .fixture = {in_group(THIRD_USER, as(64999, {"p", dir, days(2), "", 0775})),
		     {"p/sub", dir, days(2)}, {"p/sub/victim", file, days(40)}},
	 .args = {"p/sub/victim"}, .out = "p/sub/victim\r\n1\n",
	 .err = refused("p/sub/victim", "directory", "p/sub",
			"user 64999 or group t\\x1bm\\\\x\\t"),
	 .status = exited(1), .untouched = "p/sub",
	 .databases = accounts{alice, "t\x1bm\\x\t:x:65533:alice\n"}},
	// Root's own link, in root's directory, to such a way.
	{.name = "root_link_to_an_untrusted_way", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"evil", dir, days(2)}), {"evil/cache", dir, days(2)},
		     {"evil/cache/index", file, days(40)}, {"lnk", link, 0, "evil/cache"}},
	 .args = {"lnk/index"}, .out = "lnk/index\r\n1\n",
	 .err = refused("lnk/index", "directory", "lnk", "user nobody"), .status = exited(1),
	 .untouched = "evil/cache"},
	// Her link into a directory of hers that she cannot reach herself, a
	// backup that root keeps of her home.
	{.name = "other_users_link_into_her_own_directory_that_she_cannot_reach",
	 .tool = monthpurge,
	 .fixture = {as(NOBODY, {"evil", dir, days(2)}), {"backup", dir, days(2), "", 0700},
		     as(NOBODY, {"backup/home", dir, days(2)}),
		     as(NOBODY, {"backup/home/thesis", file, days(40)}),
		     as(NOBODY, {"evil/d", link, 0, "{root}/backup/home"})},
	 .args = {"evil/d/thesis"}, .out = "evil/d/thesis\r\n1\n",
	 .err = refused("evil/d/thesis", "symbolic link", "evil/d", "user nobody"), .status = exited(1),
	 .untouched = "backup"},
	// The same where the directory that she cannot search is barred to her
	// by its group's bits, as a member of it, or by an ACL; her link
	// through it where its group's bits let her members in.
	{.name = "other_users_link_through_a_directory_barred_to_her_group", .tool = monthpurge,
	 .fixture = vault_of_group(0701),
	 .args = {"evil/d/thesis"}, .out = "evil/d/thesis\r\n1\n",
	 .err = refused("evil/d/thesis", "symbolic link", "evil/d", "user nobody"), .status = exited(1),
	 .untouched = "vault", .databases = nobody_in_vaulters},
	{.name = "other_users_link_through_a_directory_open_to_her_group", .tool = monthpurge,
	 .fixture = vault_of_group(0710),
	 .args = {"evil/d/thesis"}, .out = "evil/d/thesis\r\ngone....\n1\n",
	 .remaining = paths{".group", ".gshadow", ".passwd", "evil/", "evil/d", "vault/",
			    "vault/home/"},
	 .databases = nobody_in_vaulters},
	{.name = "other_users_link_through_a_directory_barred_to_her_by_an_acl",
	 .tool = monthpurge,
	 .fixture = {as(NOBODY, {"evil", dir, days(2)}), {"vault", dir, days(2)},
		     as(NOBODY, {"vault/home", dir, days(2)}),
		     as(NOBODY, {"vault/home/thesis", file, days(40)}),
		     as(NOBODY, {"evil/d", link, 0, "{root}/vault/home"})},
	 .args = {"evil/d/thesis"}, .out = "evil/d/thesis\r\n1\n",
	 .err = refused("evil/d/thesis", "symbolic link", "evil/d", "user nobody"), .status = exited(1),
	 .untouched = "vault", .nobody_acl = acl_for_nobody{"vault", 0}},
	{.name = "other_users_link_through_a_directory_barred_to_others", .tool = monthpurge,
	 .fixture = vault_of_group(0710),
	 .args = {"evil/d/thesis"}, .out = "evil/d/thesis\r\n1\n",
	 .err = refused("evil/d/thesis", "symbolic link", "evil/d", "user nobody"), .status = exited(1),
	 .untouched = "vault", .databases = vaulters_alone},
	// Root's own link is followed wherever it leads.
	{.name = "root_link_through_a_directory_with_an_acl", .tool = monthpurge,
	 .fixture = {{"vault", dir, days(2)}, {"vault/sub", dir, days(2)},
		     {"vault/sub/old", file, days(40)}, {"l", link, 0, "{root}/vault/sub"}},
	 .args = {"l/old"}, .out = "l/old\r\ngone....\n1\n",
	 .remaining = paths{"l", "vault/", "vault/sub/"}, .nobody_acl = acl_for_nobody{"vault", 0}},
	// Where her link ends counts too: a directory of hers that she
	// cannot search.
	{.name = "other_users_link_to_her_directory_that_she_cannot_search", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"evil", dir, days(2)}), {"srv", dir, days(2)},
		     as(NOBODY, {"srv/home", dir, days(2), "", 0600}),
		     as(NOBODY, {"srv/home/thesis", file, days(40)}),
		     as(NOBODY, {"evil/d", link, 0, "{root}/srv/home"})},
	 .args = {"evil/d/thesis"}, .out = "evil/d/thesis\r\n1\n",
	 .err = refused("evil/d/thesis", "symbolic link", "evil/d", "user nobody"), .status = exited(1),
	 .untouched = "srv"},
	// A group that only its directory's owner is in, but that is named
	// after nobody: a database that lists its members may not list all,
	// so the way is not hers alone.  She could still have removed what is
	// in her own directory there, but not from one that she may not write.
	shared_through_her_group("group_of_the_owner_alone_named_after_no_user", 65531,
				 alice_alone_in_devs, 0555, "devs"),
	shared_through_her_group("primary_group_of_the_owner_alone_named_after_no_user", 65531,
				 devs_as_alice_primary_group, 0555, "devs"),
	{.name = "group_of_the_owner_alone_named_after_no_user_steered_by_her_alone",
	 .tool = monthpurge,
	 .fixture = {in_group(65531, as(THIRD_USER, {"a", dir, days(2), "", 02775})),
		     as(THIRD_USER, {"a/sub", dir, days(2)}),
		     as(THIRD_USER, {"a/sub/old", file, days(40)})},
	 .args = {"a/sub/old"}, .out = "a/sub/old\r\ngone....\n1\n",
	 .remaining = paths{".group", ".gshadow", ".passwd", "a/", "a/sub/"},
	 .databases = alice_alone_in_devs},
	// Her private group vouches for her directory whatever its mode.
	{.name = "private_group_vouches_for_her_directory_that_she_may_not_write",
	 .tool = monthpurge,
	 .fixture = {as(THIRD_USER, {"a", dir, days(2), "", 02775}),
		     as(THIRD_USER, {"a/sub", dir, days(2), "", 0555}),
		     as(THIRD_USER, {"a/sub/old", file, days(40)})},
	 .args = {"a/sub/old"}, .out = "a/sub/old\r\ngone....\n1\n",
	 .remaining = paths{".group", ".gshadow", ".passwd", "a/", "a/sub/"},
	 .databases = alice_and_her_group},
	// Whoever may be in a directory's group may write it: one listed in a
	// second entry of its id, in gshadow, or one whose primary group it
	// is; and anyone, when the group has a password.
	shared_through_her_group("private_group_shared_through_a_second_entry", THIRD_USER,
				 carol_in_alice_group),
	shared_through_her_group("private_group_of_another_users_primary_group", THIRD_USER,
				 bob_in_alice_group),
	shared_through_her_group("private_group_with_a_member_in_gshadow", THIRD_USER,
				 carol_in_alice_gshadow),
	shared_through_her_group("private_group_with_a_password", THIRD_USER,
				 a_password_for_alice_group),
	shared_through_her_group("private_group_with_a_password_in_the_group_database", THIRD_USER,
				 a_password_in_alice_group_entry),
	shared_through_her_group("private_group_with_a_member_in_gshadow_that_nss_does_not_read",
				 THIRD_USER, carol_in_gshadow_under_compat),
	shared_through_her_group("private_group_listing_a_name_that_no_user_bears", THIRD_USER,
				 a_stranger_named_in_alice_group),
	shared_through_her_group("private_group_with_an_administrator_in_gshadow", THIRD_USER,
				 carol_administering_alice_gshadow),
	kept_through_her_group("private_group_with_a_locked_password",
			       a_locked_password_for_alice_group),
	kept_through_her_group("private_group_listing_its_owner", alice_listed_in_her_group),
	kept_through_her_group("private_group_under_files_and_systemd",
			       alice_alone_under("passwd: files systemd\n"
						 "group:  files [SUCCESS=merge] systemd\n")),
	kept_through_her_group("private_group_under_a_table_with_a_comment_line",
			       alice_alone_under("# group: ldap\n#passwd: ldap\npasswd: files\n")),
	// The C library reads no comment after a source, nor needs a colon,
	// and takes any white space for a blank.
	shared_through_her_group("private_group_under_a_source_after_a_hash", THIRD_USER,
				 alice_alone_under("passwd: files # unlisted\n")),
	shared_through_her_group("private_group_under_a_line_without_a_colon", THIRD_USER,
				 alice_alone_under("group files unlisted\n")),
	shared_through_her_group("private_group_under_a_line_with_odd_white_space", THIRD_USER,
				 alice_alone_under("\fgroup\r:\vfiles unlisted\n")),
	kept_through_her_group("private_group_under_a_table_without_its_lines",
			       alice_alone_under("hosts: files dns\n")),
	shared_through_her_group("private_group_under_a_directory_service_of_users", THIRD_USER,
				 alice_alone_under("passwd: files ldap\ngroup: files\n")),
	shared_through_her_group("private_group_under_a_directory_service_of_groups", THIRD_USER,
				 alice_alone_under("passwd: files\ngroup: files sss\n")),
	shared_through_her_group("private_group_under_a_directory_service_at_login", THIRD_USER,
				 alice_alone_under("passwd: files\ngroup: files\n"
						   "initgroups: files winbind\n")),
	shared_through_her_group("private_group_under_a_listing_that_may_end_early", THIRD_USER,
				 alice_alone_under("passwd: files\n"
						   "group: files [NOTFOUND=return] systemd\n")),
	shared_through_her_group("private_group_under_a_negated_action", THIRD_USER,
				 alice_alone_under("passwd: files\n"
						   "group: files [ !unavail = RETURN ] systemd\n")),
	shared_through_her_group("private_group_under_compat", THIRD_USER,
				 alice_alone_under("passwd: compat\ngroup: files\n")),
	shared_through_her_group("private_group_listing_her_after_many_names", THIRD_USER,
				 nine_names_of_alice_and_carol()),
	shared_through_her_group("private_group_with_her_in_a_fifth_entry", THIRD_USER,
				 carol_in_gshadow_of_a_fifth_entry()),
	{.name = "root_group_listing_a_name_that_two_users_bear", .tool = monthpurge,
	 .fixture = {{"shared", dir, days(2), "", 0775}, {"shared/sub", dir, days(2)},
		     {"shared/sub/victim", file, days(40)}},
	 .args = {"shared/sub/victim"}, .out = "shared/sub/victim\r\n1\n",
	 .err = refused("shared/sub/victim", "directory", "shared/sub", "group root"), .status = exited(1),
	 .untouched = "shared/sub", .databases = a_second_root},
	{.name = "root_group_with_a_member", .tool = monthpurge,
	 .fixture = {{"shared", dir, days(2), "", 0775}, {"shared/sub", dir, days(2)},
		     {"shared/sub/victim", file, days(40)}},
	 .args = {"shared/sub/victim"}, .out = "shared/sub/victim\r\n1\n",
	 .err = refused("shared/sub/victim", "directory", "shared/sub", "group root"), .status = exited(1),
	 .untouched = "shared/sub", .databases = nobody_in_root_group},
	// Root's group adds nobody under any name, and a user's directory in
	// it is hers alone.
	{.name = "root_group_under_a_name_that_no_user_bears", .tool = monthpurge,
	 .fixture = {{"shared", dir, days(2), "", 0775}, {"shared/sub", dir, days(2)},
		     {"shared/sub/old", file, days(40)}},
	 .args = {"shared/sub/old"}, .out = "shared/sub/old\r\ngone....\n1\n",
	 .remaining = paths{".group", ".gshadow", ".passwd", "shared/", "shared/sub/"},
	 .databases = root_group_named_wheel},
	{.name = "other_users_directory_in_root_group", .tool = monthpurge,
	 .fixture = {in_group(0, as(NOBODY, {"home", dir, days(2), "", 0775})),
		     as(NOBODY, {"home/sub", dir, days(2)}), as(NOBODY, {"home/sub/old", file, days(40)})},
	 .args = {"home/sub/old"}, .out = "home/sub/old\r\ngone....\n1\n",
	 .remaining = paths{"home/", "home/sub/"}},
	// The owner of a sticky directory may rename anything in it.
	{.name = "root_directory_in_other_users_sticky_directory", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"sticky", dir, days(2), "", 01777}), {"sticky/sub", dir, days(2)},
		     {"sticky/sub/victim", file, days(40)}},
	 .args = {"sticky/sub/victim"}, .out = "sticky/sub/victim\r\n1\n",
	 .err = refused("sticky/sub/victim", "directory", "sticky/sub", "user nobody"), .status = exited(1),
	 .untouched = "sticky/sub"},
	// Anyone may move a directory that anyone may write: what is in a
	// sticky one is refused, since not everyone could remove it, but
	// anyone could remove root's file from one that is not sticky.
	{.name = "world_writable_directory_in_a_sticky_directory", .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 01777}, {"pub/w", dir, days(2), "", 01777},
		     {"pub/w/victim", file, days(40)}},
	 .args = {"pub/w/victim"}, .out = "pub/w/victim\r\n1\n",
	 .err = refused("pub/w/victim", "directory", "pub/w", "anyone"), .status = exited(1)},
	{.name = "world_writable_directory_that_anyone_may_empty", .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 01777}, {"pub/w", dir, days(2), "", 0777},
		     {"pub/w/old", file, days(40)}},
	 .args = {"pub/w/old"}, .out = "pub/w/old\r\ngone....\n1\n",
	 .remaining = paths{"pub/", "pub/w/"}},
	// A cluster's scratch area: projects' directories in a directory that
	// anyone may write, but that is sticky.  Only its owner, a project
	// directory's owner and those who may write the project directory
	// could have put it there under its name.
	{.name = "project_directory_in_a_scratch_area", .tool = monthpurge,
	 .fixture = {{"scratch", dir, days(2), "", 01777},
		     in_group(TEAM, {"scratch/proj", dir, days(2), "", 02770}),
		     in_group(TEAM, as(CAROL, {"scratch/proj/old", file, days(40)}))},
	 .args = {"scratch/proj/old"}, .out = "scratch/proj/old\r\ngone....\n1\n",
	 .remaining = team_databases + paths{"scratch/", "scratch/proj/"},
	 .databases = team_accounts},
	{.name = "members_project_directory_in_a_scratch_area", .tool = monthpurge,
	 .fixture = {{"scratch", dir, days(2), "", 01777},
		     in_group(TEAM, as(BOB, {"scratch/proj", dir, days(2), "", 02775})),
		     in_group(TEAM, as(CAROL, {"scratch/proj/carol", dir, days(2), "", 02770})),
		     as(CAROL, {"scratch/proj/carol/old", file, days(40)})},
	 .args = {"scratch/proj/carol/old"}, .out = "scratch/proj/carol/old\r\ngone....\n1\n",
	 .remaining = team_databases + paths{"scratch/", "scratch/proj/", "scratch/proj/carol/"},
	 .databases = team_accounts},
	// What a member could not remove herself stays: root's directory in
	// the project's, or a member's below a project directory that anyone
	// may write.
	{.name = "root_directory_in_a_project_directory_in_a_scratch_area", .tool = monthpurge,
	 .fixture = {{"scratch", dir, days(2), "", 01777},
		     in_group(TEAM, {"scratch/proj", dir, days(2), "", 02770}),
		     {"scratch/proj/keep", dir, days(2)}, {"scratch/proj/keep/f", file, days(40)}},
	 .args = {"scratch/proj/keep/f"}, .out = "scratch/proj/keep/f\r\n1\n",
	 .err = refused("scratch/proj/keep/f", "directory", "scratch/proj", "group team"), .status = exited(1),
	 .untouched = "scratch/proj/keep", .databases = team_accounts},
	{.name = "project_directory_that_anyone_may_write_in_a_scratch_area", .tool = monthpurge,
	 .fixture = {{"scratch", dir, days(2), "", 01777},
		     in_group(TEAM, as(BOB, {"scratch/proj", dir, days(2), "", 02777})),
		     in_group(TEAM, as(CAROL, {"scratch/proj/carol", dir, days(2), "", 02770})),
		     as(CAROL, {"scratch/proj/carol/old", file, days(40)})},
	 .args = {"scratch/proj/carol/old"}, .out = "scratch/proj/carol/old\r\n1\n",
	 .err = refused("scratch/proj/carol/old", "directory", "scratch/proj", "anyone"), .status = exited(1),
	 .untouched = "scratch/proj/carol", .databases = team_accounts},
	// A way that goes into a directory and straight back by '..' is where
	// it was, whoever could have put that directory there; not where it
	// followed a link inside.
	{.name = "dot_dot_straight_back_out_of_a_directory_others_could_place",
	 .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 01777},
		     in_group(TEAM, as(NOBODY, {"pub/d", dir, days(2), "", 02775})),
		     as(CAROL, {"pub/f", file, days(40)})},
	 .args = {"pub/d/../f"}, .out = "pub/d/../f\r\ngone....\n1\n",
	 .remaining = team_databases + paths{"pub/", "pub/d/"}, .databases = team_accounts},
	{.name = "dot_dot_back_after_a_link_inside_a_directory_others_could_place",
	 .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 01777},
		     in_group(TEAM, as(NOBODY, {"pub/d", dir, days(2), "", 02775})),
		     as(NOBODY, {"pub/d/l", link, 0, "."}), as(CAROL, {"pub/f", file, days(40)})},
	 .args = {"pub/d/l/../f"}, .out = "pub/d/l/../f\r\n1\n",
	 .err = refused("pub/d/l/../f", "directory", "pub/d", "user nobody or group team"), .status = exited(1), .untouched = "pub",
	 .databases = team_accounts},
	// What a '..' back undid for one path stays for the next path that
	// goes on from the directory, through the level they share.
	{.name = "dot_dot_back_on_one_path_leaves_the_next_untrusted", .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 0777}, as(THIRD_USER, {"pub/mine", dir, days(2)}),
		     as(THIRD_USER, {"pub/mine/f", file, days(40)})},
	 .args = {"pub/mine/../x", "pub/mine/f"}, .out = "pub/mine/f\r\n1\n",
	 .err = refused("pub/mine/f", "directory", "pub/mine", "anyone"), .status = exited(1)},
	{.name = "a_directory_entered_again_is_searched_from_its_first_entry", .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 0777}, {"pub/mine", dir, days(2), "", 0770},
		     {"pub/mine/a", dir, days(2)}, {"pub/mine/a/b", dir, days(2), "", 0777},
		     {"pub/mine/a/b/f", file, days(40)}, {"pub/mine/a/b/f2", file, days(40)}},
	 .args = {"pub/mine/../mine/a/b/f", "pub/mine/a/b/f2"},
	 .out = "pub/mine/../mine/a/b/f\r\npub/mine/a/b/f2\r\n2\n",
	 .err = refused("pub/mine/../mine/a/b/f", "directory", "pub/mine", "anyone") +
		refused("pub/mine/a/b/f2", "directory", "pub/mine", "anyone"),
	 .status = exited(1)},
	// Her link to her own directory is trusted, but a '..' out of where it
	// led goes where her text chose: below it, she steers.
	{.name = "dot_dot_out_of_where_her_own_link_led", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"d1", dir, days(2)}), {"home", dir, days(2)},
		     as(NOBODY, {"home/n", dir, days(2)}), {"home/victim", file, days(40)},
		     as(NOBODY, {"d1/l", link, 0, "../home/n"})},
	 .args = {"d1/l/../victim"}, .out = "d1/l/../victim\r\n1\n",
	 .err = refused("d1/l/../victim", "'..'", "d1/l/..", "user nobody"), .status = exited(1), .untouched = "home"},
	{.name = "dot_dot_out_of_where_her_own_link_led_to_her_own", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"d1", dir, days(2)}), as(NOBODY, {"d1/n", dir, days(2)}),
		     as(NOBODY, {"d1/old", file, days(40)}), as(NOBODY, {"d1/l", link, 0, "n"})},
	 .args = {"d1/l/../old"}, .out = "d1/l/../old\r\ngone....\n1\n",
	 .remaining = paths{"d1/", "d1/l", "d1/n/"}},
	// A member whom a named entry of the tree's ACL bars from it could
	// never have written it: she steers nothing there.
	{.name = "member_barred_from_a_team_tree_by_an_acl", .tool = monthpurge,
	 .fixture = {in_group(TEAM, {"team", dir, days(2), "", 02775}),
		     in_group(TEAM, as(CAROL, {"team/carol", dir, days(2), "", 02770})),
		     as(CAROL, {"team/carol/old", file, days(40)})},
	 .args = {"team/carol/old"}, .out = "team/carol/old\r\ngone....\n1\n",
	 .remaining = team_databases + paths{"team/", "team/carol/"},
	 .databases = team_and_nobody, .nobody_acl = acl_for_nobody{"team", 0}},
	// An ACL lets her write root's directory, whose mode still reads
	// rwxrwxr-x root:root.
	{.name = "root_directory_in_a_directory_with_an_acl", .tool = monthpurge,
	 .fixture = {{"shared", dir, days(2), "", 0775}, {"shared/sub", dir, days(2)},
		     {"shared/sub/victim", file, days(40)}},
	 .args = {"shared/sub/victim"}, .out = "shared/sub/victim\r\n1\n",
	 .err = refused("shared/sub/victim", "directory", "shared/sub", "user nobody"), .status = exited(1),
	 .untouched = "shared/sub", .nobody_acl = acl_for_nobody{"shared", 7}},
	// The same, after a directory whose lookup found no ACL.
	{.name = "root_directory_in_a_directory_with_an_acl_below_one_without",
	 .tool = monthpurge,
	 .fixture = {{"plain", dir, days(2), "", 0775}, {"plain/shared", dir, days(2), "", 0775},
		     {"plain/shared/sub", dir, days(2)}, {"plain/shared/sub/victim", file, days(40)}},
	 .args = {"plain/shared/sub/victim"}, .out = "plain/shared/sub/victim\r\n1\n",
	 .err = refused("plain/shared/sub/victim", "directory", "plain/shared/sub", "user nobody"), .status = exited(1),
	 .untouched = "plain/shared/sub", .nobody_acl = acl_for_nobody{"plain/shared", 7}},
	// Root's bind mount, that she moved from a mount namespace of her
	// own onto a listed name in a sticky directory.
	{.name = "mount_moved_onto_a_listed_name", .tool = monthpurge,
	 .fixture = {{"secret", dir, days(2), "", 0700}, {"secret/victim", file, days(40)},
		     {"pub", dir, days(2), "", 01777}, as(NOBODY, {"pub/m", dir, days(2)})},
	 .args = {"pub/listed/victim"}, .out = "pub/listed/victim\r\n1\n",
	 .err = refused("pub/listed/victim", "directory", "pub/listed", "anyone"), .status = exited(1),
	 .remaining = paths{"pub/", "pub/listed/", "pub/listed/victim", "secret/",
			    "secret/victim"},
	 .setup = move_bind_mount_onto_listed, .teardown = detach_moved},
	// A file system that reports root as the owner of everything.
	{.name = "link_on_a_lying_file_system", .tool = monthpurge,
	 .fixture = {{"outside", dir, days(2)}, {"outside/victim", file, days(40)},
		     {"mnt", dir, days(2)}},
	 .args = {"mnt/out/victim", "mnt/d/up/outside/victim"},
	 .out = "mnt/out/victim\r\nmnt/d/up/outside/victim\r\n2\n",
	 .err = refused("mnt/out/victim", "symbolic link", "mnt/out", "") +
		refused("mnt/d/up/outside/victim", "symbolic link", "mnt/d/up", ""),
	 .status = exited(1), .untouched = "outside", .setup = mount_lying_fs_at_mnt,
	 .teardown = unmount_lying},
	// The file system of each directory is its own, whatever a path
	// before found in its place.
	{.name = "link_on_a_lying_file_system_after_a_link_elsewhere", .tool = monthpurge,
	 .fixture = {{"outside", dir, days(2)}, {"outside/victim", file, days(40)},
		     {"mnt", dir, days(2)}, {"a", dir, days(2)}, {"a/l", link, 0, "."}},
	 .args = {"a/l/none", "mnt/out/victim"}, .out = "mnt/out/victim\r\n1\n",
	 .err = refused("mnt/out/victim", "symbolic link", "mnt/out", ""), .status = exited(1),
	 .untouched = "outside", .setup = mount_lying_fs_at_mnt, .teardown = unmount_lying},
	{.name = "dot_dot_out_of_a_lying_file_system", .tool = monthpurge,
	 .fixture = {{"outside", dir, days(2)}, {"outside/victim", file, days(40)},
		     {"mnt", dir, days(2)}},
	 .args = {"mnt/d/../../outside/victim"}, .out = "mnt/d/../../outside/victim\r\n1\n",
	 .err = refused("mnt/d/../../outside/victim", "'..'", "mnt/d/..", ""), .status = exited(1),
	 .untouched = "outside", .setup = mount_lying_fs_at_mnt, .teardown = unmount_lying},
	// An empty target leaves the walk where it was, as the kernel leaves
	// it: the directory d beside the link.
	{.name = "scan_through_a_link_with_an_empty_target", .tool = monthscan,
	 .fixture = {{"outside", dir, days(2)}, {"mnt", dir, days(2)}},
	 .args = {"mnt/empty/d"}, .out = "mnt/empty/d\r\n1\n", .setup = mount_lying_fs_at_mnt,
	 .teardown = unmount_lying},
	{.name = "purge_through_a_link_with_an_empty_target", .tool = monthpurge,
	 .fixture = {{"outside", dir, days(2)}, {"mnt", dir, days(2)}},
	 .args = {"mnt/empty/d"}, .out = "mnt/empty/d\r\n1\n",
	 .err = refused("mnt/empty/d", "symbolic link", "mnt/empty", ""), .status = exited(1),
	 .setup = mount_lying_fs_at_mnt, .teardown = unmount_lying},
	{.name = "purge_through_a_link_with_an_empty_target_after_an_absolute_one",
	 .tool = monthpurge, .fixture = {{"outside", dir, days(2)}, {"mnt", dir, days(2)}},
	 .args = {"mnt/out/none", "mnt/empty/d"}, .out = "mnt/empty/d\r\n1\n",
	 .err = refused("mnt/empty/d", "symbolic link", "mnt/empty", ""), .status = exited(1),
	 .setup = mount_lying_fs_at_mnt, .teardown = unmount_lying},
	// A link whose target cannot be read fails the way with the error of
	// the reading: here for want of memory, which is reported.
	{.name = "purge_reports_a_link_that_cannot_be_read", .tool = monthpurge,
	 .fixture = {{"outside", dir, days(2)}, {"mnt", dir, days(2)}}, .args = {"mnt/broken/x"},
	 .out = "0\n",
	 .err = "monthpurge: cannot examine 'mnt/broken/x': Cannot allocate memory\n",
	 .status = exited(1), .setup = mount_lying_fs_at_mnt, .teardown = unmount_lying},
	// Her directory, or root's that she may write, moved into a sticky
	// directory just before the walk takes '..' out of it.
	{.name = "root_directory_moved_before_dot_dot", .tool = monthpurge,
	 .fixture = pub_and_evil + entries{{"evil/d", dir, days(2), "", 0777}},
	 .args = {"evil/d/../x"}, .out = "evil/d/../x\r\n1\n",
	 .err = refused("evil/d/../x", "directory", "evil/d", "user nobody"), .status = exited(1),
	 .remaining = paths{"evil/", "pub/", "pub/d/", "pub/x"},
	 .options = moving_evil_d_into_pub, .setup = needs_the_shim},
	{.name = "own_directory_moved_before_dot_dot", .tool = monthpurge,
	 .fixture = pub_and_evil + entries{as(NOBODY, {"evil/d", dir, days(2)})},
	 .args = {"evil/d/../x"}, .out = "evil/d/../x\r\n1\n",
	 .err = refused("evil/d/../x", "'..'", "evil/d/..", "anyone"), .status = exited(1),
	 .remaining = paths{"evil/", "pub/", "pub/d/", "pub/x"},
	 .options = moving_evil_d_into_pub, .setup = needs_the_shim},
	// '..' above the start, out of root's world-writable directory in
	// hers, which she moves into a sticky one.
	{.name = "run_directory_moved_before_dot_dot", .tool = monthpurge,
	 .fixture = pub_and_evil + entries{{"evil/c", dir, days(2), "", 0777},
		as(NOBODY, {"evil/x", file, days(40)})},
	 .args = {"../x"}, .out = "../x\r\n1\n", .err = refused("../x", "'..'", "..", "anyone"),
	 .status = exited(1), .remaining = paths{"evil/", "evil/x", "pub/", "pub/c/", "pub/x"},
	 .cwd = "evil/c",
	 .options = {.env = {"SHIM_MOVE_FROM={root}/evil/c", "SHIM_MOVE_TO={root}/pub/c"},
		     .preload = DOT_DOT_SHIM},
	 .setup = needs_the_shim},
	// '..' above the start, out of her directory in a sticky one: she
	// could have moved it there.
	{.name = "dot_dot_from_a_users_run_directory_in_a_sticky_one", .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 01777}, as(NOBODY, {"pub/d", dir, days(2)}),
		     as(THIRD_USER, {"pub/x", file, days(40)})},
	 .args = {"../x"}, .out = "../x\r\n1\n", .err = refused("../x", "'..'", "..", "anyone"),
	 .status = exited(1), .cwd = "pub/d"},
	// ... or out of a mount root of root's: a mount can be moved.
	{.name = "dot_dot_out_of_a_mount_root", .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 01777}, {"pub/m", dir, days(2)},
		     as(THIRD_USER, {"pub/x", file, days(40)})},
	 .args = {"../x"}, .out = "../x\r\n1\n", .err = refused("../x", "'..'", "..", "anyone"),
	 .status = exited(1), .cwd = "pub/m", .setup = mount_tmpfs_on_pub_m,
	 .teardown = detach_mounted},
	// The kernel's own jump: judged where it leads, never trusted.
	{.name = "link_of_procfs_on_the_way", .tool = monthpurge, .fixture = {{"old", file, days(40)}},
	 .args = {"/proc/self/cwd/old"}, .out = "/proc/self/cwd/old\r\n1\n",
	 .err = refused("/proc/self/cwd/old", "symbolic link", "/proc/self", ""), .status = exited(1)},
	// The first untrusted step is the one named: the directory, not the
	// jumps of procfs after it.
	{.name = "untrusted_directory_before_a_link_of_procfs", .tool = monthpurge,
	 .fixture = {{"old", file, days(40)}, as(NOBODY, {"evil", dir, days(2)}),
		     {"evil/cache", dir, days(2)}, {"evil/cache/p", link, 0, "/proc/self/cwd"}},
	 .args = {"evil/cache/p/old"}, .out = "evil/cache/p/old\r\n1\n",
	 .err = refused("evil/cache/p/old", "directory", "evil/cache", "user nobody"), .status = exited(1)},
	// A way that a step sent elsewhere is distrusted for every entry
	// below it, not only for the first.
	{.name = "every_entry_below_an_untrusted_way", .tool = monthpurge,
	 .fixture = other_users_directory + entries{{"outside/victim2", file, days(40)},
		as(NOBODY, {"evil/sub", link, 0, "{root}/outside"})},
	 .args = {"evil/sub/victim", "evil/sub/victim2"},
	 .out = "evil/sub/victim\r\nevil/sub/victim2\r\n2\n",
	 .err = refused("evil/sub/victim", "symbolic link", "evil/sub", "user nobody") +
		refused("evil/sub/victim2", "symbolic link", "evil/sub", "user nobody"),
	 .status = exited(1), .untouched = "outside"},
	{.name = "scan_names_what_an_untrusted_way_leads_to", .tool = monthscan,
	 .fixture = other_users_directory + entries{as(NOBODY, {"evil/sub", link, 0, "{root}/outside"})},
	 .args = {"evil/sub/victim"}, .out = "evil/sub/victim\r\n1\n"},
	// Her private group, left out of the listing and found only by its id.
	shared_through_her_group("unlisted_private_group_listing_another_user",
					 THIRD_USER, carol_in_unlisted_alice_group),
	shared_through_her_group("unlisted_private_group_with_a_member_in_gshadow",
					 THIRD_USER, carol_in_gshadow_of_unlisted_alice_group),
	shared_through_her_group("unlisted_private_group_of_another_users_primary_group",
					 THIRD_USER, unlisted_alice_group_as_bob_primary_group),
	shared_through_her_group("unlisted_private_group_with_a_password", THIRD_USER,
					 a_password_for_unlisted_alice_group),
	shared_through_her_group("unlisted_private_group_alone", THIRD_USER,
				 unlisted_alice_group_alone),
	// Where a source may leave users or members out, no group but root's
	// is known to be anyone's alone, whatever the files say of it.
	shared_through_her_group("private_group_of_a_user_the_listing_leaves_out", THIRD_USER,
				 unlisted_bob_in_alice_group),
	shared_through_her_group("private_group_given_by_a_source_that_hides_members", THIRD_USER,
				 carol_given_alice_group_by_a_source_that_hides_members),
	{.name = "team_tree_with_a_member_the_listing_leaves_out", .tool = monthpurge,
	 .fixture = {in_group(65530, {"t", dir, days(2), "", 02775}),
		     in_group(65530, as(65532, {"t/carol", dir, days(2), "", 02770})),
		     as(65532, {"t/carol/old", file, days(40)})},
	 .args = {"t/carol/old"}, .out = "t/carol/old\r\n1\n",
	 .err = refused("t/carol/old", "directory", "t/carol", "group team"), .status = exited(1),
	 .untouched = "t", .databases = unlisted_dave_in_the_team},
	// gshadow as newgrp reads it.
	shared_through_her_group("private_group_with_gshadow_cut_by_a_nul", THIRD_USER,
				 alice_group_with_gshadow(gshadow_cut_by_a_nul)),
	shared_through_her_group("private_group_with_gshadow_joined_by_a_backslash", THIRD_USER,
				 alice_group_with_gshadow(gshadow_joined_by_a_backslash)),
	shared_through_her_group("private_group_named_across_gshadow_lines_cut_by_a_nul",
				 THIRD_USER, alice_group_with_gshadow(gshadow_name_cut_by_a_nul)),
	shared_through_her_group("private_group_named_across_gshadow_lines_by_a_backslash",
				 THIRD_USER, alice_group_with_gshadow(gshadow_name_joined_by_a_backslash)),
	// systemd's user database gives the memberships of its drop-in records
	// at login, and lists them only where it lists the group too.
	{.name = "private_group_with_a_membership_of_systemds_user_database", .tool = monthpurge,
	 .fixture = {in_group(THIRD_USER, as(THIRD_USER, {"a", dir, days(2), "", 02775})),
		     as(THIRD_USER, {"a/sub", dir, days(2)}),
		     as(THIRD_USER, {"a/sub/victim", file, days(40)}), {".run", dir, days(2)},
		     {".run/userdb", dir, days(2)},
		     {".run/userdb/carol:alice.membership", file, days(2)}},
	 .args = {"a/sub/victim"}, .out = "a/sub/victim\r\n1\n",
	 .err = refused("a/sub/victim", "directory", "a/sub", "user alice or group alice"), .status = exited(1), .untouched = "a/sub",
	 .options = {.binds = {{"{root}/.run", "/run"}}},
	 .databases = alice_alone_under("passwd: files systemd\ngroup: files systemd\n")},

	// Ways that someone else could have steered, to an entry that each of
	// them could have removed herself: removed all the same.  Carol's
	// directory in the team's setgid tree, which any member could have
	// renamed there:
	{.name = "member_directory_in_a_team_tree", .tool = monthpurge,
	 .fixture = {in_group(TEAM, {"team", dir, days(2), "", 02775}),
		     in_group(TEAM, as(CAROL, {"team/carol", dir, days(2), "", 02775})),
		     as(CAROL, {"team/carol/f", file, days(40)})},
	 .args = {"team/carol/f"}, .out = "team/carol/f\r\ngone....\n1\n",
	 .remaining = team_databases + paths{"team/", "team/carol/"},
	 .databases = team_accounts},
	// Root's directory handed to app through her private group.
	{.name = "directory_handed_to_a_users_private_group", .tool = monthpurge,
	 .fixture = {in_group(APP, {"app", dir, days(2), "", 02775}),
		     as(APP, {"app/cache", dir, days(2)}), as(APP, {"app/cache/f", file, days(40)})},
	 .args = {"app/cache/f"}, .out = "app/cache/f\r\ngone....\n1\n",
	 .remaining = team_databases + paths{"app/", "app/cache/"},
	 .databases = team_accounts},
	// Her own link, in a home that an ACL lets a web server search: she
	// searches it by her owner bits.
	{.name = "own_link_in_a_home_with_an_acl", .tool = monthpurge,
	 .fixture = {{"home", dir, days(2)}, as(THIRD_USER, {"home/alice", dir, days(2), "", 0750}),
		     as(THIRD_USER, {"home/alice/cache.d", dir, days(2)}),
		     as(THIRD_USER, {"home/alice/cache.d/f", file, days(40)}),
		     as(THIRD_USER, {"home/alice/cache", link, 0, "{root}/home/alice/cache.d"})},
	 .args = {"home/alice/cache/f"}, .out = "home/alice/cache/f\r\ngone....\n1\n",
	 .remaining = paths{"home/", "home/alice/", "home/alice/cache", "home/alice/cache.d/"},
	 .nobody_acl = acl_for_nobody{"home/alice", 1}},
	// ... and still refused where one of them could not have: bob's link
	// in the team's tree to dave's directory, which no member may write;
	{.name = "member_link_in_a_team_tree_to_another_users_directory", .tool = monthpurge,
	 .fixture = {in_group(TEAM, {"team", dir, days(2), "", 02775}), {"home", dir, days(2)},
		     as(DAVE, {"home/dave", dir, days(2)}), as(DAVE, {"home/dave/keep", dir, days(2)}),
		     as(DAVE, {"home/dave/keep/f", file, days(40)}),
		     as(BOB, {"team/bob", link, 0, "{root}/home/dave/keep"})},
	 .args = {"team/bob/f"}, .out = "team/bob/f\r\n1\n",
	 .err = refused("team/bob/f", "symbolic link", "team/bob", "group team"), .status = exited(1),
	 .untouched = "home", .databases = team_accounts},
	// carol's private directory, which bob could have put in place of
	// another but cannot search;
	{.name = "private_directory_in_a_member_directory", .tool = monthpurge,
	 .fixture = {in_group(TEAM, {"team", dir, days(2), "", 02775}),
		     in_group(TEAM, as(CAROL, {"team/carol", dir, days(2), "", 02775})),
		     as(CAROL, {"team/carol/priv", dir, days(2), "", 0700}),
		     as(CAROL, {"team/carol/priv/f", file, days(40)})},
	 .args = {"team/carol/priv/f"}, .out = "team/carol/priv/f\r\n1\n",
	 .err = refused("team/carol/priv/f", "directory", "team/carol", "group team"), .status = exited(1),
	 .untouched = "team/carol/priv", .databases = team_accounts},
	// alice's directory that bob renamed onto his: as a member of its
	// group he is barred by the group's bits, whatever the others' say;
	{.name = "directory_barred_to_the_group_in_a_team_tree", .tool = monthpurge,
	 .fixture = {in_group(TEAM, {"team", dir, days(2), "", 02775}),
		     in_group(TEAM, as(THIRD_USER, {"team/bdir", dir, days(2), "", 0705})),
		     as(THIRD_USER, {"team/bdir/sub", dir, days(2), "", 0777}),
		     as(THIRD_USER, {"team/bdir/sub/f", file, days(40)})},
	 .args = {"team/bdir/sub/f"}, .out = "team/bdir/sub/f\r\n1\n",
	 .err = refused("team/bdir/sub/f", "directory", "team/bdir", "group team"), .status = exited(1),
	 .untouched = "team/bdir", .databases = team_accounts},
	// and in a directory that anyone may write, a directory that anyone
	// may write but one user, by an ACL, or but a group, by its bits:
	// whoever is in no group could remove the entry, they could not.
	{.name = "directory_barred_to_one_user_in_a_directory_anyone_may_write",
	 .tool = monthpurge,
	 .fixture = {{"drop", dir, days(2), "", 0777},
		     as(THIRD_USER, {"drop/b", dir, days(2), "", 0777}),
		     as(THIRD_USER, {"drop/b/f", file, days(40)})},
	 .args = {"drop/b/f"}, .out = "drop/b/f\r\n1\n",
	 .err = refused("drop/b/f", "directory", "drop/b", "anyone"), .status = exited(1), .untouched = "drop/b",
	 .nobody_acl = acl_for_nobody{"drop/b", 0}},
	{.name = "directory_barred_to_a_group_in_a_directory_anyone_may_write",
	 .tool = monthpurge,
	 .fixture = {{"drop", dir, days(2), "", 0777},
		     in_group(NOGROUP, as(THIRD_USER, {"drop/b", dir, days(2), "", 0707})),
		     as(THIRD_USER, {"drop/b/f", file, days(40)})},
	 .args = {"drop/b/f"}, .out = "drop/b/f\r\n1\n",
	 .err = refused("drop/b/f", "directory", "drop/b", "anyone"), .status = exited(1), .untouched = "drop/b"},

	// Ways that are trusted.
	{.name = "other_users_link_into_their_own_directory", .tool = monthpurge,
	 .fixture = other_users_directory + entries{as(NOBODY, {"evil/own", dir, days(2)}),
		as(NOBODY, {"evil/own/victim", file, days(40)}),
		as(NOBODY, {"evil/sub", link, 0, "own"})},
	 .args = {"evil/sub/victim"}, .out = "evil/sub/victim\r\ngone....\n1\n",
	 .remaining = paths{"evil/", "evil/own/", "evil/sub", "outside/", "outside/victim"}},
	// A link judged where it lands leaves nothing to the next link.
	{.name = "links_judged_where_they_land_and_at_once", .tool = monthpurge,
	 .fixture = other_users_directory + entries{as(NOBODY, {"evil/own", dir, days(2)}),
		as(NOBODY, {"evil/own/victim", file, days(40)}),
		as(NOBODY, {"evil/sub", link, 0, "own"}), {"usr", dir, days(2)},
		{"usr/bin", dir, days(2)}, {"usr/bin/old", file, days(40)},
		{"bin", link, 0, "usr/bin"}},
	 .args = {"evil/sub/victim", "bin/old"},
	 .out = "evil/sub/victim\r\ngone....\nbin/old\r\ngone....\n2\n",
	 .remaining = paths{"bin", "evil/", "evil/own/", "evil/sub", "outside/", "outside/victim",
			    "usr/", "usr/bin/"}},
	{.name = "root_link_in_root_directory", .tool = monthpurge,
	 .fixture = {{"usr", dir, days(2)}, {"usr/bin", dir, days(2)},
		     {"usr/bin/old", file, days(40)}, {"bin", link, 0, "usr/bin"}},
	 .args = {"bin/old"}, .out = "bin/old\r\ngone....\n1\n",
	 .remaining = paths{"bin", "usr/", "usr/bin/"}},
	// An absolute target starts at /, above which '..' stays.
	{.name = "root_link_whose_target_climbs_above_the_root", .tool = monthpurge,
	 .fixture = {{"d", dir, days(2)}, {"d/old", file, days(40)}, {"up", link, 0, "/..{root}/d"}},
	 .args = {"up/old"}, .out = "up/old\r\ngone....\n1\n", .remaining = paths{"d/", "up"}},
	{.name = "own_users_link_in_own_directory", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"mine", dir, days(2)}), {"shared", dir, days(2), "", 0777},
		     as(NOBODY, {"shared/old", file, days(40)}),
		     as(NOBODY, {"mine/to-shared", link, 0, "{root}/shared"})},
	 .args = {"mine/to-shared/old"}, .out = "mine/to-shared/old\r\ngone....\n1\n",
	 .remaining = paths{"mine/", "mine/to-shared", "shared/"},
	 .options = {.unprivileged = true}},
	{.name = "absolute_paths", .tool = monthpurge,
	 .fixture = {{"d", dir, days(2)}, {"d/old", file, days(40)}},
	 .args = {"{root}/d/old"}, .out = "{root}/d/old\r\ngone....\n1\n", .remaining = paths{"d/"}},
	{.name = "dot_and_doubled_slash_and_benign_dot_dot", .tool = monthpurge,
	 .fixture = {{"a", dir, days(2)}, {"a/b", dir, days(2)}, {"a/b/x1", file, days(40)},
		     {"a/b/x2", file, days(40)}, {"a/b/x3", file, days(40)}},
	 .args = {"./a/./b/x1", "a//b/x2", "a/b/../b/x3"},
	 .out = "./a/./b/x1\r\ngone....\na//b/x2\r\ngone....\na/b/../b/x3\r\ngone....\n3\n",
	 .remaining = paths{"a/", "a/b/"}},
	{.name = "names_that_begin_with_dots", .tool = monthpurge,
	 .fixture = {{"..d", dir, days(2)}, {"..d/old", file, days(40)}, {".d", dir, days(2)},
		     {".d/old", file, days(40)}},
	 .args = {"..d/old", ".d/old"}, .out = "..d/old\r\ngone....\n.d/old\r\ngone....\n2\n",
	 .remaining = paths{"..d/", ".d/"}},
	// '.' is no step, not even where a step would be refused.
	{.name = "dot_in_a_sticky_directory", .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 01777}, as(THIRD_USER, {"pub/x", file, days(40)})},
	 .args = {"pub/./x"}, .out = "pub/./x\r\ngone....\n1\n", .remaining = paths{"pub/"}},
	// '..' that lands where the walk came from, out of another user's
	// directory in a sticky one.
	{.name = "dot_dot_landing_where_the_walk_came_from", .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 01777}, as(NOBODY, {"pub/d", dir, days(2)}),
		     as(THIRD_USER, {"pub/x", file, days(40)})},
	 .args = {"pub/d/../x"}, .out = "pub/d/../x\r\ngone....\n1\n",
	 .remaining = paths{"pub/", "pub/d/"}},
	// The owner of a sticky directory may rename in it, and her own
	// directory there is hers to have put.
	{.name = "users_directory_in_her_own_sticky_directory", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"sticky", dir, days(2), "", 01777}),
		     as(NOBODY, {"sticky/mine", dir, days(2)}),
		     as(NOBODY, {"sticky/mine/old", file, days(40)})},
	 .args = {"sticky/mine/old"}, .out = "sticky/mine/old\r\ngone....\n1\n",
	 .remaining = paths{"sticky/", "sticky/mine/"}},
	// Nobody but root may move her home: her link out of it by '..'.
	{.name = "own_link_by_dot_dot_into_own_directory", .tool = monthpurge,
	 .fixture = homes + entries{as(NOBODY, {"home/u2/data", link, 0, "../../srv/data/u2"})},
	 .args = {"home/u2/data/old"}, .out = "home/u2/data/old\r\ngone....\n1\n",
	 .remaining = homes_left + paths{"home/u2/data"}},
	{.name = "root_link_in_users_directory_into_that_users_directory", .tool = monthpurge,
	 .fixture = homes + entries{{"home/u2/www", link, 0, "{root}/srv/data/u2"}},
	 .args = {"home/u2/www/old"}, .out = "home/u2/www/old\r\ngone....\n1\n",
	 .remaining = homes_left + paths{"home/u2/www"}},
	{.name = "dot_dot_between_home_directories", .tool = monthpurge,
	 .fixture = homes + entries{as(NOBODY, {"home/u2/x", dir, days(2)}),
		as(NOBODY, {"home/u2/x/o", file, days(40)})},
	 .args = {"home/u3/../u2/x/o"}, .out = "home/u3/../u2/x/o\r\ngone....\n1\n",
	 .remaining = homes_left + paths{"home/u2/x/", "srv/data/u2/old"}},
	// Nor does her private group's.
	{.name = "group_writable_directories_of_a_private_group", .tool = monthpurge,
	 .fixture = {as(THIRD_USER, {"upg", dir, days(2), "", 0775}),
		     as(THIRD_USER, {"upg/sub", dir, days(2), "", 0775}),
		     as(THIRD_USER, {"upg/sub/old", file, days(40)})},
	 .args = {"upg/sub/old"}, .out = "upg/sub/old\r\ngone....\n1\n",
	 .remaining = paths{".group", ".gshadow", ".passwd", "upg/", "upg/sub/"},
	 .databases = alice_and_her_group},
	{.name = "group_writable_directory_of_her_private_group", .tool = monthpurge,
	 .fixture = {as(THIRD_USER, {"a", dir, days(2), "", 02775}),
		     as(THIRD_USER, {"a/sub", dir, days(2)}),
		     as(THIRD_USER, {"a/sub/old", file, days(40)})},
	 .args = {"a/sub/old"}, .out = "a/sub/old\r\ngone....\n1\n",
	 .remaining = paths{".group", ".gshadow", ".passwd", "a/", "a/sub/"},
	 .databases = alice_and_her_group},
	{.name = "group_writable_directories_of_a_private_group_with_few_handles",
	 .tool = monthpurge,
	 .fixture = {as(THIRD_USER, {"upg", dir, days(2), "", 0775}),
		     as(THIRD_USER, {"upg/sub", dir, days(2), "", 0775}),
		     as(THIRD_USER, {"upg/sub/old", file, days(40)})},
	 .args = {"upg/sub/old"}, .out = "upg/sub/old\r\ngone....\n1\n",
	 .remaining = paths{".group", ".gshadow", ".passwd", "upg/", "upg/sub/"},
	 .options = {.open_files_limit = 5}, .databases = alice_and_her_group},
	// Without /proc, the ACL is asked of the directory itself.
	{.name = "group_writable_directory_of_root_group_without_proc", .tool = monthpurge,
	 .fixture = {{"shared", dir, days(2), "", 0775}, {"shared/sub", dir, days(2)},
		     {"shared/sub/old", file, days(40)}},
	 .args = {"shared/sub/old"}, .out = "shared/sub/old\r\ngone....\n1\n",
	 .remaining = paths{"shared/", "shared/sub/"}, .options = {.without_proc = true},
	 .setup = without_proc},
	// Each directory's group is judged as its own: one that adds writers
	// first, then her private group.
	{.name = "group_writable_directories_of_two_groups", .tool = monthpurge,
	 .fixture = {in_group(NOGROUP, {"proj", dir, days(2), "", 02775}), {"proj/sub", dir, days(2)},
		     as(THIRD_USER, {"upg", dir, days(2), "", 0775}),
		     as(THIRD_USER, {"upg/sub", dir, days(2), "", 0775}),
		     as(THIRD_USER, {"upg/sub/old", file, days(40)})},
	 .args = {"proj/sub/none", "upg/sub/old"}, .out = "upg/sub/old\r\ngone....\n1\n",
	 .remaining = paths{".group", ".gshadow", ".passwd", "proj/", "proj/sub/", "upg/", "upg/sub/"},
	 .databases = alice_and_her_group},
	// The group write bit of root's group adds nobody.
	{.name = "group_writable_directory_of_root_group", .tool = monthpurge,
	 .fixture = {{"shared", dir, days(2), "", 0775}, {"shared/sub", dir, days(2)},
		     {"shared/sub/old", file, days(40)}},
	 .args = {"shared/sub/old"}, .out = "shared/sub/old\r\ngone....\n1\n",
	 .remaining = paths{"shared/", "shared/sub/"}},
	{.name = "group_writable_run_directory_of_root_group", .tool = monthpurge,
	 .fixture = {{"shared", dir, days(2), "", 0775}, {"shared/sub", dir, days(2)},
		     {"shared/sub/old", file, days(40)}},
	 .args = {"sub/old"}, .out = "sub/old\r\ngone....\n1\n",
	 .remaining = paths{"shared/", "shared/sub/"}, .cwd = "shared"},
	{.name = "group_writable_run_directory_with_an_acl", .tool = monthpurge,
	 .fixture = {{"shared", dir, days(2), "", 0775}, {"shared/sub", dir, days(2)},
		     {"shared/sub/victim", file, days(40)}},
	 .args = {"sub/victim"}, .out = "sub/victim\r\n1\n",
	 .err = refused("sub/victim", "directory", "sub", "user nobody"), .status = exited(1),
	 .untouched = "shared/sub", .cwd = "shared", .nobody_acl = acl_for_nobody{"shared", 7}},
	// Nor on a file system that holds no ACLs.
	{.name = "group_writable_directory_of_root_group_without_acls", .tool = monthpurge,
	 .fixture = {{"r", dir, days(2)}}, .args = {"r/d/old"}, .out = "r/d/old\r\ngone....\n1\n",
	 .remaining = paths{"r/", "r/d/"}, .setup = mount_ramfs_on_r, .teardown = detach_mounted},
	{.name = "dot_dot_from_root_run_directory", .tool = monthpurge,
	 .fixture = {{"sub", dir, days(2)}, {"x", file, days(40)}}, .args = {"../x"},
	 .out = "../x\r\ngone....\n1\n", .remaining = paths{"sub/"}, .cwd = "sub"},
	// '..' above the start into a directory that only root may write,
	// whoever may write the one left ...
	{.name = "dot_dot_from_a_world_writable_run_directory", .tool = monthpurge,
	 .fixture = {{"w", dir, days(2), "", 0777}, {"x", file, days(40)}}, .args = {"../x"},
	 .out = "../x\r\ngone....\n1\n", .remaining = paths{"w/"}, .cwd = "w"},
	// ... or out of root's directory, whoever may write the one reached.
	{.name = "dot_dot_from_a_root_run_directory_into_a_sticky_one", .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 01777}, {"pub/c", dir, days(2)},
		     as(THIRD_USER, {"pub/x", file, days(40)})},
	 .args = {"../x"}, .out = "../x\r\ngone....\n1\n", .remaining = paths{"pub/", "pub/c/"},
	 .cwd = "pub/c"},
};

// A chain of n links to d: c0 -> d, c1 -> c0, ...; in d an old file f
// and links lf1 and lf2 to it.
entries links_to(int n, const std::string &end)
{
	entries e;
	for (int i = 0; i < n; i++)
		e.push_back({"c" + std::to_string(i), link, 0, i == 0 ? end : "c" + std::to_string(i - 1)});
	return e;
}

entries chain_of_links(int n)
{
	return entries{{"d", dir, days(2)},
		       {"d/f", file, days(40)},
		       {"d/lf1", link, 0, "f"},
		       {"d/lf2", link, 0, "f"}} +
	       links_to(n, "d");
}

paths chain_names(int n)
{
	paths names;
	for (int i = 0; i < n; i++)
		names.push_back("c" + std::to_string(i));
	return names;
}

// Links whose targets, each near the longest a link may hold, nest seven
// deep: l1 -> l2/./././..., l2 -> l3/./././..., ..., l7 -> d.
entries links_with_long_targets()
{
	std::string padding;
	for (int i = 0; i < 2040; i++)
		padding += "/.";
	entries e = {{"d", dir, days(2)}, {"d/f", file, days(40)}, {"l7", link, 0, "d"}};
	for (int i = 6; i >= 1; i--)
		e.push_back({"l" + std::to_string(i), link, 0, "l" + std::to_string(i + 1) + padding});
	return e;
}

std::string repeated(const std::string &text, int times)
{
	std::string all;
	for (int i = 0; i < times; i++)
		all += text;
	return all;
}

// Her links in h whose targets go into d and e and back 200 times each,
// to real.
entries targets_that_come_back()
{
	return {as(NOBODY, {"h", dir, days(2)}),
		as(NOBODY, {"h/d", dir, days(2)}),
		as(NOBODY, {"h/e", dir, days(2)}),
		as(NOBODY, {"h/e/old", file, days(40)}),
		as(NOBODY, {"h/real", dir, days(2)}),
		as(NOBODY, {"h/real/old", file, days(40)}),
		as(NOBODY, {"h/l1", link, 0, repeated("d/../e/../", 200) + "l2"}),
		as(NOBODY, {"h/l2", link, 0, repeated("e/./../d//../", 200) + "real"})};
}

// A deep way: a/b/c/d/e/f/g/h/old.
const entries deep_way = {
	{"a", dir, days(2)},	     {"a/b", dir, days(2)},
	{"a/b/c", dir, days(2)},     {"a/b/c/d", dir, days(2)},
	{"a/b/c/d/e", dir, days(2)}, {"a/b/c/d/e/f", dir, days(2)},
	{"a/b/c/d/e/f/g", dir, days(2)}, {"a/b/c/d/e/f/g/h", dir, days(2)},
	{"a/b/c/d/e/f/g/h/old", file, days(40)},
};
const paths deep_way_left = {"a/", "a/b/", "a/b/c/", "a/b/c/d/", "a/b/c/d/e/", "a/b/c/d/e/f/",
			     "a/b/c/d/e/f/g/", "a/b/c/d/e/f/g/h/"};

// A way of 66 directories below sub, more than the handles kept, and an
// old file beside sub that only {unrooted}/victim from / would name.
entries deeper_than_the_handles_kept()
{
	entries e = {{"sub", dir, days(2)}, {"victim", file, days(40)}};
	std::string way = "sub";
	for (int i = 0; i < 66; i++)
		e.push_back({way += "/d", dir, days(2)});
	e.push_back({way + "/old", file, days(40)});
	return e;
}

std::string way_of_66()
{
	std::string way;
	for (int i = 0; i < 66; i++)
		way += "d/";
	return way + "old";
}

paths left_of_66()
{
	paths left = {"sub/", "victim"};
	std::string way = "sub";
	for (int i = 0; i < 66; i++)
		left.push_back((way += "/d") + "/");
	return paths{} + left;
}

// Fifty directories with an old file each, named dNN/old.
entries fifty_directories()
{
	entries e;
	for (int i = 0; i < 50; i++) {
		std::string d = "d" + std::to_string(10 + i);
		e.push_back({d, dir, days(2)});
		e.push_back({d + "/old", file, days(40)});
	}
	return e;
}

paths fifty_paths(const char *suffix)
{
	paths p;
	for (int i = 0; i < 50; i++)
		p.push_back("d" + std::to_string(10 + i) + suffix);
	return p;
}

std::string fifty_removals(const char *suffix = "/old")
{
	std::string out;
	for (const std::string &p : fifty_paths(suffix))
		out += p + "\r\ngone....\n";
	return out + "50\n";
}

// The same directories writable by root's group, each with sub/old, so
// that each one's ACL is read.
entries fifty_shared_directories()
{
	entries e;
	for (int i = 0; i < 50; i++) {
		std::string d = "d" + std::to_string(10 + i);
		e.push_back({d, dir, days(2), "", 0775});
		e.push_back({d + "/sub", dir, days(2)});
		e.push_back({d + "/sub/old", file, days(40)});
	}
	return e;
}

// Each of the fifty directories twice over, dNN/old and dNN/none, so that
// the scan keeps each for two paths.
paths fifty_pairs()
{
	paths p;
	for (const std::string &d : fifty_paths(""))
		p.insert(p.end(), {d + "/old", d + "/none"});
	return p;
}

std::string fifty_names()
{
	std::string out;
	for (const std::string &p : fifty_paths("/old"))
		out += p + "\r\n";
	return out + "50\n";
}

// A way of 120 directories below w, nearly twice the handles kept, with
// an old file at depths 70, 100 and 120; the paths to them, the second
// absolute.
constexpr int DEEPEST = 120;
// The handles that a purge keeps at most, and those that a step on the
// way may hold for a moment beside them: the directory it goes on from, a
// link being read, an ACL, a group database.
constexpr long HANDLES_KEPT = 64;
constexpr long HANDLES_OF_A_STEP = 4;
const int depths_with_files[] = {70, 100, DEEPEST};

std::string way_down(int depth)
{
	std::string way = "w";
	for (int i = 0; i < depth; i++)
		way += "/d";
	return way;
}

entries twice_the_handles_kept()
{
	entries e = {{"w", dir, days(2)}};
	for (int depth = 1; depth <= DEEPEST; depth++)
		e.push_back({way_down(depth), dir, days(2)});
	for (int depth : depths_with_files)
		e.push_back({way_down(depth) + "/old", file, days(40)});
	return e;
}

paths to_the_deep_files()
{
	paths p;
	for (int depth : depths_with_files)
		p.push_back((depth == 100 ? "{root}/" : "") + way_down(depth) + "/old");
	return p;
}

paths left_of_twice_the_handles()
{
	paths left = {"w/"};
	for (int depth = 1; depth <= DEEPEST; depth++)
		left.push_back(way_down(depth) + "/");
	return paths{} + left;
}

// A hundred and fifty users' directories uNNN/d, each with two old files,
// and the paths to them taken across the users: each way is left for all
// the others before the next file below it.  They are more than the
// handles that a purge keeps and the directories kept under the limit
// below, together.
constexpr int USERS_ACROSS = 150;
// Directories that a purge keeps for later paths under a limit of 168
// open files: all but 128 of it.
constexpr long OPEN_FILES_FOR_FORTY = 168;
constexpr long DIRECTORIES_KEPT_UNDER_IT = 40;

entries users_across()
{
	entries e;
	for (int i = 0; i < USERS_ACROSS; i++) {
		std::string u = "u" + std::to_string(100 + i);
		e.insert(e.end(), {as(NOBODY, {u, dir, days(2)}), as(NOBODY, {u + "/d", dir, days(2)}),
				   {u + "/d/old1", file, days(40)}, {u + "/d/old2", file, days(40)}});
	}
	return e;
}

paths across_users()
{
	paths p;
	for (const char *name : {"/d/old1", "/d/old2"})
		for (int i = 0; i < USERS_ACROSS; i++)
			p.push_back("u" + std::to_string(100 + i) + name);
	return p;
}

paths left_across_users()
{
	paths left;
	for (int i = 0; i < USERS_ACROSS; i++) {
		std::string u = "u" + std::to_string(100 + i);
		left.insert(left.end(), {u + "/", u + "/d/"});
	}
	return left;
}

// The fixture's own absolute path made again below it, as a relative path
// spells it from the fixture (.{root}), down to d, with a fresh file old.
std::string root_again_below(const std::string &root)
{
	std::string made = root;
	std::string way = root + "/d/";
	for (size_t start = 1, end; (end = way.find('/', start)) != std::string::npos;
	     start = end + 1) {
		made += "/" + way.substr(start, end - start);
		if (mkdir(made.c_str(), 0755) == -1)
			return "broken fixture: mkdir " + made + ": " + strerror(errno);
	}
	int fd = open((made + "/old").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	if (fd == -1)
		return "broken fixture: " + made + "/old: " + strerror(errno);
	close(fd);
	return "";
}

// Where ways fail: at a file, at a link to itself, partway down a link's
// target; and links that lead on, to d/e and its old file.
const entries failing_ways = {
	{"f", file, days(2)},	 {"loop", link, 0, "loop"}, {"partway", link, 0, "d/e/none"},
	{"l1", link, 0, "d/e"},	 {"l2", link, 0, "d/e"},    {"l3", link, 0, "d/e"},
	{"d", dir, days(2)},	 {"d/e", dir, days(2)},	    {"d/e/old", file, days(40)},
};
const paths failing_ways_left = {"d/", "d/e/", "f", "l1", "l2", "l3", "loop", "partway"};

// The mount table changing all the while, so that many of the kernel's
// lookups start again: each path is judged all the same, by its links
// counted once.
pid_t changing_mounts = -1;

std::string while_mounts_change(const std::string &)
{
	changing_mounts = start_changing_mounts();
	return changing_mounts != -1 ? "" : "no mount namespaces to make here";
}

void stop_changing_mounts(void)
{
	stop_child(changing_mounts);
	changing_mounts = -1;
}

constexpr int LOOKUPS_WHILE_MOUNTS_CHANGE = 500;

paths paths_repeated(const paths &some, int times)
{
	paths all;
	for (int i = 0; i < times; i++)
		all.insert(all.end(), some.begin(), some.end());
	return all;
}

// first, then the rest, in that order.
paths then(paths first, const paths &rest)
{
	first.insert(first.end(), rest.begin(), rest.end());
	return first;
}

std::string names_of(const paths &found)
{
	std::string out;
	for (const std::string &p : found)
		out += p + "\r\n";
	return out;
}

// In d, links m1, m2, ... to f, each 40 links away as c38/mN.
entries links_forty_away()
{
	entries e = chain_of_links(41);
	for (int i = 1; i <= LOOKUPS_WHILE_MOUNTS_CHANGE; i++)
		e.push_back({"d/m" + std::to_string(i), link, 0, "f"});
	return e;
}

paths forty_links_away()
{
	paths p;
	for (int i = 1; i <= LOOKUPS_WHILE_MOUNTS_CHANGE; i++)
		p.push_back("c38/m" + std::to_string(i));
	return p;
}

std::string removals_of(const paths &removed)
{
	std::string out;
	for (const std::string &p : removed)
		out += p + "\r\ngone....\n";
	return out;
}

std::string refusals_of(const paths &refused_paths, const char *step, const std::string &written,
			const std::string &who)
{
	std::string err;
	for (const std::string &p : refused_paths)
		err += refused(p, step, written, who);
	return err;
}

const std::string lookups_while_mounts_change = std::to_string(LOOKUPS_WHILE_MOUNTS_CHANGE);
const paths forty_links_over_and_over =
	paths_repeated({"c38/lf2", "c39/f"}, LOOKUPS_WHILE_MOUNTS_CHANGE);
const paths procfs_over_and_over =
	paths_repeated({"c36/net/../cwd/old"}, LOOKUPS_WHILE_MOUNTS_CHANGE);

// Judged as stat judges, whatever the way; the directories kept between
// paths never outlive what the run itself removed.
const tool_case exact_cases[] = {
	// 40 links over the whole path, the last name's among them.
	{.name = "scan_follows_forty_links_and_no_more", .tool = monthscan,
	 .fixture = chain_of_links(41), .args = {"c39/lf1", "c38/lf2", "c40/f", "c39/f"},
	 .out = "c38/lf2\r\nc39/f\r\n2\n"},
	{.name = "purge_follows_forty_links_and_no_more", .tool = monthpurge,
	 .fixture = chain_of_links(41), .args = {"c39/lf1", "c38/lf2", "c40/f", "c39/f"},
	 .out = "c38/lf2\r\ngone....\nc39/f\r\ngone....\n2\n",
	 .remaining = chain_names(41) + paths{"d/", "d/lf1"}},
	// /proc/net is a link to self/net, and self one more: the kernel
	// counts both, and so 38 links before them leave one too few.
	{.name = "scan_counts_the_links_of_procfs", .tool = monthscan,
	 .fixture = entries{{"old", file, days(40)}} + links_to(38, "/proc"),
	 .args = {"c37/net/../cwd/old", "c36/net/../cwd/old"}, .out = "c36/net/../cwd/old\r\n1\n"},
	{.name = "purge_counts_the_links_of_procfs", .tool = monthpurge,
	 .fixture = entries{{"old", file, days(40)}} + links_to(38, "/proc"),
	 .args = {"c37/net/../cwd/old", "c36/net/../cwd/old"}, .out = "c36/net/../cwd/old\r\n1\n",
	 .err = refused("c36/net/../cwd/old", "symbolic link", "c36/net", ""), .status = exited(1)},
	// A name longer than NAME_MAX, where the file system allows it.
	{.name = "scan_through_a_name_longer_than_name_max", .tool = monthscan,
	 .fixture = {{"outside", dir, days(2)}, {"mnt", dir, days(2)}},
	 .args = {"mnt/" + std::string(300, 'n') + "/d"},
	 .out = "mnt/" + std::string(300, 'n') + "/d\r\n1\n", .setup = mount_lying_fs_at_mnt,
	 .teardown = unmount_lying},
	{.name = "purge_through_a_name_longer_than_name_max", .tool = yearpurge,
	 .fixture = {{"outside", dir, days(2)}, {"mnt", dir, days(2)}},
	 .args = {"mnt/" + std::string(300, 'n') + "/d"},
	 .out = "mnt/" + std::string(300, 'n') + "/d\r\n1\n",
	 .err = "yearpurge: cannot remove 'mnt/" + std::string(300, 'n') +
		"/d': Read-only file system\n",
	 .status = exited(1), .setup = mount_lying_fs_at_mnt, .teardown = unmount_lying},
	{.name = "scan_follows_links_with_long_targets", .tool = monthscan,
	 .fixture = links_with_long_targets(), .args = {"l1/f"}, .out = "l1/f\r\n1\n"},
	{.name = "purge_follows_links_with_long_targets", .tool = monthpurge,
	 .fixture = links_with_long_targets(), .args = {"l1/f"}, .out = "l1/f\r\ngone....\n1\n",
	 .remaining = paths{"d/", "l1", "l2", "l3", "l4", "l5", "l6", "l7"}},
	// Her targets that come back to the same directories again and
	// again, as d/../ repeated does, and a '..' after them.
	{.name = "scan_through_targets_that_come_back", .tool = monthscan,
	 .fixture = targets_that_come_back(), .args = {"h/l1/old", "h/l1/../e/old"},
	 .out = "h/l1/old\r\nh/l1/../e/old\r\n2\n"},
	{.name = "purge_through_targets_that_come_back", .tool = monthpurge,
	 .fixture = targets_that_come_back(), .args = {"h/l1/old", "h/l1/../e/old"},
	 .out = "h/l1/old\r\ngone....\nh/l1/../e/old\r\ngone....\n2\n",
	 .remaining = paths{"h/", "h/d/", "h/e/", "h/l1", "h/l2", "h/real/"}},
	// A link's target goes on after a link in it: a -> b/zz, then b -> t/q,
	// leads to t/q/zz, never to where the texts of both spliced would.
	{.name = "purge_goes_on_through_a_target_after_the_link_in_it", .tool = monthpurge,
	 .fixture = {{"t", dir, days(2)}, {"t/q", dir, days(2)}, {"t/q/zz", dir, days(2)},
		     {"t/q/zz/old", file, days(40)}, {"t/q/qz", dir, days(2)},
		     {"t/q/qz/old", file, days(40)}, {"b", link, 0, "t/q"}, {"a", link, 0, "b/zz"}},
	 .args = {"a/old"}, .out = "a/old\r\ngone....\n1\n",
	 .remaining = paths{"a", "b", "t/", "t/q/", "t/q/qz/", "t/q/qz/old", "t/q/zz/"}},
	// The final link counts with the links on its way, below a last
	// directory judged by its name too, and before a trailing slash.
	{.name = "purge_counts_a_final_link_with_the_links_on_its_way", .tool = monthpurge,
	 .fixture = chain_of_links(41) + entries{{"d/sub", dir, days(40)},
		{"d/sub/lf", link, 0, "../f"}, {"d/ld", link, 0, "sub"}},
	 .args = {"c39/ld/", "c38/ld/", "c39/sub/lf", "c38/sub/lf"},
	 .out = "c38/ld/\r\nc38/sub/lf\r\ngone....\n2\n",
	 .err = "monthpurge: cannot remove 'c38/ld/': Not a directory\n", .status = exited(1),
	 .remaining = chain_names(41) + paths{"d/", "d/f", "d/ld", "d/lf1", "d/lf2", "d/sub/"}},
	// A scan keeps a directory opened without links: those in its way
	// count with those below it.
	{.name = "scan_counts_the_links_of_a_directory_it_keeps", .tool = monthscan,
	 .fixture = chain_of_links(41), .args = {"c39/lf1", "c39/f"}, .out = "c39/f\r\n1\n"},
	// The same while the kernel starts lookups again, which it then may
	// end early; a path of 41 links still fails.
	{.name = "scan_follows_forty_links_while_the_mounts_change", .tool = monthscan,
	 .fixture = chain_of_links(41), .args = then({"c39/lf1", "c40/f"}, forty_links_over_and_over),
	 .out = names_of(forty_links_over_and_over) +
		std::to_string(forty_links_over_and_over.size()) + "\n",
	 .setup = while_mounts_change, .teardown = stop_changing_mounts},
	{.name = "purge_follows_forty_links_while_the_mounts_change", .tool = monthpurge,
	 .fixture = links_forty_away(), .args = then({"c39/lf1"}, forty_links_away()),
	 .out = removals_of(forty_links_away()) + lookups_while_mounts_change + "\n",
	 .remaining = chain_names(41) + paths{"d/", "d/f", "d/lf1", "d/lf2"},
	 .setup = while_mounts_change, .teardown = stop_changing_mounts},
	{.name = "purge_counts_the_links_of_procfs_while_the_mounts_change", .tool = monthpurge,
	 .fixture = entries{{"old", file, days(40)}} + links_to(38, "/proc"),
	 .args = then({"c37/net/../cwd/old"}, procfs_over_and_over),
	 .out = names_of(procfs_over_and_over) + lookups_while_mounts_change + "\n",
	 .err = refusals_of(procfs_over_and_over, "symbolic link", "c36/net", ""), .status = exited(1),
	 .setup = while_mounts_change, .teardown = stop_changing_mounts},
	// A name longer than a directory entry holds is passed over, as stat
	// passes it over: by a byte, and by far.
	{.name = "purge_passes_over_names_longer_than_name_max", .tool = monthpurge,
	 .args = {std::string(NAME_MAX + 1, 'n') + "/old", std::string(1000, 'n') + "/old"},
	 .out = "0\n"},
	// A link whose target fails partway fails the way, wherever the rest
	// of the target would have led.
	{.name = "purge_passes_over_a_link_whose_target_fails_partway", .tool = monthpurge,
	 .fixture = {{"d", dir, days(2)}, {"d/old", file, days(40)}, {"l", link, 0, "none/d"}},
	 .args = {"l/old"}, .out = "0\n"},
	// What the run removed is gone from the ways it keeps.
	{.name = "purge_forgets_a_directory_it_removed", .tool = yearpurge,
	 .fixture = {{"x", dir, days(400)}, {"f", file, days(400)}},
	 .args = {"./x/../x", "./x/../f"}, .out = "./x/../x\r\n1\n", .remaining = paths{"f"}},
	{.name = "purge_forgets_a_link_it_removed", .tool = yearpurge,
	 .fixture = {{"sub", dir, days(400)}, {"l", link, 0, "sub"}, {"f", file, days(400)}},
	 .args = {"./l/../l", "./l/../f"}, .out = "./l/../l\r\n1\n",
	 .remaining = paths{"f", "sub/"}},
	{.name = "purge_forgets_a_link_on_a_kept_way", .tool = monthpurge,
	 .fixture = {{"sub", dir, days(40)}, {"sub/f", file, days(40)}, {"sub/g", file, 0},
		     {"lnk", link, 0, "sub"}},
	 .args = {"lnk/g", "lnk/../lnk", "lnk/f"}, .out = "lnk/../lnk\r\ngone....\n1\n",
	 .remaining = paths{"sub/", "sub/f", "sub/g"}},
	// The directory that a trusted way led to is kept for a later path
	// that names it again, whatever comes between, until a removal may
	// have been on its way; an untrusted way is walked again each time.
	{.name = "purge_forgets_a_directory_kept_through_a_link_it_removed", .tool = monthpurge,
	 .fixture = {{"d", dir, days(40)}, {"d/new", file, 0}, {"d/old", file, days(40)},
		     {"l", link, 0, "d"}},
	 .args = {"l/new", "l", "l/old"}, .out = "l\r\ngone....\n1\n",
	 .remaining = paths{"d/", "d/new", "d/old"}},
	{.name = "purge_forgets_a_directory_kept_through_a_directory_it_removed",
	 .tool = monthpurge,
	 .fixture = {{"y", dir, days(2)}, {"y/x", dir, days(40)}, {"y/new", file, 0},
		     {"y/old", file, days(40)}},
	 .args = {"y/x/../new", "y/x", "y/x/../old"}, .out = "y/x\r\ngone....\n1\n",
	 .remaining = paths{"y/", "y/new", "y/old"}},
	{.name = "purge_keeps_no_untrusted_way_for_later_paths", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"evil", dir, days(2)}), {"evil/cache", dir, days(2)},
		     {"evil/cache/a", file, days(40)}, {"evil/cache/b", file, days(40)},
		     {"x", dir, days(2)}, {"x/new", file, 0}},
	 .args = {"evil/cache/a", "x/new", "evil/cache/b"},
	 .out = "evil/cache/a\r\nevil/cache/b\r\n2\n",
	 .err = refused("evil/cache/a", "directory", "evil/cache", "user nobody") + refused("evil/cache/b", "directory", "evil/cache", "user nobody"),
	 .status = exited(1), .untouched = "evil/cache"},
	{.name = "purge_comes_back_to_kept_directories_across_users", .tool = monthpurge,
	 .fixture = users_across(), .args = across_users(),
	 .out = removals_of(across_users()) + std::to_string(2 * USERS_ACROSS) + "\n",
	 .remaining = left_across_users()},
	// A kept way serves only the paths that go on through it, component
	// by component, each starting where it says.
	{.name = "purge_takes_relative_and_absolute_paths_in_turn", .tool = monthpurge,
	 .fixture = {{"d", dir, days(2)}, {"d/old", file, days(40)}, {"e", dir, days(2)},
		     {"e/old", file, days(40)}, {"f", dir, days(2)}, {"f/old", file, days(40)}},
	 .args = {"d/old", "{root}/e/old", "f/old"},
	 .out = "d/old\r\ngone....\n{root}/e/old\r\ngone....\nf/old\r\ngone....\n3\n",
	 .remaining = paths{"d/", "e/", "f/"}},
	{.name = "purge_leaves_a_kept_way_where_a_path_differs", .tool = monthpurge,
	 .fixture = {{"a", dir, days(2)}, {"a/b", dir, days(2)}, {"a/b/c", dir, days(2)},
		     {"a/b/c/d", dir, days(2)}, {"a/b/c/d/old", file, days(40)},
		     {"a/x", dir, days(2)}, {"a/x/c", dir, days(2)}, {"a/x/c/d", dir, days(2)},
		     {"a/x/c/d/old", file, days(40)}},
	 .args = {"a/b/c/d/old", "a/x/c/d/old"},
	 .out = "a/b/c/d/old\r\ngone....\na/x/c/d/old\r\ngone....\n2\n",
	 .remaining = paths{"a/", "a/b/", "a/b/c/", "a/b/c/d/", "a/x/", "a/x/c/", "a/x/c/d/"}},
	{.name = "purge_tells_apart_names_that_begin_alike", .tool = monthpurge,
	 .fixture = {{"ab", dir, days(2)}, {"ab/c", dir, days(2)}, {"ab/c/old", file, days(40)},
		     {"a", dir, days(2)}, {"a/c", dir, days(2)}, {"a/c/old", file, days(40)}},
	 .args = {"ab/c/old", "a/c/old"}, .out = "ab/c/old\r\ngone....\na/c/old\r\ngone....\n2\n",
	 .remaining = paths{"a/", "a/c/", "ab/", "ab/c/"}},
	// A link to . leaves the walk where it was; the level it makes has a
	// handle of its own, which goes with it.
	{.name = "purge_keeps_a_way_through_a_link_to_dot", .tool = monthpurge,
	 .fixture = {{"d", dir, days(2)}, {"d/dot", link, 0, "."}, {"d/f1", file, days(40)},
		     {"d/sub", dir, days(2)}, {"d/sub/f2", file, days(40)}},
	 .args = {"d/dot/f1", "d/sub/f2"}, .out = "d/dot/f1\r\ngone....\nd/sub/f2\r\ngone....\n2\n",
	 .remaining = paths{"d/", "d/dot", "d/sub/"}},
	// A kept way is judged by the status of its own directories, whatever
	// the paths in between walked.
	{.name = "purge_judges_a_kept_way_by_its_own_directories", .tool = monthpurge,
	 .fixture = {{"pub", dir, days(2), "", 01777}, {"pub/c", dir, days(2), "", 01777},
		     {"pub/c/z", file, days(40)}, {"d", dir, days(2)}, {"d/e", dir, days(2)}},
	 .args = {"pub/c/x", "d/e/y", "pub/c/z"}, .out = "pub/c/z\r\n1\n",
	 .err = refused("pub/c/z", "directory", "pub/c", "anyone"), .status = exited(1)},
	// A relative directory that a scan keeps never serves an absolute
	// path with the same components.
	{.name = "scan_never_takes_a_relative_directory_for_an_absolute_one", .tool = monthscan,
	 .fixture = {{"d", dir, days(2)}, {"d/old", file, days(40)}},
	 .args = {".{root}/d/a", ".{root}/d/b", "{root}/d/old"}, .out = "{root}/d/old\r\n1\n",
	 .setup = root_again_below},
	// A path that a kept directory's own path names is no path below it:
	// a list that find -depth makes names a directory after its entries.
	{.name = "scan_names_a_directory_after_its_entries", .tool = monthscan,
	 .fixture = {{"a", dir, days(2)}, {"a/b", dir, days(40)}, {"a/b/c", file, days(40)},
		     {"a/b/d", file, days(40)}},
	 .args = {"a/b/c", "a/b/d", "a/b"}, .out = "a/b/c\r\na/b/d\r\na/b\r\n3\n"},
	// Handles are closed as the way moves on, and where the limit on
	// open files is low, kept ones give way; a way that still cannot be
	// opened is reported, not passed over.
	{.name = "purge_closes_the_directories_it_leaves", .tool = monthpurge,
	 .fixture = fifty_directories(), .args = fifty_paths("/old"), .out = fifty_removals(),
	 .remaining = fifty_paths("/"), .options = {.open_files_limit = 5}},
	{.name = "purge_closes_what_it_reads_acls_through_without_proc", .tool = monthpurge,
	 .fixture = fifty_shared_directories(), .args = fifty_paths("/sub/old"),
	 .out = fifty_removals("/sub/old"), .remaining = fifty_paths("/") + fifty_paths("/sub/"),
	 .options = {.open_files_limit = 5, .without_proc = true}, .setup = without_proc},
	{.name = "purge_walks_a_deep_way_with_two_handles", .tool = monthpurge,
	 .fixture = deep_way, .args = {"a/b/c/d/e/f/g/h/old"},
	 .out = "a/b/c/d/e/f/g/h/old\r\ngone....\n1\n", .remaining = deep_way_left,
	 .options = {.open_files_limit = 5}},
	{.name = "purge_walks_a_deep_way_from_the_root_with_two_handles", .tool = monthpurge,
	 .fixture = deep_way, .args = {"{root}/a/b/c/d/e/f/g/h/old"},
	 .out = "{root}/a/b/c/d/e/f/g/h/old\r\ngone....\n1\n", .remaining = deep_way_left,
	 .options = {.open_files_limit = 5}},
	{.name = "purge_reopens_a_shared_way_whose_handles_gave_way", .tool = monthpurge,
	 .fixture = deep_way + entries{{"a/b/x", dir, days(2)}, {"a/b/x/old", file, days(40)}},
	 .args = {"a/b/c/d/e/f/g/h/old", "a/b/x/old"},
	 .out = "a/b/c/d/e/f/g/h/old\r\ngone....\na/b/x/old\r\ngone....\n2\n",
	 .remaining = deep_way_left + paths{"a/b/x/"}, .options = {.open_files_limit = 5}},
	// A way that fails leaves no handle open, nor does a link followed.
	{.name = "purge_closes_the_ways_that_fail", .tool = monthpurge, .fixture = failing_ways,
	 .args = {"f/x", "f/x", "f/x", "loop/x", "loop/x", "loop/x", "partway/x", "partway/x",
		  "partway/x", "d/e/old"},
	 .out = "d/e/old\r\ngone....\n1\n", .remaining = failing_ways_left,
	 .options = {.open_files_limit = 5}},
	{.name = "purge_closes_the_links_it_follows", .tool = monthpurge, .fixture = failing_ways,
	 .args = {"l1/x", "l2/x", "l3/x", "d/e/old"}, .out = "d/e/old\r\ngone....\n1\n",
	 .remaining = failing_ways_left, .options = {.open_files_limit = 5}},
	{.name = "purge_reports_a_way_it_has_no_handles_for", .tool = monthpurge,
	 .fixture = deep_way, .args = {"a/b/c/d/e/f/g/h/old"}, .out = "0\n",
	 .err = "monthpurge: cannot examine 'a/b/c/d/e/f/g/h/old': Too many open files\n",
	 .status = exited(1), .options = {.open_files_limit = 4}},
	// A relative path after the kept handles gave way is still looked up
	// from the current directory, not from /.
	{.name = "purge_after_more_levels_than_handles_kept", .tool = monthpurge,
	 .fixture = deeper_than_the_handles_kept(), .args = {way_of_66(), "{unrooted}/victim"},
	 .out = way_of_66() + "\r\ngone....\n1\n", .remaining = left_of_66(), .cwd = "sub"},
	{.name = "purge_after_handles_gave_way_to_a_low_limit", .tool = monthpurge,
	 .fixture = deep_way + entries{{"victim", file, days(40)}},
	 .args = {"b/c/d/e/f/g/h/old", "{unrooted}/victim"},
	 .out = "b/c/d/e/f/g/h/old\r\ngone....\n1\n",
	 .remaining = paths{"victim"} + deep_way_left, .cwd = "a",
	 .options = {.open_files_limit = 5}},
	// However long the list, the scan holds one directory at a time and
	// the purge at most 64, closed by the end; counted at each open
	// and each status query.
	{.name = "scan_holds_one_directory_at_a_time", .tool = monthscan,
	 .fixture = fifty_directories(), .args = fifty_pairs(), .out = fifty_names(),
	 .options = {.open_files_limit = 16}, .descriptors = descriptor_bounds{1, 0}},
	{.name = "purge_holds_no_more_than_the_handles_kept", .tool = monthpurge,
	 .fixture = twice_the_handles_kept(), .args = to_the_deep_files(),
	 .out = removals_of(to_the_deep_files()) + "3\n", .remaining = left_of_twice_the_handles(),
	 .options = {.open_files_limit = 100},
	 .descriptors = descriptor_bounds{HANDLES_KEPT + HANDLES_OF_A_STEP, 0}},
	{.name = "purge_keeps_directories_for_later_paths_within_the_limit", .tool = monthpurge,
	 .fixture = users_across(), .args = across_users(),
	 .out = removals_of(across_users()) + std::to_string(2 * USERS_ACROSS) + "\n",
	 .remaining = left_across_users(), .options = {.open_files_limit = OPEN_FILES_FOR_FORTY},
	 .descriptors =
		 descriptor_bounds{HANDLES_KEPT + DIRECTORIES_KEPT_UNDER_IT + HANDLES_OF_A_STEP, 0}},
	// The loader takes one handle; the scan needs none beyond it.
	{.name = "scan_needs_no_handles", .tool = monthscan, .fixture = deep_way,
	 .args = {"a/b/c/d/e/f/g/h/old", "a/b/c/d/e/f/g/h/old"},
	 .out = "a/b/c/d/e/f/g/h/old\r\na/b/c/d/e/f/g/h/old\r\n2\n",
	 .options = {.open_files_limit = 4}},
};

// clang-format on

void PrintTo(const tool_case &c, std::ostream *os)
{
	*os << c.name;
}

struct tool_test : testing::TestWithParam<tool_case> {};

// Whether the run walks from /, where the tools judge every directory on
// the way to the fixture: an argument or a link target is absolute.
bool walks_from_the_root(const tool_case &c)
{
	auto absolute = [](const std::string &path) {
		return path.starts_with("/") || path.starts_with("{root}");
	};
	return std::any_of(c.args.begin(), c.args.end(), absolute) ||
	       std::any_of(c.fixture.begin(), c.fixture.end(),
			   [&](const entry &e) { return e.type == link && absolute(e.target); });
}

TEST_P(tool_test, run)
{
	const tool_case &c = GetParam();
	if (std::string why = cannot_set_owners(c.fixture); !why.empty())
		GTEST_SKIP() << why;
	if (c.options.unprivileged && geteuid() == 0)
		if (std::string why = cannot_become_nobody(); !why.empty())
			GTEST_SKIP() << why;
	temp_dir dir;
	if (walks_from_the_root(c))
		if (std::string why = way_not_roots(dir.path); !why.empty())
			GTEST_SKIP() << why;
	entries fixture = c.fixture;
	for (entry &e : fixture)
		e.target = rooted(e.target, dir.path);
	std::string broken = build_fixture(dir.path, fixture, time(nullptr));
	ASSERT_EQ(broken, "") << "broken fixture";
	run_options options = c.options;
	for (std::string skip : {c.databases ? use_accounts(dir.path, *c.databases, options) : "",
				 c.nobody_acl ? given_to_nobody(dir.path, *c.nobody_acl) : "",
				 c.setup != nullptr ? c.setup(dir.path) : ""}) {
		if (skip.rfind("broken fixture", 0) == 0)
			FAIL() << skip;
		if (!skip.empty())
			GTEST_SKIP() << skip;
	}
	struct teardown_at_end {
		void (*teardown)();
		~teardown_at_end()
		{
			if (teardown != nullptr)
				teardown();
		}
	} at_end = {c.teardown};
	std::vector<tree_entry> before = snapshot_tree(dir.path);
	std::string untouched = c.untouched ? dir.path + "/" + c.untouched : "";
	std::vector<tree_entry> untouched_before;
	if (c.untouched)
		untouched_before = snapshot_tree(untouched);

	options.cwd = dir.path + "/" + c.cwd;
	for (std::string &variable : options.env)
		variable = rooted(variable, dir.path);
	for (auto &[from, onto] : options.binds)
		from = rooted(from, dir.path);
	std::string path = options.unprivileged ? runnable_by_anyone(c.tool.path) : c.tool.path;
	paths args;
	for (const std::string &a : c.args)
		args.push_back(rooted(a, dir.path));
	std::optional<temp_dir> counts;
	std::string report;
	if (c.descriptors) {
		report = counts.emplace().path + "/report";
		// The run's user writes it, whoever that is.
		int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
		ASSERT_TRUE(fd != -1 && fchmod(fd, 0666) == 0 && close(fd) == 0)
			<< "broken harness";
		options.preload = DESCRIPTOR_COUNT_SHIM;
		options.env.push_back("DESCRIPTOR_REPORT=" + report);
	}
	run_result r = run_program(path, c.tool.name, args, options);

	ASSERT_EQ(r.err.rfind("harness:", 0), std::string::npos) << "broken harness: " << r.err;
	EXPECT_EQ(r.out, rooted(c.out, dir.path));
	EXPECT_EQ(r.err, rooted(c.err, dir.path));
	EXPECT_EQ(r.status, c.status);
	if (c.untouched) {
		EXPECT_EQ(snapshot_tree(untouched), untouched_before);
	}
	if (c.remaining) {
		EXPECT_EQ(list_tree(dir.path), *c.remaining);
	} else {
		EXPECT_EQ(snapshot_tree(dir.path), before);
	}
	if (c.descriptors) {
		descriptor_counts n = read_descriptor_report(report);
		ASSERT_NE(n.start, -1) << "no count of descriptors from " << DESCRIPTOR_COUNT_SHIM;
		EXPECT_LE(n.most - n.start, c.descriptors->at_once)
			<< n.most << " open at once, " << n.start << " at the start";
		EXPECT_LE(n.end - n.start, c.descriptors->at_end)
			<< n.end << " open at the end, " << n.start << " at the start";
	}
}

std::string case_name(const testing::TestParamInfo<tool_case> &info)
{
	return info.param.name;
}

// The limits as the pages give them, 30 and 365 days of 86400 seconds,
// at the second: the fixture is made and run within one second.
// gshadow as the installed newgrp reads it: wherever sg lets carol into
// alice's private group, root's purge must not trust alice's directory as
// hers alone.  Odd lines and plain ones alike; what sg did is printed.
TEST(gshadow, a_group_that_sg_lets_another_user_into_is_not_hers_alone)
{
	constexpr char nul_then_member[] = "alice:!::alice\0\n,carol\n";
	constexpr char nul_in_the_name[] = "alice\0x:!::\nalice:!::carol\n";
	const std::string texts[] = {
		"alice:!::\n",
		"alice:!::carol\n",
		std::string(nul_then_member, sizeof nul_then_member - 1),
		std::string(nul_in_the_name, sizeof nul_in_the_name - 1),
		"alice:!\\\n::carol\n",
		"alice:!::alice,\\\ncarol\n",
		"alice:!::\\\n\nalice:!::carol\n",
		"#\nalice:!::carol\n",
		"alice:!::carol\r\n",
		std::string(gshadow_name_cut_by_a_nul, sizeof gshadow_name_cut_by_a_nul - 1),
		"ali\\\nce:!::carol\n",
	};
	for (const char *program : {"/usr/bin/sg", "/usr/bin/setpriv", "/usr/bin/setsid"})
		if (access(program, X_OK) != 0)
			GTEST_SKIP() << program << " is not installed";
	if (std::string why = cannot_set_owners({as(THIRD_USER, {"a", dir, 0})}); !why.empty())
		GTEST_SKIP() << why;
	for (const std::string &text : texts) {
		SCOPED_TRACE(testing::PrintToString(text));
		temp_dir d;
		const tool_case c = shared_through_her_group(
			"", THIRD_USER, {std::string(alice) + carol, alice_group, text});
		ASSERT_EQ(build_fixture(d.path, c.fixture, time(nullptr)), "");
		run_options options;
		std::string skip = use_accounts(d.path, *c.databases, options);
		if (!skip.empty())
			GTEST_SKIP() << skip;
		options.cwd = d.path;
		for (auto &[from, onto] : options.binds)
			from = rooted(from, d.path);
		// A session of its own, with no terminal for sg to ask a password on.
		run_result sg = run_program("/usr/bin/setpriv", "setpriv",
					    {"--reuid=65532", "--regid=65532", "--clear-groups",
					     "/usr/bin/setsid", "-w", "/usr/bin/sg", "alice", "-c",
					     "id -G"},
					    options);
		bool let_in = sg.status == exited(0) && sg.out.find("65533") != std::string::npos;
		run_result purge =
			run_program(monthpurge.path, "monthpurge", {"a/sub/victim"}, options);
		bool removed = access((d.path + "/a/sub/victim").c_str(), F_OK) != 0;
		printf("sg %s carol in; purge %s\n", let_in ? "lets" : "does not let",
		       removed ? "removed" : "refused");
		EXPECT_FALSE(let_in && removed)
			<< "sg: " << sg.out << sg.err << "purge: " << purge.out << purge.err;
	}
}

// Each tool's limit is its age in days, to the second.
TEST(limits, an_entry_at_the_limit_is_kept_and_one_second_older_is_not)
{
	for (const program &tool : all_tools) {
		SCOPED_TRACE(tool.name);
		const time_t limit = days(tool.age_days);
		const paths remaining =
			tool.purges ? paths{"at-limit"} : paths{"at-limit", "past-limit"};
		for (int attempt = 0;; attempt++) {
			ASSERT_LT(attempt, 5) << "the clock's second kept changing during the run";
			temp_dir dir;
			time_t now = time(nullptr);
			ASSERT_EQ(build_fixture(dir.path,
						{{"at-limit", file, limit},
						 {"past-limit", file, limit + 1}},
						now),
				  "")
				<< "broken fixture";
			run_result r = run_program(tool.path, tool.name, {"at-limit", "past-limit"},
						   {.cwd = dir.path});
			if (time(nullptr) != now)
				continue;
			EXPECT_EQ(r.out, "past-limit\r\n" + std::string(tool.removal_line) + "1\n");
			EXPECT_EQ(r.status, exited(0));
			EXPECT_EQ(list_tree(dir.path), remaining);
			break;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(judging, tool_test, testing::ValuesIn(cases), case_name);
INSTANTIATE_TEST_SUITE_P(write_failure, tool_test, testing::ValuesIn(write_failures), case_name);
INSTANTIATE_TEST_SUITE_P(notice, tool_test, testing::ValuesIn(notice_cases), case_name);
INSTANTIATE_TEST_SUITE_P(way, tool_test, testing::ValuesIn(way_cases), case_name);
INSTANTIATE_TEST_SUITE_P(exact, tool_test, testing::ValuesIn(exact_cases), case_name);

} // namespace
