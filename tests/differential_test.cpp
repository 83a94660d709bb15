// The tools against find over a random tree: both must pick the same
// entries, and the purges must remove exactly those that can be removed.
#include <limits.h>
#include <locale.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using paths = std::vector<std::string>;

const char *const find_path = "/usr/bin/find";

unsigned seed()
{
	const char *s = getenv("AGESWEEP_TEST_SEED");
	return s ? static_cast<unsigned>(strtoul(s, nullptr, 10)) : 20261221U;
}

// The present, then each tool's limit once, in the order of the list.
std::vector<time_t> limits()
{
	std::vector<time_t> bases = {0};
	for (const program &tool : all_tools)
		if (std::find(bases.begin(), bases.end(), days(tool.age_days)) == bases.end())
			bases.push_back(days(tool.age_days));
	return bases;
}

// Ages on both sides of every limit and of the present.  None comes
// within an hour of a limit, so that the seconds between two runs cannot
// change what either picks.
time_t random_age(std::mt19937 &rng)
{
	static const std::vector<time_t> bases = limits();
	time_t base = bases[std::uniform_int_distribution<size_t>(0, bases.size() - 1)(rng)];
	time_t offset = std::uniform_int_distribution<time_t>(3600, days(20))(rng);
	return std::bernoulli_distribution(0.5)(rng) ? base + offset : base - offset;
}

std::string random_name(std::mt19937 &rng, size_t index)
{
	static const char odd[] = " %-*?[\\'\"\t\x01\x7f\x80\xe9\xff!(";
	std::string name;
	for (int n = std::uniform_int_distribution<int>(0, 3)(rng); n > 0; n--)
		name += odd[std::uniform_int_distribution<size_t>(0, sizeof odd - 2)(rng)];
	return name + std::to_string(index);
}

struct random_tree {
	std::vector<entry> entries;
	paths args; // every top-level entry, spelt one way or another
	std::map<std::string, std::string> name_of; // the top-level name that each argument names
	std::set<std::string> unremovable;          // non-empty directories
};

// The ways to a top-level name: through '.', '..', a link of root's to
// the directory itself, and a link followed by '..'.
std::string spelling(std::mt19937 &rng, const std::string &name)
{
	static const char *const ways[] = {"./",    ".//./",          "targets/../",
					   "self/", "to-targets/../", "self/targets/../self/"};
	return ways[std::uniform_int_distribution<size_t>(0, std::size(ways) - 1)(rng)] + name;
}

void add_arg(random_tree &t, std::mt19937 &rng, const std::string &name)
{
	std::string arg = spelling(rng, name);
	t.args.push_back(arg);
	t.name_of[arg] = name;
}

random_tree make_tree(unsigned tree_seed, size_t count)
{
	std::mt19937 rng(tree_seed);
	random_tree t;
	// Link targets live apart, never named on the command line.
	t.entries.push_back({"targets", entry_type::dir, days(2)});
	t.entries.push_back({"self", entry_type::link, days(2), "."});
	t.entries.push_back({"to-targets", entry_type::link, days(2), "targets"});
	for (size_t i = 0; i < count; i++) {
		std::string name = random_name(rng, i);
		time_t age = random_age(rng);
		switch (std::uniform_int_distribution<int>(0, 10)(rng)) {
		case 0:
			t.entries.push_back({name, entry_type::dir, age});
			break;
		case 1:
			t.entries.push_back({name, entry_type::dir, age});
			t.entries.push_back({name + "/inside", entry_type::file, random_age(rng)});
			t.unremovable.insert(name);
			break;
		case 2:
		case 3: {
			std::string target = "targets/" + std::to_string(i);
			t.entries.push_back({target, entry_type::file, age});
			t.entries.push_back({name, entry_type::link, random_age(rng), target});
			break;
		}
		case 4:
			t.entries.push_back({name, entry_type::file, age});
			t.entries.push_back({name + "=", entry_type::hard_link, age, name});
			add_arg(t, rng, name + "=");
			break;
		case 5:
			// A link that points nowhere, as old as anything else.
			t.entries.push_back({name, entry_type::link, age, "targets/none"});
			break;
		default:
			t.entries.push_back({name, entry_type::file, age});
			break;
		}
		add_arg(t, rng, name);
	}
	std::shuffle(t.args.begin(), t.args.end(), rng);
	return t;
}

paths split(const std::string &text, const std::string &separator)
{
	paths parts;
	for (size_t start = 0, end; start < text.size(); start = end + separator.size()) {
		end = text.find(separator, start);
		if (end == std::string::npos)
			end = text.size();
		parts.push_back(text.substr(start, end - start));
	}
	return parts;
}

// What find picks, as yearpurge(1) gives it for a preview: a modification
// time at least one second before the instant exactly limit seconds ago,
// and never a link that points nowhere.
paths find_inactive(const std::string &dir, const paths &args, time_t limit)
{
	paths find_args = {"-L"};
	find_args.insert(find_args.end(), args.begin(), args.end());
	std::string cutoff = "@" + std::to_string(time(nullptr) - limit - 1);
	find_args.insert(find_args.end(),
			 {"-prune", "!", "-type", "l", "!", "-newermt", cutoff, "-print0"});
	run_result r = run_program(find_path, "find", find_args, {.cwd = dir});
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, exited(0));
	return split(r.out, std::string(1, '\0'));
}

// The name lines of a run, checked to end with the right count.
paths names_in(const std::string &out)
{
	paths lines = split(out, "\r\n");
	EXPECT_FALSE(lines.empty());
	if (lines.empty())
		return {};
	std::string count = lines.back();
	lines.pop_back();
	EXPECT_EQ(count, std::to_string(lines.size()) + "\n");
	return lines;
}

// A name as diagnostics show it: control characters and the backslash
// escaped, C1 ones too, whether as UTF-8 or as single bytes 0x80 to 0x9F
// that are no UTF-8 as the C library's decoder has it.
std::string escaped(const std::string &name)
{
	static const char hex[] = "0123456789abcdef";
	static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
	EXPECT_NE(utf8, nullptr) << "no C.UTF-8 locale to decode names with";
	locale_t before = uselocale(utf8 ? utf8 : LC_GLOBAL_LOCALE);
	std::string shown;
	for (size_t i = 0; i < name.size();) {
		mbstate_t state = {};
		wchar_t wc = 0;
		size_t n = mbrtowc(&wc, name.data() + i, name.size() - i, &state);
		bool control = wc < 0x20 || (wc >= 0x7f && wc < 0xa0) || wc == '\\';
		if (n != 0 && n <= MB_LEN_MAX && !control) {
			shown.append(name, i, n);
			i += n;
			continue;
		}
		auto c = static_cast<unsigned char>(name[i++]);
		if (n > MB_LEN_MAX && c >= 0xa0)
			shown += static_cast<char>(c); // no UTF-8, and no C1 control
		else if (c == '\\')
			shown += "\\\\";
		else if (c == '\t')
			shown += "\\t";
		else
			shown += {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
	}
	uselocale(before);
	return shown;
}

// The snapshot of a tree without the given top-level entries and what
// lies below them.
std::vector<tree_entry> without(const std::vector<tree_entry> &snapshot,
				const std::set<std::string> &removed)
{
	std::vector<tree_entry> kept;
	for (const tree_entry &e : snapshot)
		if (!removed.count(e.path.substr(0, e.path.find('/'))))
			kept.push_back(e);
	return kept;
}

struct differential_test : testing::Test {
	unsigned tree_seed = seed();
	random_tree tree = make_tree(tree_seed, 400);

	void SetUp() override
	{
		if (access(find_path, X_OK) != 0)
			GTEST_SKIP() << find_path << " is not there to compare with";
	}

	std::string build(const temp_dir &dir)
	{
		return build_fixture(dir.path, tree.entries, time(nullptr));
	}
};

TEST_F(differential_test, scan_picks_what_find_picks)
{
	SCOPED_TRACE("AGESWEEP_TEST_SEED=" + std::to_string(tree_seed));
	for (const program &tool : all_tools) {
		if (tool.purges)
			continue;
		SCOPED_TRACE(tool.name);
		temp_dir dir;
		ASSERT_EQ(build(dir), "") << "broken fixture";
		paths expected = find_inactive(dir.path, tree.args, days(tool.age_days));
		run_result r = run_program(tool.path, tool.name, tree.args, {.cwd = dir.path});
		EXPECT_EQ(names_in(r.out), expected);
		EXPECT_EQ(r.status, exited(0));
		EXPECT_GT(expected.size(), tree.args.size() / 10)
			<< "too few inactive entries to compare";
	}
}

TEST_F(differential_test, purges_remove_what_find_picks_and_nothing_else)
{
	SCOPED_TRACE("AGESWEEP_TEST_SEED=" + std::to_string(tree_seed));
	for (const program &p : all_tools) {
		if (!p.purges)
			continue;
		SCOPED_TRACE(p.name);
		temp_dir dir;
		ASSERT_EQ(build(dir), "") << "broken fixture";
		std::vector<tree_entry> before = snapshot_tree(dir.path);
		paths picked = find_inactive(dir.path, tree.args, days(p.age_days));

		std::string out, err;
		std::set<std::string> removed;
		for (const std::string &arg : picked) {
			out += arg + "\r\n";
			const std::string &name = tree.name_of.at(arg);
			if (tree.unremovable.count(name)) {
				err += std::string(p.name) + ": cannot remove '" + escaped(arg) +
				       "': Directory not empty\n";
			} else {
				out += p.removal_line;
				removed.insert(name);
			}
		}
		out += std::to_string(picked.size()) + "\n";

		run_result r = run_program(p.path, p.name, tree.args, {.cwd = dir.path});
		EXPECT_EQ(r.out, out);
		EXPECT_EQ(r.err, err);
		EXPECT_EQ(r.status, exited(err.empty() ? 0 : 1));
		EXPECT_EQ(snapshot_tree(dir.path), without(before, removed));
	}
}

} // namespace
