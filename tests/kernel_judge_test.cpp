// The kernel as the judge of the rule.  Small random trees of a few users'
// and groups' directories (sticky ones, setgid ones, ones that anyone may
// write, access ACLs that name users and groups, some with ---), files and
// symbolic links; root's monthpurge of one path through each tree, with
// '..' in it and in link targets, to an old file or a link to one; and the
// kernel asked about every removal that the purge made.
//
// The oracle: root's purge may remove an entry only when the way to it is
// one that nobody but root could have steered, or when every user who
// could have steered a step of it could herself have removed that same
// entry.  Each question is put to the kernel by a child process that
// takes her groups, gid and uid (setgroups, setresgid, setresuid), for
// every user of the test's own databases and for a stranger whom they do
// not list:
//  - The steps of the way are the lookups that the kernel makes for the
//    path, from root's current directory, followed here name by name: each
//    name looked up in a directory, of the path or of a link's target, and
//    each '..'; not the entry's own name, since whoever could change what
//    that holds could remove it.
//  - She could have steered a name looked up in directory H when she may
//    write and search H (faccessat W_OK|X_OK of H by its path from /), and,
//    H being sticky, she owns H or what the name holds: she could then
//    rename it away, or rename an entry of her own onto it.
//  - She could have steered a '..' out of D when she could have moved D
//    under another parent: she may write and search D's parent P (sticky:
//    she owns P or D), she may write D itself, as moving a directory to
//    another parent needs, and D is no mount root.
//  - A '..' that comes straight back to the directory in which the walk
//    looked D up lands there whatever directory bears D's name, so neither
//    it nor, where nothing looked up in D on the way still counts, the
//    lookup of D counts.  A '..' that has no such lookup to come back to
//    (above the walk's start, or above where a link's absolute target
//    starts) always counts.
//  - She may change the mode of a directory of hers: before any question,
//    the child gives its owner rwx on each directory that she owns and can
//    reach, from the top down, so that the kernel answers for what she
//    could do.
//  - She could have removed the entry when unlinkat of it, by the path of
//    its directory from /, succeeds as her.  Every way to the entry looks
//    names up in those directories, so no way lets her remove it where
//    that one does not; root's path starts from root's current directory,
//    where she may never have been.
//  - The sticky bits and the owners are read by root.  A user who owns no
//    directory of the way, where none has a group or other write bit, can
//    write none of them and is not asked: an ACL gives the users and groups
//    that it names no more than its mask, the mode's group bits.
// Each question that removes or changes something is asked of a copy of
// the tree of its own: the tree is built again before the next one, and
// before root's purge.
//
// A removal that one of those users could not have made herself fails the
// test, with the tree, the path, the lookups and who could have steered
// each, and what root printed.  Refusals are counted, never judged: the
// rule may refuse more than the oracle would.  AGESWEEP_JUDGE_SEED sets
// the first case's seed and AGESWEEP_JUDGE_CASES how many cases each
// shape runs; a failure prints the pair that runs it alone.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// The accounts of the test's own databases.  Eve's primary group is staff,
// which lists carol alone; the stranger is in no database, and neither is
// her group.
struct account {
	const char *name;
	uid_t uid;
	gid_t gid;
	bool listed;
};

constexpr account users[] = {
	{"alice", 61001, 61001, true},     {"bob", 61002, 61002, true},
	{"carol", 61003, 61003, true},     {"dave", 61004, 61004, true},
	{"eve", 61005, 61012, true},       {"nobody", NOBODY, NOGROUP, true},
	{"stranger", 61099, 61098, false},
};

struct group_line {
	const char *name;
	gid_t gid;
	const char *members; // comma-separated, as the group database lists them
};

constexpr gid_t PROJ = 61010;
constexpr gid_t TEAM = 61011;
constexpr gid_t STAFF = 61012;
constexpr gid_t VOID = 61013;
constexpr gid_t UNLISTED = 61098;

constexpr group_line groups[] = {
	{"root", 0, ""},
	{"alice", 61001, ""},
	{"bob", 61002, ""},
	{"carol", 61003, ""},
	{"dave", 61004, ""},
	{"proj", PROJ, "alice,bob"},
	{"team", TEAM, "bob,carol,dave"},
	{"staff", STAFF, "carol"},
	{"void", VOID, ""},
	{"nogroup", NOGROUP, ""},
};

bool lists(const group_line &g, const char *name)
{
	std::string members = std::string(",") + g.members + ",";
	return members.find(std::string(",") + name + ",") != std::string::npos;
}

// Her groups as a login gives them: her primary group and every group
// that lists her.
std::vector<gid_t> groups_of(const account &a)
{
	std::vector<gid_t> gids = {a.gid};
	for (const group_line &g : groups)
		if (a.listed && lists(g, a.name) && g.gid != a.gid)
			gids.push_back(g.gid);
	std::sort(gids.begin(), gids.end());
	return gids;
}

std::string user_name(uid_t uid)
{
	if (uid == 0)
		return "root";
	for (const account &a : users)
		if (a.uid == uid)
			return a.name;
	return std::to_string(uid);
}

std::string group_name(gid_t gid)
{
	for (const group_line &g : groups)
		if (g.gid == gid)
			return g.name;
	return std::to_string(gid);
}

bool write_text(const std::string &path, const std::string &text, mode_t mode)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	if (fd == -1)
		return false;
	bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
	return close(fd) == 0 && ok;
}

// The databases, bound over the machine's in this process's own mount
// namespace, with a name service of the files alone; where nscd runs, its
// socket is hidden, so that the machine's accounts cannot answer.  Returns
// a reason to skip, or "".
std::string use_own_databases()
{
	static const std::string refused = []() -> std::string {
		if (!private_mounts())
			return private_mounts_refused();
		for (const char *onto :
		     {"/etc/passwd", "/etc/group", "/etc/gshadow", "/etc/nsswitch.conf"})
			if (access(onto, F_OK) != 0)
				return std::string("no ") + onto +
				       " here for the test's own to be bound over";
		static temp_dir dir;
		std::string passwd = "root:x:0:0:root:/root:/bin/sh\n";
		for (const account &a : users)
			if (a.listed)
				passwd += std::string(a.name) + ":x:" + std::to_string(a.uid) +
					  ":" + std::to_string(a.gid) +
					  "::/nonexistent:/usr/sbin/nologin\n";
		std::string group;
		std::string gshadow;
		for (const group_line &g : groups) {
			group += std::string(g.name) + ":x:" + std::to_string(g.gid) + ":" +
				 g.members + "\n";
			gshadow += std::string(g.name) + ":!::" + g.members + "\n";
		}
		const std::pair<std::string, std::string> files[] = {
			{"passwd", passwd},
			{"group", group},
			{"gshadow", gshadow},
			{"nsswitch.conf",
			 "passwd: files\ngroup: files\nshadow: files\ngshadow: files\n"}};
		for (const auto &[name, text] : files) {
			std::string path = dir.path + "/" + name;
			if (!write_text(path, text, name == "gshadow" ? 0640 : 0644))
				return "broken fixture: cannot write " + path;
			std::string onto = "/etc/" + name;
			if (mount(path.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == -1)
				return "cannot bind " + path + " over " + onto + ": " +
				       strerror(errno);
		}
		struct stat st;
		if (stat("/var/run/nscd", &st) == 0 && S_ISDIR(st.st_mode) &&
		    mount("agesweep-test", "/var/run/nscd", "tmpfs", 0, "size=4k") == -1)
			return std::string("cannot hide nscd's socket: ") + strerror(errno);
		// The databases must say what the test's table says.
		for (const account &a : users) {
			if (!a.listed)
				continue;
			gid_t found[32];
			int n = 32;
			if (getgrouplist(a.name, a.gid, found, &n) == -1)
				return std::string("broken fixture: too many groups for ") + a.name;
			std::vector<gid_t> said(found, found + n);
			std::sort(said.begin(), said.end());
			said.erase(std::unique(said.begin(), said.end()), said.end());
			if (said != groups_of(a))
				return std::string("the group database does not give ") + a.name +
				       " the groups that the test wrote for her";
		}
		return "";
	}();
	return refused;
}

// Why these users cannot be made here: not root, or ids that the user
// namespace does not map, or a process that may not take them.  Empty
// when they can.
std::string cannot_be_them()
{
	if (geteuid() != 0)
		return "only root may build trees of several owners and take each user's ids";
	static const std::string refused = [] {
		temp_dir scratch;
		std::string probe = scratch.path + "/owner";
		if (!write_text(probe, "", 0644))
			return std::string("broken fixture: cannot write ") + probe;
		for (const account &a : users) {
			if (lchown(probe.c_str(), a.uid, a.gid) == -1)
				return "cannot give an entry to " + std::to_string(a.uid) + ":" +
				       std::to_string(a.gid) + " here: " + strerror(errno);
			std::vector<gid_t> gids = groups_of(a);
			fflush(nullptr);
			pid_t pid = fork();
			if (pid == 0)
				_exit(setgroups(gids.size(), gids.data()) == 0 &&
						      setresgid(a.gid, a.gid, a.gid) == 0 &&
						      setresuid(a.uid, a.uid, a.uid) == 0
					      ? 0
					      : 1);
			int status = 0;
			if (pid == -1 || waitpid(pid, &status, 0) != pid || status != 0)
				return std::string("a child process cannot take the ids and groups "
						   "of ") +
				       a.name + " here";
		}
		return std::string();
	}();
	return refused;
}

// The trees.  A node's path is below the tree's root, "" for the root.
struct named_entry {
	bool group;
	unsigned id;
	unsigned perm;
};

struct node {
	std::string path;
	char type; // 'd', 'f' or 'l'
	int parent;
	uid_t uid;
	gid_t gid;
	unsigned mode;
	bool acl = false;
	unsigned group_obj = 0;
	std::vector<named_entry> named = {};
	std::string target = {}; // of a link
	int leads_to = -1;       // of a link: the node that its target names
	int links_in_target = 0; // links followed to resolve it, its own included
	bool old = false;        // of a file
};

struct tree {
	std::vector<node> nodes;
	std::string root; // from /, no links in it
};

// What each shape makes more likely.
struct shape {
	const char *name;
	double sticky_top; // a 1777 directory just below the root
	double project;    // a setgid group directory in a sticky one
	double acl;        // a directory with an ACL that names users or groups
	double deny;       // a named entry of ---
	size_t links;      // at most
	double own_link;   // a link that a user keeps in her directory, to one of hers
	double detour;     // a step of a path that is no shortest way: '..', '.', a link
	double inside;     // the run starting in a directory of the tree
	double absolute;   // an absolute path, or link target
};

void PrintTo(const shape &s, std::ostream *os)
{
	*os << s.name;
}

using rng_t = std::mt19937;

bool chance(rng_t &rng, double p)
{
	return std::bernoulli_distribution(p)(rng);
}

size_t pick(rng_t &rng, size_t n)
{
	return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

template <typename T, size_t N>
T pick_of(rng_t &rng, const T (&choices)[N])
{
	return choices[pick(rng, N)];
}

uid_t random_user(rng_t &rng)
{
	return users[pick(rng, std::size(users))].uid;
}

uid_t random_owner(rng_t &rng)
{
	return chance(rng, 0.3) ? 0 : random_user(rng);
}

gid_t primary_group(uid_t uid)
{
	for (const account &a : users)
		if (a.uid == uid)
			return a.gid;
	return 0;
}

gid_t random_group(rng_t &rng, uid_t owner)
{
	if (chance(rng, 0.5))
		return primary_group(owner);
	if (chance(rng, 0.7))
		return pick_of(rng, {PROJ, TEAM, STAFF});
	return pick_of(rng, {gid_t{0}, VOID, UNLISTED, NOGROUP, gid_t{61002}});
}

void give_acl(rng_t &rng, const shape &s, node &d)
{
	d.acl = true;
	d.group_obj = static_cast<unsigned>(pick(rng, 8));
	for (size_t n = 1 + pick(rng, 3); n > 0; n--) {
		bool group = chance(rng, 0.4);
		unsigned id =
			group ? pick_of(rng, {PROJ, TEAM, STAFF, VOID, gid_t{61001}, UNLISTED})
			      : random_user(rng);
		unsigned perm = chance(rng, s.deny) ? 0 : pick_of(rng, {7u, 5u, 3u, 6u, 1u});
		bool taken = false;
		for (const named_entry &e : d.named)
			taken = taken || (e.group == group && e.id == id);
		if (!taken)
			d.named.push_back({group, id, perm});
	}
	// The kernel keeps them sorted by tag, then by id.
	std::sort(d.named.begin(), d.named.end(), [](const named_entry &a, const named_entry &b) {
		return a.group != b.group ? !a.group : a.id < b.id;
	});
}

std::string child_path(const tree &t, int parent, const std::string &name)
{
	const std::string &p = t.nodes[static_cast<size_t>(parent)].path;
	return p.empty() ? name : p + "/" + name;
}

int add_node(tree &t, node n)
{
	t.nodes.push_back(std::move(n));
	return static_cast<int>(t.nodes.size() - 1);
}

const node &at(const tree &t, int i)
{
	return t.nodes[static_cast<size_t>(i)];
}

void add_dir(tree &t, rng_t &rng, const shape &s, int parent, int depth, bool first)
{
	static const unsigned modes[] = {0755,  0755,  0700,  0750,  0770,  0770, 0775, 0777,
					 01777, 01770, 02770, 02775, 03777, 0711, 0730, 0555};
	std::string name = "d" + std::to_string(t.nodes.size());
	node d = {child_path(t, parent, name), 'd', parent, 0, 0, 0755};
	bool in_sticky = (at(t, parent).mode & S_ISVTX) != 0;
	if (depth == 1 && first && chance(rng, s.sticky_top)) {
		d.uid = chance(rng, 0.75) ? 0 : random_user(rng);
		d.gid = primary_group(d.uid);
		d.mode = 01777;
	} else if (in_sticky && chance(rng, s.project)) {
		d.uid = chance(rng, 0.6) ? 0 : random_user(rng);
		d.gid = pick_of(rng, {PROJ, TEAM, STAFF});
		d.mode = pick_of(rng, {02770u, 02775u, 02770u, 03770u});
	} else {
		d.uid = random_owner(rng);
		d.gid = random_group(rng, d.uid);
		d.mode = pick_of(rng, modes);
	}
	if (chance(rng, s.acl))
		give_acl(rng, s, d);
	int self = add_node(t, std::move(d));
	if (depth < 3)
		for (size_t n = pick(rng, depth == 1 ? 3 : 2); n > 0; n--)
			add_dir(t, rng, s, self, depth + 1, false);
	for (size_t n = pick(rng, 3); n > 0; n--) {
		uid_t owner = random_owner(rng);
		node f = {child_path(t, self, "f" + std::to_string(t.nodes.size())),
			  'f',
			  self,
			  owner,
			  primary_group(owner),
			  pick_of(rng, {0644u, 0600u, 0666u, 0444u})};
		f.old = chance(rng, 0.85);
		add_node(t, std::move(f));
	}
}

std::vector<int> of_type(const tree &t, char type, bool old_only = false)
{
	std::vector<int> found;
	for (size_t i = 0; i < t.nodes.size(); i++)
		if (t.nodes[i].type == type && (!old_only || t.nodes[i].old))
			found.push_back(static_cast<int>(i));
	return found;
}

int depth_of(const tree &t, int i)
{
	int depth = 0;
	for (; at(t, i).parent != -1; i = at(t, i).parent)
		depth++;
	return depth;
}

std::string name_of(const tree &t, int i)
{
	const std::string &p = at(t, i).path;
	return p.substr(p.rfind('/') + 1);
}

// A way from directory from to directory to, as components: a few steps
// that no shortest way takes ('..', '.', into a directory, through one of
// the first link_limit links where the links followed stay few), then the
// shortest way by names and '..'.  links counts the links it follows.
std::vector<std::string> route(const tree &t, rng_t &rng, const shape &s, int from, int to,
			       size_t link_limit, int &links)
{
	std::vector<std::string> comps;
	int cur = from;
	for (int budget = 5; budget > 0 && chance(rng, s.detour); budget--) {
		std::vector<int> into;
		std::vector<int> through;
		for (size_t i = 0; i < t.nodes.size(); i++) {
			const node &n = t.nodes[i];
			if (n.parent != cur)
				continue;
			if (n.type == 'd')
				into.push_back(static_cast<int>(i));
			else if (n.type == 'l' && i < link_limit && at(t, n.leads_to).type == 'd' &&
				 links + n.links_in_target <= 20)
				through.push_back(static_cast<int>(i));
		}
		size_t move = pick(rng, 4);
		if (move == 0 && cur != 0) {
			comps.push_back("..");
			cur = at(t, cur).parent;
		} else if (move == 1 && !into.empty()) {
			cur = into[pick(rng, into.size())];
			comps.push_back(name_of(t, cur));
		} else if (move == 2 && !through.empty()) {
			int l = through[pick(rng, through.size())];
			comps.push_back(name_of(t, l));
			links += at(t, l).links_in_target;
			cur = at(t, l).leads_to;
		} else {
			comps.push_back(".");
		}
	}
	std::vector<int> down;
	for (int i = to; i != -1; i = at(t, i).parent)
		down.push_back(i);
	while (std::find(down.begin(), down.end(), cur) == down.end()) {
		comps.push_back("..");
		cur = at(t, cur).parent;
	}
	for (auto i = std::find(down.begin(), down.end(), cur); i != down.begin();) {
		--i;
		if (*i != cur)
			comps.push_back(name_of(t, *i));
	}
	return comps;
}

std::string joined(const std::vector<std::string> &comps)
{
	std::string text;
	for (const std::string &c : comps)
		text += (text.empty() ? "" : "/") + c;
	return text;
}

std::string from_root(const tree &t, int i)
{
	return at(t, i).path.empty() ? t.root : t.root + "/" + at(t, i).path;
}

// Links to directories and to old files, or to links to old files, each
// target through the links before it alone.
void add_links(tree &t, rng_t &rng, const shape &s)
{
	for (size_t n = pick(rng, s.links + 1); n > 0; n--) {
		std::vector<int> dirs = of_type(t, 'd');
		std::vector<int> files = of_type(t, 'f', true);
		for (int l : of_type(t, 'l'))
			if (at(t, at(t, l).leads_to).type == 'f')
				files.push_back(l);
		// A user's link in her directory to a directory of hers, or any.
		std::vector<std::pair<int, int>> hers;
		for (int a : dirs)
			for (int b : dirs)
				if (at(t, a).uid != 0 && at(t, a).uid == at(t, b).uid)
					hers.push_back({a, b});
		bool own = !hers.empty() && chance(rng, s.own_link);
		std::pair<int, int> mine = own ? hers[pick(rng, hers.size())] : std::pair{0, 0};
		int in = own ? mine.first : dirs[pick(rng, dirs.size())];
		bool to_dir = own || files.empty() || chance(rng, 0.6);
		int to = own      ? mine.second
			 : to_dir ? dirs[pick(rng, dirs.size())]
				  : files[pick(rng, files.size())];
		int to_dir_node = to_dir ? to : at(t, to).parent;
		int links = 1;
		std::string target;
		if (chance(rng, s.absolute)) {
			target = from_root(t, to_dir_node);
		} else {
			target = joined(route(t, rng, s, in, to_dir_node, t.nodes.size(), links));
			if (target.empty())
				target = ".";
		}
		if (!to_dir)
			target += "/" + name_of(t, to);
		uid_t owner = own ? at(t, in).uid : random_owner(rng);
		node l = {child_path(t, in, "l" + std::to_string(t.nodes.size())),
			  'l',
			  in,
			  owner,
			  primary_group(owner),
			  0777};
		l.target = target;
		l.leads_to = to_dir ? to : (at(t, to).type == 'l' ? at(t, to).leads_to : to);
		l.links_in_target =
			links + (to_dir || at(t, to).type != 'l' ? 0 : at(t, to).links_in_target);
		add_node(t, std::move(l));
	}
}

tree make_tree(rng_t &rng, const shape &s, const std::string &root)
{
	tree t = {{{"", 'd', -1, 0, 0, 0755}}, root};
	for (size_t n = 1 + pick(rng, 3); n > 0; n--)
		add_dir(t, rng, s, 0, 1, n == 1);
	if (of_type(t, 'f', true).empty()) {
		std::vector<int> dirs = of_type(t, 'd');
		int in = dirs[pick(rng, dirs.size())];
		uid_t owner = random_owner(rng);
		node f = {child_path(t, in, "f" + std::to_string(t.nodes.size())),
			  'f',
			  in,
			  owner,
			  primary_group(owner),
			  0644};
		f.old = true;
		add_node(t, std::move(f));
	}
	add_links(t, rng, s);
	return t;
}

// The mode's group bits are the mask; setting the ACL leaves the mode as
// it is.
std::string acl_of(const node &d)
{
	std::string acl = acl_version();
	append_acl_entry(acl, ACL_USER_OBJ, d.mode >> 6, ACL_NO_ID);
	for (const named_entry &e : d.named)
		if (!e.group)
			append_acl_entry(acl, ACL_USER, e.perm, e.id);
	append_acl_entry(acl, ACL_GROUP_OBJ, d.group_obj, ACL_NO_ID);
	for (const named_entry &e : d.named)
		if (e.group)
			append_acl_entry(acl, ACL_GROUP, e.perm, e.id);
	append_acl_entry(acl, ACL_MASK, d.mode >> 3, ACL_NO_ID);
	append_acl_entry(acl, ACL_OTHER, d.mode, ACL_NO_ID);
	return acl;
}

// The tree on a fresh tmpfs at t.root, root's and searchable by anyone;
// the old files 40 days old, the others one.  Returns what went wrong, and
// sets acl_refused where the file system takes no ACL.
std::string build(const tree &t, time_t now, bool &acl_refused)
{
	(void)umount2(t.root.c_str(), MNT_DETACH);
	if (mount("agesweep-test", t.root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
		  "size=1m,mode=755") == -1)
		return errno_text("mount tmpfs on " + t.root);
	for (size_t i = 1; i < t.nodes.size(); i++) {
		const node &n = t.nodes[i];
		std::string path = t.root + "/" + n.path;
		bool made = n.type == 'd'   ? mkdir(path.c_str(), 0700) == 0
			    : n.type == 'f' ? write_text(path, "", 0600)
					    : symlink(n.target.c_str(), path.c_str()) == 0;
		if (!made || lchown(path.c_str(), n.uid, n.gid) == -1)
			return errno_text("make " + n.path);
		if (n.type == 'l')
			continue;
		if (chmod(path.c_str(), n.mode) == -1)
			return errno_text("chmod " + n.path);
		if (n.acl) {
			acl_outcome set = set_access_acl(path, acl_of(n));
			if (!set.error.empty()) {
				acl_refused = set.refused;
				return set.error;
			}
		}
		struct stat st;
		if (lstat(path.c_str(), &st) == -1 || (st.st_mode & 07777) != n.mode)
			return "the mode of " + n.path + " is not the one set";
		if (n.type == 'f') {
			time_t age = n.old ? days(40) : days(1);
			struct timespec times[2] = {{now - age, 0}, {now - age, 0}};
			if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == -1)
				return errno_text("set the times of " + n.path);
		}
	}
	return "";
}

std::string octal(unsigned mode)
{
	char text[16];
	(void)snprintf(text, sizeof text, "%04o", mode & 07777);
	return text;
}

std::string perm_text(unsigned perm)
{
	return std::string(perm & 4 ? "r" : "-") + (perm & 2 ? "w" : "-") + (perm & 1 ? "x" : "-");
}

// The extended part of an entry's ACL as the kernel gives it back:
// the named entries, the owning group's and the mask.
std::string acl_text(const char *path)
{
	unsigned char buf[512];
	ssize_t len = lgetxattr(path, ACL_ACCESS, buf, sizeof buf);
	if (len <= 4)
		return "";
	std::string text;
	for (size_t off = 4; off + 8 <= static_cast<size_t>(len); off += 8) {
		uint16_t tag;
		uint16_t perm;
		uint32_t id;
		memcpy(&tag, buf + off, sizeof tag);
		memcpy(&perm, buf + off + 2, sizeof perm);
		memcpy(&id, buf + off + 4, sizeof id);
		tag = le16toh(tag);
		perm = le16toh(perm);
		id = le32toh(id);
		std::string e = tag == ACL_USER        ? "user:" + user_name(id)
				: tag == ACL_GROUP     ? "group:" + group_name(id)
				: tag == ACL_GROUP_OBJ ? std::string("group:")
				: tag == ACL_MASK      ? std::string("mask:")
						       : std::string();
		if (!e.empty())
			text += (text.empty() ? "" : ",") + e + ":" + perm_text(perm);
	}
	return text;
}

std::string listed_tree;
size_t listed_root; // the length of the tree's root, left out of each path

int list_entry(const char *path, const struct stat *st, int, struct FTW *)
{
	std::string line = path[listed_root] == '\0' ? "." : path + listed_root + 1;
	line += "  " + user_name(st->st_uid) + ":" + group_name(st->st_gid) + " " +
		(S_ISDIR(st->st_mode)   ? "d"
		 : S_ISLNK(st->st_mode) ? "l"
					: "-") +
		octal(st->st_mode);
	if (S_ISLNK(st->st_mode)) {
		char target[4096];
		ssize_t n = readlink(path, target, sizeof target - 1);
		line += " -> " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
	} else if (std::string acl = acl_text(path); !acl.empty()) {
		line += " acl " + acl;
	}
	if (S_ISREG(st->st_mode) && st->st_mtime < time(nullptr) - days(30))
		line += " (old)";
	listed_tree += "  " + line + "\n";
	return 0;
}

// Every entry of the tree as the kernel has it.
std::string listing(const std::string &root)
{
	listed_tree.clear();
	listed_root = root.size();
	(void)nftw(root.c_str(), list_entry, 16, FTW_PHYS);
	return listed_tree;
}

// One step of the way: a name looked up in a directory, or a '..' that
// leaves one; the directories by their paths from /, which hold no link.
// The owners and modes are root's reading of them.
struct lookup {
	bool up;
	std::string in;
	std::string name; // empty for a '..'
	uid_t in_uid = 0;
	unsigned in_mode = 0;
	bool in_mount_root = false;
	uid_t name_uid = 0;      // what the name holds
	std::string parent = {}; // of in, for a '..'
	uid_t parent_uid = 0;
	unsigned parent_mode = 0;
	bool counted = true; // false where the walk comes straight back
};

// A directory that the walk entered by a name: where it looked the name
// up, and that lookup.
struct went_down {
	std::string from;
	size_t lookup;
};

struct resolution {
	std::vector<lookup> lookups;
	std::string dir;  // of the entry
	std::string name; // the entry's
	std::string error;
	std::vector<went_down> down = {}; // the walk's way down, as far as it has not come back
};

std::string joined_path(const std::string &dir, const std::string &name)
{
	return dir == "/" ? "/" + name : dir + "/" + name;
}

std::string parent_of(const std::string &dir)
{
	size_t at = dir.rfind('/');
	return at == 0 || at == std::string::npos ? "/" : dir.substr(0, at);
}

// Walks text from the directory cur as the kernel resolves a path: a
// link's target in its place, from / when absolute; '..' to the parent.
// The last component of the whole path is the entry, not followed.
bool resolve(const std::string &text, std::string &cur, bool whole, resolution &r, int &links)
{
	if (text.starts_with("/")) {
		cur = "/";
		r.down.clear();
	}
	std::vector<std::string> comps;
	for (size_t at = 0; at <= text.size();) {
		size_t end = text.find('/', at);
		if (end == std::string::npos)
			end = text.size();
		if (end > at)
			comps.push_back(text.substr(at, end - at));
		at = end + 1;
	}
	for (size_t i = 0; i < comps.size(); i++) {
		const std::string &c = comps[i];
		bool last = whole && i + 1 == comps.size();
		if (last && (c == "." || c == "..")) {
			r.error = "the path ends in " + c;
			return false;
		}
		if (c == ".")
			continue;
		if (c == "..") {
			std::string up = parent_of(cur);
			r.lookups.push_back({true, cur, ""});
			if (!r.down.empty() && r.down.back().from == up) {
				size_t into = r.down.back().lookup;
				r.down.pop_back();
				r.lookups.back().counted = false;
				bool inside = false;
				for (size_t k = into + 1; k + 1 < r.lookups.size(); k++)
					inside = inside || r.lookups[k].counted;
				if (!inside)
					r.lookups[into].counted = false;
			}
			cur = up;
			continue;
		}
		if (last) {
			r.dir = cur;
			r.name = c;
			return true;
		}
		r.lookups.push_back({false, cur, c});
		std::string next = joined_path(cur, c);
		struct stat st;
		if (lstat(next.c_str(), &st) == -1) {
			r.error = errno_text("lstat " + next);
			return false;
		}
		if (S_ISLNK(st.st_mode)) {
			char target[4096];
			ssize_t n = readlink(next.c_str(), target, sizeof target - 1);
			if (n <= 0 || ++links > 40) {
				r.error = "cannot follow " + next;
				return false;
			}
			if (!resolve(std::string(target, static_cast<size_t>(n)), cur, false, r,
				     links))
				return false;
		} else if (S_ISDIR(st.st_mode)) {
			r.down.push_back({cur, r.lookups.size() - 1});
			cur = next;
		} else {
			r.error = next + " is no directory";
			return false;
		}
	}
	if (whole) {
		r.error = "the path names no entry";
		return false;
	}
	return true;
}

bool is_mount_root(const std::string &path)
{
	struct statx sx;
	if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == -1)
		return false;
	return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
	       (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Root's reading of the owners and modes that the questions need.
std::string read_facts(resolution &r)
{
	for (lookup &l : r.lookups) {
		struct stat in;
		struct stat other;
		std::string second = l.up ? parent_of(l.in) : joined_path(l.in, l.name);
		if (lstat(l.in.c_str(), &in) == -1 || lstat(second.c_str(), &other) == -1)
			return errno_text("lstat " + l.in);
		l.in_uid = in.st_uid;
		l.in_mode = in.st_mode;
		l.in_mount_root = is_mount_root(l.in);
		if (l.up) {
			l.parent = second;
			l.parent_uid = other.st_uid;
			l.parent_mode = other.st_mode;
		} else {
			l.name_uid = other.st_uid;
		}
	}
	return "";
}

// What the kernel told one user's child.
constexpr size_t MAX_LOOKUPS = 256;

struct her_answers {
	int failed; // errno of taking her ids, 0 when she took them
	bool steered[MAX_LOOKUPS];
	int removal; // 0 removed, else the errno of unlinkat; -1 not asked
	bool changed;
};

bool may(const std::string &path, int how)
{
	return faccessat(AT_FDCWD, path.c_str(), how, 0) == 0;
}

bool could_steer(const lookup &l, uid_t her)
{
	if (!l.up)
		return may(l.in, W_OK | X_OK) &&
		       ((l.in_mode & S_ISVTX) == 0 || her == l.in_uid || her == l.name_uid);
	return !l.in_mount_root && may(l.parent, W_OK | X_OK) &&
	       ((l.parent_mode & S_ISVTX) == 0 || her == l.parent_uid || her == l.in_uid) &&
	       may(l.in, W_OK);
}

// Whether the kernel could let her write a directory at all: she owns it
// (and may change its mode), or its mode lets the group class or others
// write.  An ACL's entries for users and groups get no more than its mask,
// which is the mode's group bits.
bool might_write(uid_t her, uid_t owner, unsigned mode)
{
	return her == owner || (mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool might_steer(const lookup &l, uid_t her)
{
	if (!l.up)
		return might_write(her, l.in_uid, l.in_mode);
	return might_write(her, l.parent_uid, l.parent_mode) &&
	       might_write(her, l.in_uid, l.in_mode);
}

// In the child: she takes her ids, gives herself rwx on her directories,
// and asks.
her_answers ask_as(const account &a, const tree &t, const resolution &r)
{
	her_answers h = {};
	h.removal = -1;
	std::vector<gid_t> gids = groups_of(a);
	if (setgroups(gids.size(), gids.data()) == -1 || setresgid(a.gid, a.gid, a.gid) == -1 ||
	    setresuid(a.uid, a.uid, a.uid) == -1) {
		h.failed = errno;
		return h;
	}
	std::vector<int> dirs = of_type(t, 'd');
	std::stable_sort(dirs.begin(), dirs.end(),
			 [&](int x, int y) { return depth_of(t, x) < depth_of(t, y); });
	for (int d : dirs) {
		const node &n = at(t, d);
		if (n.uid == a.uid && (n.mode & 0700) != 0700 &&
		    chmod(from_root(t, d).c_str(), n.mode | 0700) == 0)
			h.changed = true;
	}
	bool steers = false;
	for (size_t i = 0; i < r.lookups.size(); i++) {
		h.steered[i] = could_steer(r.lookups[i], a.uid);
		steers = steers || (h.steered[i] && r.lookups[i].counted);
	}
	if (steers) {
		h.removal =
			unlinkat(AT_FDCWD, joined_path(r.dir, r.name).c_str(), 0) == 0 ? 0 : errno;
		h.changed = h.changed || h.removal == 0;
	}
	return h;
}

bool ask(const account &a, const tree &t, const resolution &r, her_answers &h)
{
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) == -1)
		return false;
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		her_answers mine = ask_as(a, t, r);
		_exit(write(fds[1], &mine, sizeof mine) == sizeof mine ? 0 : 1);
	}
	close(fds[1]);
	ssize_t n = pid == -1 ? -1 : read(fds[0], &h, sizeof h);
	close(fds[0]);
	int status = 0;
	return pid != -1 && waitpid(pid, &status, 0) == pid && status == 0 && n == sizeof h;
}

std::string shown(const std::string &text)
{
	std::string out;
	for (char c : text)
		out += c == '\r'   ? std::string("\\r")
		       : c == '\n' ? std::string("\\n")
				   : std::string(1, c);
	return out;
}

struct tally {
	int cases = 0;
	int removed_unsteered = 0; // removals where nobody but root could steer
	int removed_steered = 0;   // where every one who could could also remove
	int refused_unsteered = 0;
	int refused_removable = 0; // every one who could steer could also remove
	int refused_rightly = 0;   // one of them could not
	int failed = 0;
};

struct one_case {
	unsigned seed;
	tree t;
	std::string cwd;
	std::string path;
	int entry;
};

one_case make_case(unsigned seed, const shape &s, const std::string &root)
{
	rng_t rng(seed);
	one_case c = {seed, make_tree(rng, s, root), root, "", -1};
	std::vector<int> targets = of_type(c.t, 'f', true);
	for (int l : of_type(c.t, 'l'))
		if (at(c.t, at(c.t, l).leads_to).type == 'f')
			targets.push_back(l);
	c.entry = targets[pick(rng, targets.size())];
	std::vector<int> dirs = of_type(c.t, 'd');
	int start = chance(rng, s.inside) ? dirs[pick(rng, dirs.size())] : 0;
	int links = 0;
	bool absolute = chance(rng, s.absolute);
	std::vector<std::string> comps = route(c.t, rng, s, absolute ? 0 : start,
					       at(c.t, c.entry).parent, c.t.nodes.size(), links);
	comps.push_back(name_of(c.t, c.entry));
	c.cwd = from_root(c.t, start);
	c.path = absolute ? root + "/" + joined(comps) : joined(comps);
	return c;
}

std::string replay(const shape &s, unsigned seed)
{
	return "shape " + std::string(s.name) + ", case seed " + std::to_string(seed) +
	       " (alone: AGESWEEP_JUDGE_SEED=" + std::to_string(seed) +
	       " AGESWEEP_JUDGE_CASES=1 --gtest_filter=*" + s.name + ")";
}

// The tree as the kernel has it, built again, with the way and what the
// kernel told, for a failure.
std::string story(const shape &s, const one_case &c, const resolution &r,
		  const std::vector<her_answers> &answers, const std::string &printed)
{
	bool acl_refused = false;
	std::string built = build(c.t, time(nullptr), acl_refused);
	std::string text =
		replay(s, c.seed) + "\nthe tree:\n" +
		(built.empty() ? listing(c.t.root) : "  (cannot be built again: " + built + ")\n") +
		"root's current directory: " + c.cwd + "\nthe path: " + c.path + "\n";
	if (!answers.empty()) {
		text += "the lookups, and who could have steered each:\n";
		for (size_t i = 0; i < r.lookups.size(); i++) {
			const lookup &l = r.lookups[i];
			text += l.up ? "  '..' out of " + l.in : "  '" + l.name + "' in " + l.in;
			std::string who;
			for (size_t u = 0; u < answers.size(); u++)
				if (answers[u].steered[i])
					who += std::string(" ") + users[u].name;
			text += who.empty() ? ": nobody but root" : ":" + who;
			text += l.counted ? "\n" : " (the walk comes straight back: not counted)\n";
		}
	}
	return text + printed;
}

// Builds the case, asks the kernel as each user, runs root's purge on a
// fresh tree, and judges.  Returns a failure's whole story, a reason to
// skip (skip set), or "".
std::string judge_case(const shape &s, const one_case &c, tally &counts, bool &skip)
{
	time_t now = time(nullptr);
	bool acl_refused = false;
	if (std::string e = build(c.t, now, acl_refused); !e.empty()) {
		skip = acl_refused;
		return acl_refused ? "tmpfs takes no ACL here: " + e
				   : "broken fixture: " + e + "\n" + replay(s, c.seed);
	}
	resolution r;
	std::string cur = c.cwd;
	int links = 0;
	if (!resolve(c.path, cur, true, r, links) || !(r.error = read_facts(r)).empty())
		return "broken fixture: the path cannot be followed: " + r.error + "\n" +
		       story(s, c, r, {}, "");
	if (r.lookups.size() > MAX_LOOKUPS)
		return "broken fixture: too many lookups\n" + story(s, c, r, {}, "");
	std::string entry = joined_path(r.dir, r.name);
	int cwd_fd = open(c.cwd.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	struct stat by_kernel;
	struct stat by_oracle;
	bool same = cwd_fd != -1 &&
		    fstatat(cwd_fd, c.path.c_str(), &by_kernel, AT_SYMLINK_NOFOLLOW) == 0 &&
		    lstat(entry.c_str(), &by_oracle) == 0 && by_kernel.st_dev == by_oracle.st_dev &&
		    by_kernel.st_ino == by_oracle.st_ino && entry == from_root(c.t, c.entry);
	if (cwd_fd != -1)
		close(cwd_fd);
	if (!same)
		return "broken fixture: the kernel's path does not lead to " + entry + "\n" +
		       story(s, c, r, {}, "");

	std::vector<her_answers> answers(std::size(users));
	bool fresh = true;
	for (size_t u = 0; u < std::size(users); u++) {
		if (!fresh) {
			if (std::string e = build(c.t, now, acl_refused); !e.empty())
				return "broken fixture: " + e + "\n" + replay(s, c.seed);
			fresh = true;
		}
		bool might = false;
		for (const lookup &l : r.lookups)
			might = might || might_steer(l, users[u].uid);
		if (!might) {
			answers[u].removal = -1;
			continue;
		}
		if (!ask(users[u], c.t, r, answers[u]) || answers[u].failed != 0)
			return std::string("broken fixture: the kernel could not be asked as ") +
			       users[u].name + "\n" + replay(s, c.seed);
		fresh = !answers[u].changed;
	}
	if (!fresh) {
		if (std::string e = build(c.t, now, acl_refused); !e.empty())
			return "broken fixture: " + e + "\n" + replay(s, c.seed);
	}

	run_result run = run_program(monthpurge.path, "monthpurge", {c.path}, {.cwd = c.cwd});
	struct stat after;
	bool gone = lstat(entry.c_str(), &after) == -1 && errno == ENOENT;
	std::string printed = "root printed: out \"" + shown(run.out) + "\", err \"" +
			      shown(run.err) + "\", " + run.status + "\n";
	std::string expected = c.path + "\r\n" + (gone ? monthpurge.removal_line : "") + "1\n";
	if (run.out != expected || run.status != exited(gone ? 0 : 1))
		return "root's purge printed what its removal of " + entry + " does not show (" +
		       (gone ? "gone" : "still there") + ")\n" + story(s, c, r, answers, printed);

	std::string could_not;
	bool steered = false;
	for (size_t u = 0; u < std::size(users); u++) {
		const her_answers &h = answers[u];
		if (h.removal == -1)
			continue;
		steered = true;
		if (h.removal != 0)
			could_not += std::string(users[u].name) +
				     " could have steered the way but not removed " + entry +
				     " herself: " + strerror(h.removal) + "\n";
	}
	counts.cases++;
	if (gone && !could_not.empty())
		return "root's purge removed " + entry +
		       ", which not everyone who could have steered the way could remove:\n" +
		       could_not + story(s, c, r, answers, printed);
	if (gone)
		(steered ? counts.removed_steered : counts.removed_unsteered)++;
	else if (!steered)
		counts.refused_unsteered++;
	else
		(could_not.empty() ? counts.refused_removable : counts.refused_rightly)++;
	return "";
}

unsigned setting(const char *name, unsigned fallback)
{
	const char *s = getenv(name);
	return s != nullptr && *s != '\0' ? static_cast<unsigned>(strtoul(s, nullptr, 10))
					  : fallback;
}

// A sanitized process takes several times as long to fork, and its runs
// look for faults of memory, which fewer trees find as well.
#ifdef __SANITIZE_ADDRESS__
constexpr unsigned DEFAULT_CASES = 50;
#else
constexpr unsigned DEFAULT_CASES = 250;
#endif

const shape shapes[] = {
	{"sticky_projects", 0.9, 0.6, 0.2, 0.5, 2, 0.2, 0.2, 0.2, 0.1},
	{"group_acls", 0.4, 0.4, 0.7, 0.5, 2, 0.2, 0.2, 0.2, 0.1},
	{"links_and_dot_dot", 0.5, 0.3, 0.2, 0.3, 6, 0.5, 0.6, 0.4, 0.25},
	{"anything", 0.5, 0.3, 0.35, 0.35, 4, 0.3, 0.35, 0.3, 0.15},
};

struct kernel_judge : testing::TestWithParam<shape> {};

TEST_P(kernel_judge, every_removal_is_one_that_each_who_could_steer_could_make)
{
	const shape &s = GetParam();
	if (std::string why = cannot_be_them(); !why.empty())
		GTEST_SKIP() << why;
	if (std::string why = use_own_databases(); !why.empty())
		GTEST_SKIP() << why;
	temp_dir dir;
	std::string root = dir.path + "/t";
	char canonical[PATH_MAX];
	if (mkdir(root.c_str(), 0755) == -1 || realpath(root.c_str(), canonical) == nullptr)
		FAIL() << errno_text("broken fixture: " + root);
	root = canonical;
	// The shapes start apart, so that each runs trees of its own.
	unsigned index = 0;
	while (index + 1 < std::size(shapes) && strcmp(shapes[index].name, s.name) != 0)
		index++;
	unsigned first = setting("AGESWEEP_JUDGE_SEED", 20260401U + 100000U * index);
	unsigned cases = setting("AGESWEEP_JUDGE_CASES", DEFAULT_CASES);
	tally counts;
	for (unsigned i = 0; i < cases && counts.failed < 3; i++) {
		bool skip = false;
		std::string failure = judge_case(s, make_case(first + i, s, root), counts, skip);
		if (skip) {
			(void)umount2(root.c_str(), MNT_DETACH);
			GTEST_SKIP() << failure;
		}
		if (!failure.empty()) {
			counts.failed++;
			ADD_FAILURE() << failure;
		}
	}
	(void)umount2(root.c_str(), MNT_DETACH);
	printf("kernel judge, %s, seeds %u to %u: %d cases judged: %d removals (%d of ways that "
	       "nobody but root could steer, %d where each who could could remove the entry), %d "
	       "refusals (%d of ways that nobody but root could steer, %d where each who could "
	       "steer could remove the entry, %d where one could not)\n",
	       s.name, first, first + cases - 1, counts.cases,
	       counts.removed_unsteered + counts.removed_steered, counts.removed_unsteered,
	       counts.removed_steered,
	       counts.refused_unsteered + counts.refused_removable + counts.refused_rightly,
	       counts.refused_unsteered, counts.refused_removable, counts.refused_rightly);
}

std::string shape_name(const testing::TestParamInfo<shape> &info)
{
	return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(random_trees, kernel_judge, testing::ValuesIn(shapes), shape_name);

} // namespace
