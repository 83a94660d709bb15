// The walk, the rule and the ways kept between paths, as a run of root's
// shows them: each row one behaviour, run in a mount namespace of its own
// with account databases of the test's own.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "name_hash.h"

namespace {

using entries = std::vector<entry>;
using paths = std::vector<std::string>;
using enum entry_type;

// The users of the rows beside root and nobody, each with a private group
// of her id; team lists bea, empty lists nobody.
constexpr uid_t ANN = THIRD_USER;
constexpr uid_t BEA = 65532;
constexpr uid_t CAL = 65531;
constexpr gid_t TEAM = 65530;
constexpr gid_t EMPTY = 65529;

// A run's user and group databases: root's and nobody's lines and these,
// none of the machine's.
struct accounts {
	std::string passwd;
	std::string group;
};

const accounts three_users = {"ann:x:65533:65533::/nonexistent:/usr/sbin/nologin\n"
			      "bea:x:65532:65532::/nonexistent:/usr/sbin/nologin\n"
			      "cal:x:65531:65531::/nonexistent:/usr/sbin/nologin\n",
			      "ann:x:65533:\nbea:x:65532:\ncal:x:65531:\n"
			      "team:x:65530:bea\nempty:x:65529:\n"};

// Two users named dup, another uid first and then ann's, whose private
// group lists the name.
const accounts ann_named_dup_after_another = {"dup:x:65531:65531::/nonexistent:/usr/sbin/nologin\n"
					      "dup:x:65533:65533::/nonexistent:/usr/sbin/nologin\n",
					      "dup:x:65533:dup\n"};

// In args, out, err and link targets, {root} stands for the fixture's
// directory.
struct way_case {
	const char *name;
	program tool;
	entries fixture = {};
	paths args = {};
	std::string out;
	std::string err = "";
	std::string status = exited(0);
	// What is left below the fixture; none: the tree exactly as it was.
	std::optional<paths> remaining = std::nullopt;
	const char *cwd = ""; // below the fixture
	accounts databases = three_users;
	// Run once the fixture is built: returns a reason to skip, or "".
	std::string (*setup)(const std::string &root) = nullptr;
	run_options options = {}; // a shim and what it is told
	paths tracer = {};        // the options of strace, for a run under it
	// Names that the row needs to share one name hash (a pair found by
	// trying every name of five letters).
	paths hashed_alike = {};
	// A name, and how often the run under strace may open it.
	std::optional<std::pair<std::string, size_t>> opens = std::nullopt;
	bool leaves_no_handle = false; // open at the end beyond those at the start
};

std::string read_text(const std::string &path)
{
	std::string text;
	FILE *f = fopen(path.c_str(), "r");
	if (f == nullptr)
		return text;
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
		text.append(buf, n);
	fclose(f);
	return text;
}

// Writes a's databases into dir, and adds to options what binds them, and
// a name service of the files alone, over the machine's for the run.
// Returns a reason to skip, or "".
std::string use_accounts(const std::string &dir, const accounts &a, run_options &options)
{
	if (std::string why = own_mounts_refused(); !why.empty())
		return why;
	const std::pair<const char *, std::string> files[] = {
		{"/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
				"nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n" +
					a.passwd},
		{"/etc/group", "root:x:0:\nnogroup:x:65534:\n" + a.group},
		{"/etc/gshadow", "root:*::\nnogroup:*::\n"},
		{"/etc/nsswitch.conf",
		 "passwd: files\ngroup: files\nshadow: files\ngshadow: files\n"}};
	for (const auto &[onto, text] : files) {
		if (access(onto, F_OK) != 0)
			return std::string("no ") + onto + " here for a run's own to be bound over";
		std::string from = dir + strrchr(onto, '/');
		if (!write_text(from, text))
			return "broken fixture: cannot write " + from;
		options.binds.emplace_back(from, onto);
	}
	return "";
}

// Why strace cannot run a program as the rows ask; empty when it can.
std::string cannot_trace()
{
	static const std::string why = [] {
		if (access(strace_path, X_OK) != 0)
			return std::string(strace_path) + " is not installed";
		temp_dir here;
		run_result probe =
			run_program(strace_path, "strace",
				    {"-f", "-o", "/dev/null", "--quiet=path-resolution", "true"},
				    {.cwd = here.path});
		if (probe.status == exited(0) && probe.err.empty())
			return std::string();
		return "strace cannot trace here as the rows ask: " + probe.status + " " +
		       probe.err;
	}();
	return why;
}

// The calls of a trace that open name.
size_t opens_of(const std::string &trace, const std::string &name)
{
	size_t n = 0;
	for (size_t at = 0, end; at < trace.size(); at = end + 1) {
		end = std::min(trace.find('\n', at), trace.size());
		std::string line = trace.substr(at, end - at);
		size_t call = line.find("openat(");
		if (call != std::string::npos &&
		    line.find(", \"" + name + "\", ", call) != std::string::npos)
			n++;
	}
	return n;
}

// Whether the run walks from /, and so judges every directory on the way
// to the fixture: an argument or a link target is absolute.
bool walks_from_the_root(const way_case &c)
{
	auto absolute = [](const std::string &path) {
		return path.starts_with("/") || path.starts_with("{root}");
	};
	return std::any_of(c.args.begin(), c.args.end(), absolute) ||
	       std::any_of(c.fixture.begin(), c.fixture.end(),
			   [&](const entry &e) { return e.type == link && absolute(e.target); });
}

uint32_t name_hash(const std::string &name)
{
	return hash_bytes(NAME_HASH_START, name.data(), name.size());
}

// w/d: its owner, its mask and the others may do all, its owning group
// may not write.
std::string group_may_not_write_w_d(const std::string &root)
{
	acl_outcome outcome = set_class_acl(root + "/w/d", 7, 5, 7, 7);
	if (outcome.refused)
		return outcome.error;
	return outcome.error.empty() ? "" : "broken fixture: " + outcome.error;
}

const run_options moving_x_d_to_z_once_opened = {
	.env = {"SHIM_OPENED=d", "SHIM_MOVE_FROM=x/d", "SHIM_MOVE_TO=z/d"},
	.preload = DOT_DOT_SHIM,
};

// The tables keep one case to a block, as they are read.
// clang-format off
const way_case way_cases[] = {
	// The rule.  A '..' above the start lands on a directory that has no
	// parent on the walk either: the next '..' is judged above the start
	// again, not against the directory that the first one left.
	{.name = "dot_dot_twice_above_the_start_out_of_another_users_directory",
	 .tool = monthpurge,
	 .fixture = {as(ANN, {"p", dir, days(2)}), {"p/q", dir, days(2)}, {"r", dir, days(2)},
		     {"r/f", file, days(40)}},
	 .args = {"../../r/f"}, .out = "../../r/f\r\ngone....\n1\n",
	 .remaining = paths{"p/", "p/q/", "r/"}, .cwd = "p/q"},
	// A name that a group lists is every user's who bears it: here also
	// the other dup's, who could then have renamed into t.
	{.name = "a_name_in_a_private_group_lets_in_every_user_who_bears_it", .tool = monthpurge,
	 .fixture = {as(ANN, {"t", dir, days(2), "", 0775}), as(ANN, {"t/sub", dir, days(2)}),
		     as(ANN, {"t/sub/f", file, days(40)})},
	 .args = {"t/sub/f"}, .out = "t/sub/f\r\n1\n", .err = refused("t/sub/f", "directory", "t/sub", "user dup or group dup"),
	 .status = exited(1), .databases = ann_named_dup_after_another},
	// The second chance.  Anyone may write h but not search it: she could
	// not have reached d, which anyone may write, to remove f herself.
	{.name = "steerers_must_search_the_holder_of_the_first_untrusted_step", .tool = monthpurge,
	 .fixture = {{"h", dir, days(2), "", 0772}, {"h/d", dir, days(2), "", 0777},
		     {"h/d/f", file, days(40)}},
	 .args = {"h/d/f"}, .out = "h/d/f\r\n1\n", .err = refused("h/d/f", "directory", "h/d", "anyone"),
	 .status = exited(1)},
	// d's mask and its other bits let anyone write, its owning group's
	// entry does not: a member of that group could not remove f.
	{.name = "an_acl_that_denies_the_owning_group_a_write_of_the_last_directory",
	 .tool = monthpurge,
	 .fixture = {{"w", dir, days(2), "", 0777}, as(ANN, {"w/d", dir, days(2)}),
		     {"w/d/f", file, days(40)}},
	 .args = {"w/d/f"}, .out = "w/d/f\r\n1\n", .err = refused("w/d/f", "directory", "w/d", "anyone"),
	 .status = exited(1), .setup = group_may_not_write_w_d},
	// team's members could have put d in h; d's group is another one, so
	// its group bits do not let them write it.
	{.name = "a_group_of_steerers_judged_in_a_directory_of_another_group", .tool = monthpurge,
	 .fixture = {in_group(TEAM, {"h", dir, days(2), "", 02775}),
		     in_group(EMPTY, as(CAL, {"h/d", dir, days(2), "", 0775})),
		     as(CAL, {"h/d/f", file, days(40)})},
	 .args = {"h/d/f"}, .out = "h/d/f\r\n1\n", .err = refused("h/d/f", "directory", "h/d", "group team"),
	 .status = exited(1)},
	// Nested links, each judged by where her own user may go: bea may
	// not search z, ann may.
	{.name = "nested_links_each_judged_by_the_reach_of_her_own_user", .tool = monthpurge,
	 .fixture = {as(ANN, {"a", dir, days(2)}), as(BEA, {"b", dir, days(2)}),
		     in_group(ANN, {"z", dir, days(2), "", 0750}), as(BEA, {"z/c", dir, days(2)}),
		     as(ANN, {"z/s", dir, days(2)}), as(ANN, {"z/s/f", file, days(40)}),
		     as(ANN, {"a/l1", link, 0, "../b/l2/../s"}), as(BEA, {"b/l2", link, 0, "../z/c"})},
	 .args = {"a/l1/f"}, .out = "a/l1/f\r\n1\n", .err = refused("a/l1/f", "symbolic link", "a/l1", "user bea"),
	 .status = exited(1)},

	// The walk.  d is moved from x to z just after it is opened: its '..'
	// is z, not the handle of x held for coming back.
	{.name = "dot_dot_out_of_a_directory_moved_once_opened", .tool = monthpurge,
	 .fixture = {{"x", dir, days(2)}, as(ANN, {"x/d", dir, days(2)}), {"x/e", dir, days(2)},
		     {"x/e/f", file, days(40)}, {"z", dir, days(2)}, {"z/e", dir, days(2)},
		     {"z/e/f", file, days(40)}, {"l", link, 0, "x/d/../e"}},
	 .args = {"l/f"}, .out = "l/f\r\n1\n", .err = refused("l/f", "'..'", "l", "user ann"), .status = exited(1),
	 .remaining = paths{"l", "x/", "x/e/", "x/e/f", "z/", "z/d/", "z/e/", "z/e/f"},
	 .options = moving_x_d_to_z_once_opened},
	// The handles that a way through '..' held for coming back are closed.
	{.name = "purge_leaves_no_handle_of_a_way_through_dot_dot_open", .tool = monthpurge,
	 .fixture = {{"d", dir, days(2)}, {"e", dir, days(2)}, {"e/f", file, days(40)},
		     {"e/g", file, days(40)}, {"l", link, 0, "d/../e"}},
	 .args = {"l/f", "e/g"}, .out = "l/f\r\ngone....\ne/g\r\ngone....\n2\n",
	 .remaining = paths{"d/", "e/", "l"}, .leaves_no_handle = true},
	// The scan's lookup.  A status query that fails with ELOOP once, as a
	// lookup that the kernel starts again may, is asked again.
	{.name = "scan_asks_again_after_a_status_query_fails_with_eloop", .tool = monthscan,
	 .fixture = {{"f", file, days(40)}}, .args = {"f"}, .out = "f\r\n1\n",
	 .tracer = {"--quiet=path-resolution", "-P", "f", "-e", "trace=%%stat", "-e",
		    "inject=%%stat:error=ELOOP:when=1"}},

	// The ways kept.  h/d and h//d are one directory part, kept once.
	{.name = "two_spellings_of_a_directory_part_share_its_kept_handle", .tool = monthpurge,
	 .fixture = {as(ANN, {"h", dir, days(2)}), as(ANN, {"h/d", dir, days(2)}),
		     as(ANN, {"h/d/f1", file, days(40)}), as(ANN, {"h/d/f2", file, days(40)}),
		     as(ANN, {"h/x", dir, days(2)}), as(ANN, {"h/x/g", file, days(40)})},
	 .args = {"h/d/f1", "h/x/g", "h//d/f2"},
	 .out = "h/d/f1\r\ngone....\nh/x/g\r\ngone....\nh//d/f2\r\ngone....\n3\n",
	 .remaining = paths{"h/", "h/d/", "h/x/"}, .tracer = {"-e", "trace=openat"},
	 .opens = std::pair<std::string, size_t>{"d", 1}},
	// The removal of an empty directory forgets only the kept directories
	// that a way may have reached through it: h/d is opened once.
	{.name = "a_directory_removed_leaves_the_others_kept", .tool = monthpurge,
	 .fixture = {as(ANN, {"h", dir, days(2)}), as(ANN, {"h/d", dir, days(2)}),
		     as(ANN, {"h/d/f1", file, days(40)}), as(ANN, {"h/d/f2", file, days(40)}),
		     as(ANN, {"h/x", dir, days(2)}), as(ANN, {"h/x/e", dir, days(40)})},
	 .args = {"h/d/f1", "h/x/e", "h/d/f2"},
	 .out = "h/d/f1\r\ngone....\nh/x/e\r\ngone....\nh/d/f2\r\ngone....\n3\n",
	 .remaining = paths{"h/", "h/d/", "h/x/"}, .tracer = {"-e", "trace=openat"},
	 .opens = std::pair<std::string, size_t>{"d", 1}},
	// glbvs and yacxa hash alike: the directory kept for the one serves
	// no path through the other, and yacxa/f2 is new.
	{.name = "a_kept_directory_is_found_by_its_name_not_by_its_hash", .tool = monthpurge,
	 .fixture = {as(ANN, {"a", dir, days(2)}), as(ANN, {"a/glbvs", dir, days(2)}),
		     {"a/glbvs/f1", file, days(40)}, {"a/glbvs/f2", file, days(40)},
		     as(ANN, {"a/yacxa", dir, days(2)}), {"a/yacxa/f2", file, days(2)}},
	 .args = {"glbvs/f1", "yacxa/f2"}, .out = "glbvs/f1\r\ngone....\n1\n",
	 .remaining = paths{"a/", "a/glbvs/", "a/glbvs/f2", "a/yacxa/", "a/yacxa/f2"},
	 .cwd = "a", .hashed_alike = {"glbvs", "yacxa"}},
	// The removal of the link l, named from the current directory, ends
	// the way from / that went through it: d/s/y is not reached.
	{.name = "a_removed_link_is_forgotten_by_the_way_from_the_root_too", .tool = monthpurge,
	 .fixture = {{"a", dir, days(2)}, {"a/l", link, 0, "../d"}, {"d", dir, days(40)},
		     {"d/s", dir, days(2)}, {"d/s/x", file, days(40)}, {"d/s/y", file, days(40)}},
	 .args = {"{root}/a/l/s/x", "l", "{root}/a/l/s/y"},
	 .out = "{root}/a/l/s/x\r\ngone....\nl\r\ngone....\n2\n",
	 .remaining = paths{"a/", "d/", "d/s/", "d/s/y"}, .cwd = "a"},
	// Her link in h/a, which the first path leaves kept, is followed and
	// judged as the walk judges it: she may not search vault, where it
	// ends.
	{.name = "a_link_in_a_kept_holder_is_judged_by_her_reach", .tool = monthpurge,
	 .fixture = {as(ANN, {"h", dir, days(2)}), as(ANN, {"h/a", dir, days(2)}),
		     as(ANN, {"h/a/x", dir, days(2)}), {"h/a/x/f", file, days(40)},
		     as(ANN, {"h/b", dir, days(2)}), as(ANN, {"h/b/x", dir, days(2)}),
		     {"h/b/x/f", file, days(40)}, {"vault", dir, days(2), "", 0700},
		     as(ANN, {"vault/x", dir, days(2)}), {"vault/x/g", file, days(40)},
		     as(ANN, {"h/a/l", link, 0, "../../vault/x"})},
	 .args = {"h/a/x/f", "h/b/x/f", "h/a/l/g"},
	 .out = "h/a/x/f\r\ngone....\nh/b/x/f\r\ngone....\nh/a/l/g\r\n3\n",
	 .err = refused("h/a/l/g", "symbolic link", "h/a/l", "user ann"), .status = exited(1),
	 .remaining = paths{"h/", "h/a/", "h/a/l", "h/a/x/", "h/b/", "h/b/x/", "vault/", "vault/x/",
			    "vault/x/g"}},
	// bea's directory in ann's h/a, which the first path leaves kept: the
	// step into it is untrusted, and ann could not remove f herself.
	{.name = "another_users_directory_in_a_kept_holder_is_untrusted", .tool = monthpurge,
	 .fixture = {as(ANN, {"h", dir, days(2)}), as(ANN, {"h/a", dir, days(2)}),
		     as(ANN, {"h/a/x", dir, days(2)}), {"h/a/x/f", file, days(40)},
		     as(BEA, {"h/a/y", dir, days(2)}), {"h/a/y/f", file, days(40)},
		     as(ANN, {"h/b", dir, days(2)}), as(ANN, {"h/b/x", dir, days(2)}),
		     {"h/b/x/f", file, days(40)}},
	 .args = {"h/a/x/f", "h/b/x/f", "h/a/y/f"},
	 .out = "h/a/x/f\r\ngone....\nh/b/x/f\r\ngone....\nh/a/y/f\r\n3\n",
	 .err = refused("h/a/y/f", "directory", "h/a/y", "user ann"), .status = exited(1),
	 .remaining = paths{"h/", "h/a/", "h/a/x/", "h/a/y/", "h/a/y/f", "h/b/", "h/b/x/"}},
	// The level b/a that the first path leaves kept is where the second
	// goes out of by '..': back in b, the step into a is no longer on the
	// way, and bea, who could have put a there, is no steerer of z/f.
	{.name = "a_kept_level_left_by_dot_dot_drops_its_untrusted_entry", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"b", dir, days(2), "", 01777}), as(BEA, {"b/a", dir, days(2), "", 0700}),
		     as(NOBODY, {"b/z", dir, days(2)}), as(NOBODY, {"b/z/f", file, days(40)})},
	 .args = {"b/a/g", "b/a/../z/f"}, .out = "b/a/../z/f\r\ngone....\n1\n",
	 .remaining = paths{"b/", "b/a/", "b/z/"}},
	// The same way into ann's y: the refusal names the step into y and
	// those who could have put y there, as a run of that path alone does.
	{.name = "a_kept_level_left_by_dot_dot_is_not_named_in_a_refusal", .tool = monthpurge,
	 .fixture = {as(NOBODY, {"b", dir, days(2), "", 01777}), as(BEA, {"b/a", dir, days(2), "", 0700}),
		     as(ANN, {"b/y", dir, days(2)}), as(ANN, {"b/y/f", file, days(40)})},
	 .args = {"b/a/g", "b/a/../y/f"}, .out = "b/a/../y/f\r\n1\n",
	 .err = refused("b/a/../y/f", "directory", "b/a/../y", "user nobody or user ann"),
	 .status = exited(1)},
	// The removal of h/d, kept by the first path, forgets it: the third
	// path opens d again, and finds nothing.
	{.name = "a_removed_directory_is_kept_no_longer", .tool = monthpurge,
	 .fixture = {as(ANN, {"h", dir, days(2)}), as(ANN, {"h/d", dir, days(40)})},
	 .args = {"h/d/none", "h/d", "h/d/none"}, .out = "h/d\r\ngone....\n1\n",
	 .remaining = paths{"h/"}, .tracer = {"-e", "trace=openat"},
	 .opens = std::pair<std::string, size_t>{"d", 2}},
	// The directories kept between the ways, and those they were entered
	// from, are closed at the end: those of the first two paths, and
	// those of the last three, opened after the way from / to h, whose
	// levels stay open to the end.
	{.name = "purge_leaves_no_handle_of_its_kept_directories_open", .tool = monthpurge,
	 .fixture = {as(ANN, {"h", dir, days(2)}), as(ANN, {"h/a", dir, days(2)}),
		     as(ANN, {"h/a/x", dir, days(2)}), as(ANN, {"h/a/y", dir, days(2)}),
		     {"h/a/x/f", file, days(40)}, {"h/a/y/f", file, days(40)},
		     as(ANN, {"h/b", dir, days(2)}), as(ANN, {"h/b/x", dir, days(2)}),
		     as(ANN, {"h/b/y", dir, days(2)}), {"h/b/x/f", file, days(40)},
		     {"h/b/y/f", file, days(40)}, as(ANN, {"h/c", dir, days(2)}),
		     as(ANN, {"h/c/x", dir, days(2)}), {"h/c/x/f", file, days(40)}},
	 .args = {"h/a/x/f", "h/b/x/f", "{root}/h/c/x/f", "h/a/y/f", "h/b/y/f"},
	 .out = "h/a/x/f\r\ngone....\nh/b/x/f\r\ngone....\n{root}/h/c/x/f\r\ngone....\n"
		"h/a/y/f\r\ngone....\nh/b/y/f\r\ngone....\n5\n",
	 .remaining = paths{"h/", "h/a/", "h/a/x/", "h/a/y/", "h/b/", "h/b/x/", "h/b/y/", "h/c/",
			    "h/c/x/"},
	 .leaves_no_handle = true},
};
// clang-format on

void PrintTo(const way_case &c, std::ostream *os)
{
	*os << c.name;
}

struct way_test : testing::TestWithParam<way_case> {};

TEST_P(way_test, run)
{
	const way_case &c = GetParam();
	for (const std::string &name : c.hashed_alike)
		ASSERT_EQ(name_hash(name), name_hash(c.hashed_alike[0]))
			<< name << " and " << c.hashed_alike[0]
			<< " no longer share a name hash: the row needs another pair";
	if (std::string why = cannot_set_owners(c.fixture); !why.empty())
		GTEST_SKIP() << why;
	if (!c.tracer.empty())
		if (std::string why = cannot_trace(); !why.empty())
			GTEST_SKIP() << why;
	for (const std::string &shim :
	     {c.options.preload, std::string(c.leaves_no_handle ? DESCRIPTOR_COUNT_SHIM : "")})
		if (!shim.empty() && access(shim.c_str(), R_OK) != 0)
			GTEST_SKIP() << shim << " was not built";
	temp_dir dir;
	if (walks_from_the_root(c))
		if (std::string why = way_not_roots(dir.path); !why.empty())
			GTEST_SKIP() << why;
	entries fixture = c.fixture;
	for (entry &e : fixture)
		e.target = rooted(e.target, dir.path);
	ASSERT_EQ(build_fixture(dir.path, fixture, time(nullptr)), "") << "broken fixture";
	temp_dir files;
	run_options options = c.options;
	for (const std::string &skip : {use_accounts(files.path, c.databases, options),
					c.setup != nullptr ? c.setup(dir.path) : ""}) {
		if (skip.starts_with("broken fixture"))
			FAIL() << skip;
		if (!skip.empty())
			GTEST_SKIP() << skip;
	}
	std::vector<tree_entry> before = snapshot_tree(dir.path);

	options.cwd = dir.path + "/" + c.cwd;
	paths args;
	for (const std::string &a : c.args)
		args.push_back(rooted(a, dir.path));
	std::string path = c.tool.path;
	std::string name = c.tool.name;
	std::string trace = files.path + "/trace";
	if (!c.tracer.empty()) {
		// A sanitized build's leak check cannot run under ptrace.
		paths traced = {"-f", "-o", trace, "-E", "ASAN_OPTIONS=detect_leaks=0"};
		traced.insert(traced.end(), c.tracer.begin(), c.tracer.end());
		traced.insert(traced.end(), {"--", path});
		traced.insert(traced.end(), args.begin(), args.end());
		args = traced;
		path = strace_path;
		name = "strace";
	}
	std::string report = files.path + "/descriptors";
	if (c.leaves_no_handle) {
		options.preload = DESCRIPTOR_COUNT_SHIM;
		options.env.push_back("DESCRIPTOR_REPORT=" + report);
	}
	run_result r = run_program(path, name, args, options);

	ASSERT_EQ(r.err.rfind("harness:", 0), std::string::npos) << "broken harness: " << r.err;
	EXPECT_EQ(r.out, rooted(c.out, dir.path));
	EXPECT_EQ(r.err, rooted(c.err, dir.path));
	EXPECT_EQ(r.status, c.status);
	if (c.remaining) {
		EXPECT_EQ(list_tree(dir.path), *c.remaining);
	} else {
		EXPECT_EQ(snapshot_tree(dir.path), before);
	}
	if (c.opens) {
		std::string traced = read_text(trace);
		EXPECT_EQ(opens_of(traced, c.opens->first), c.opens->second) << traced;
	}
	if (c.leaves_no_handle) {
		descriptor_counts n = read_descriptor_report(report);
		ASSERT_NE(n.start, -1) << "no count of descriptors from " << DESCRIPTOR_COUNT_SHIM;
		EXPECT_LE(n.end, n.start)
			<< n.end << " open at the end, " << n.start << " at the start";
	}
}

std::string case_name(const testing::TestParamInfo<way_case> &info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(pinned, way_test, testing::ValuesIn(way_cases), case_name);

} // namespace
