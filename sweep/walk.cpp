// The walk.  A directory part is taken one component at a time from the
// current directory or from /, each component opened with O_PATH and
// O_NOFOLLOW relative to the directory before it, so that every step can
// be judged by the placement rule against the directory it was taken in.
// A symbolic link is read by hand and its target walked in its place, as
// the kernel would: 40 links at most over the whole path, a jump of procfs
// made by the kernel itself.  (fs.protected_symlinks restricts only the
// last component of a path, which the kernel follows itself.)
//
// Every step is judged, also after an untrusted one: the diagnostic names
// the first untrusted step in walk order, and the rule's second chance
// reads who could have put each untrusted step there and every directory
// that the way looked a name up in.  The directories of a way are nodes;
// a directory that the walk enters again, by the same name from the same
// directory or by '..' back where it came from (a target of d/../d/..),
// is the same node, so that nothing about it is read twice, and the
// handles of a few that it left are held, so that coming back costs one
// status query instead of an open.
//
// The directories of the current ways, one from the current directory and
// one from /, are kept as levels, one for each component as written, each
// with its handle, the trust of the way to it and the walk's history up to
// it (its nodes, for the check of '..', and the names it looked up).  The
// next path reuses the deepest level that its directory part shares, by
// components as written, and opens only what lies below it.  The last
// directory of a trusted way that the next path leaves is kept apart, by
// its directory part, for any later path that names it (kept_dirs.cpp).
// A removal of a directory or a link forgets the levels and the kept
// directories that may have gone through it.
#include "walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "kept_dirs.h"
#include "link_count.h"
#include "name_hash.h"
#include "path_text.h"
#include "placement.h"

namespace {

constexpr int MAX_LINKS = 40;                  // over the whole path, as the kernel counts
constexpr int MAX_LEVELS = PATH_MAX / 2 + 2;   // a start and the components of a directory part
constexpr int MAX_OPEN_LEVELS = 64;            // over both ways; handles beyond are closed
constexpr size_t FIRST_TARGET_ROOM = PATH_MAX; // grown when a link's target needs more
constexpr int NONE = -1;

// A directory that a walk entered.
struct dir_node {
	dir_status st;
	int parent; // the node from which the walk entered it; -1 for a start
	// The lookup of an untrusted step into it, whose steerers count only
	// while the way stands in it or below it (commit_entries walks up
	// through parents): a way that comes straight back by '..' is where it
	// was, whoever put the directory there.  NONE where the step was
	// trusted.
	int untrusted_entry;
};

// A name looked up on the way: in the node in, leading to the node
// reached, or to no directory.
struct lookup {
	int in;
	int reached;
	bool up;
};

// The trust of a way so far.
struct way_state {
	way_trust trust; // that of its first untrusted step in walk order
	int first;       // the lookup that took that step
	steerers by;     // who could have put its untrusted steps there
	bool deferred;   // an untrusted entry of a directory may be pending
	// Where a link that its holder's one other user could have written
	// was trusted for ending in her directory, and its holder: she chose
	// where a '..' out of there leads.
	int floor;
	int floor_holder;
};

constexpr way_state TRUSTED_WAY = {way_trust::trusted, NONE, {false, 0, {}}, false, NONE, NONE};

// One component of a way as written, and where it led.
struct level {
	component text; // points into the argument that opened it
	int fd;         // -1 once closed to save handles
	int node;
	int nodes_end;   // nodes in use up to here
	int lookups_end; // and lookups
	way_state way;
	int links;
	bool jumped;           // through a link of procfs, which the kernel followed
	signed char removable; // -1 not judged yet; else the rule's removal for entries here
};

// The kept levels that start at one place, and the walk's history.
struct chain {
	bool absolute;
	level levels[MAX_LEVELS];
	int nlevels;
	dir_node *nodes;
	int nnodes;
	int nodes_room;
	lookup *lookups;
	int nlookups;
	int lookups_room;
	// The nodes entered by name, by their parent and the name's hash, for a
	// walk that comes back to them; a slot may hold a node gone since.
	int *children;
};

constexpr size_t CHILD_SLOTS = 4096;

// From the current directory, and from /.
chain chains[2];
chain &relative_chain = chains[0];
chain &absolute_chain = chains[1];

// A link being followed: where its target lies in the targets buffer, its
// holder, and for a link judged once its resolution has ended, whether
// the holder's one other user could have walked it so far herself.
struct link_target {
	size_t start;
	size_t pos;
	size_t end;
	bool judged_at_landing;
	bool reach_ok;
	int holder;
	int lookup; // that met it
};

// A step of the way as the rule reads it: in and reached by node.
struct way_step {
	int in;
	int reached;
	bool up;
	bool searched;
};

// The handle of a directory that a walk left but may come back to, as a
// target of d/../d/.. does.
struct held_handle {
	int node;
	int fd;
	unsigned used; // when last held
};

constexpr int HELD_MAX = 32;

struct walk_state {
	chain *on;       // the chain of the path being walked
	int pinned;      // its level that a walk is going on from
	int open_levels; // over both chains
	char *targets;
	size_t targets_used;
	size_t targets_room;
	link_target links[MAX_LINKS + 1];
	int nlinks;
	int judging; // links among them judged at landing
	// For the rule's reading of a whole way.
	walked_step *steps;
	int steps_room;
	way_step *unique;
	int unique_room;
	chain *last_chain; // where the entry last judged was
	int last_level;
	held_handle held[HELD_MAX]; // for the path being walked
	int nheld;
	unsigned clock;
};

walk_state walk;

// Where a walk stands.  fd is borrowed from a level or owned.
struct cursor {
	int fd;
	bool owned;
	int node;
	way_state way;
	int links;
	bool jumped;
};

bool fail_with(int error)
{
	errno = error;
	return false;
}

bool fail_closing(int fd, int error)
{
	(void)close(fd);
	return fail_with(error);
}

dir_node &node_at(int node)
{
	return walk.on->nodes[node];
}

// A handle of the walk's own; the current directory's level has AT_FDCWD,
// which is never closed.
bool holds_handle(const level &l)
{
	return l.fd >= 0;
}

void close_level(level &l)
{
	if (!holds_handle(l))
		return;
	(void)close(l.fd);
	walk.open_levels--;
	l.fd = -1;
}

void release_held()
{
	for (int i = 0; i < walk.nheld; i++)
		(void)close(walk.held[i].fd);
	walk.nheld = 0;
}

// Keeps the handle fd of node, which the walk leaves, closing the one held
// longest unused where there is no room.
void hold(int node, int fd)
{
	if (walk.nheld == HELD_MAX) {
		int oldest = 0;
		for (int i = 1; i < walk.nheld; i++)
			if (walk.held[i].used < walk.held[oldest].used)
				oldest = i;
		(void)close(walk.held[oldest].fd);
		walk.held[oldest] = walk.held[--walk.nheld];
	}
	walk.held[walk.nheld++] = {node, fd, ++walk.clock};
}

int held_at(int node)
{
	for (int i = 0; i < walk.nheld; i++)
		if (walk.held[i].node == node)
			return i;
	return NONE;
}

// The handle held for node, which the walk now takes back.
int take_held(int node)
{
	int i = held_at(node);
	if (i == NONE)
		return -1;
	int fd = walk.held[i].fd;
	walk.held[i] = walk.held[--walk.nheld];
	return fd;
}

bool is_pinned(const chain &ch, int i)
{
	return &ch == walk.on && i == walk.pinned;
}

// Closes the handles of the kept levels, but for the one that a walk is
// going on from; their records stay, and a later path opens afresh from a
// level that still has its handle.  Returns whether any was closed.
bool shed_levels()
{
	bool closed = forget_kept_dirs(false) || walk.nheld > 0;
	release_held();
	for (chain &ch : chains)
		for (int i = 0; i < ch.nlevels; i++)
			if (!is_pinned(ch, i) && holds_handle(ch.levels[i])) {
				close_level(ch.levels[i]);
				closed = true;
			}
	return closed;
}

bool close_shallowest_level_of(chain &ch)
{
	for (int i = 0; i < ch.nlevels; i++)
		if (!is_pinned(ch, i) && holds_handle(ch.levels[i])) {
			close_level(ch.levels[i]);
			return true;
		}
	return false;
}

chain &other_chain(const chain &ch)
{
	return &ch == &relative_chain ? absolute_chain : relative_chain;
}

void close_shallowest_level()
{
	if (!close_shallowest_level_of(*walk.on))
		(void)close_shallowest_level_of(other_chain(*walk.on));
}

int open_below(int dir_fd, const char *name, int flags)
{
	for (bool shed = false;;) {
		int fd = openat(dir_fd, name, flags | O_CLOEXEC);
		if (fd != -1)
			return fd;
		if (errno == EINTR)
			continue;
		if ((errno != EMFILE && errno != ENFILE) || shed || !shed_levels())
			return -1;
		shed = true;
	}
}

template <typename T>
bool make_room(T *&items, int count, int &room)
{
	if (count < room)
		return true;
	int grown_room = room == 0 ? 64 : 2 * room;
	void *grown = realloc(items, static_cast<size_t>(grown_room) * sizeof *items);
	if (grown == nullptr)
		return fail_with(ENOMEM);
	items = static_cast<T *>(grown);
	room = grown_room;
	return true;
}

int add_node(int parent)
{
	chain &ch = *walk.on;
	if (!make_room(ch.nodes, ch.nnodes, ch.nodes_room))
		return NONE;
	ch.nodes[ch.nnodes].st.known = false;
	ch.nodes[ch.nnodes].parent = parent;
	ch.nodes[ch.nnodes].untrusted_entry = NONE;
	return ch.nnodes++;
}

int add_lookup(int in)
{
	chain &ch = *walk.on;
	if (!make_room(ch.lookups, ch.nlookups, ch.lookups_room))
		return NONE;
	ch.lookups[ch.nlookups] = {in, NONE, false};
	return ch.nlookups++;
}

void move_to(cursor &c, int fd, int node)
{
	if (c.owned)
		hold(c.node, c.fd);
	c.fd = fd;
	c.owned = true;
	c.node = node;
}

uint32_t name_hash(const char *name)
{
	return hash_bytes(NAME_HASH_START, name, strlen(name));
}

size_t child_slot(int parent, uint32_t hash)
{
	uint64_t h =
		static_cast<uint64_t>(static_cast<uint32_t>(parent)) * 0x9e3779b97f4a7c15U ^ hash;
	return static_cast<size_t>(h ^ (h >> 31)) & (CHILD_SLOTS - 1);
}

// Notes that the walk entered node from parent by a name of this hash.
void remember_child(int parent, uint32_t hash, int node)
{
	chain &ch = *walk.on;
	if (ch.children == nullptr &&
	    (ch.children = static_cast<int *>(calloc(CHILD_SLOTS, sizeof(int)))) == nullptr)
		return;
	ch.children[child_slot(parent, hash)] = node + 1;
}

// The node that the walk may have entered from parent by a name of this
// hash, which a look at the name must confirm.
int entered_before(int parent, uint32_t hash)
{
	const chain &ch = *walk.on;
	if (ch.children == nullptr)
		return NONE;
	int node = ch.children[child_slot(parent, hash)] - 1;
	if (node == NONE || node >= ch.nnodes || ch.nodes[node].parent != parent ||
	    !ch.nodes[node].st.known)
		return NONE;
	return node;
}

// The group database, read for the rule, needs handles of its own: kept
// ones give way to it as to any other.  before is the node that the walk
// stood in, or -1.
bool load_status(int fd, int node, int before)
{
	if (node_at(node).st.known)
		return true;
	for (bool shed = false;;) {
		const dir_status *prior = before == NONE ? nullptr : &node_at(before).st;
		if (read_dir_status(fd, node_at(node).st, prior))
			return true;
		if ((errno != EMFILE && errno != ENFILE) || shed || !shed_levels())
			return false;
		shed = true;
	}
}

bool load_facts(int fd, int node)
{
	for (bool shed = false;;) {
		if (read_permission_facts(fd, node_at(node).st))
			return true;
		if ((errno != EMFILE && errno != ENFILE) || shed || !shed_levels())
			return false;
		shed = true;
	}
}

bool load_holder(int fd, int node)
{
	return load_status(fd, node, node_at(node).parent);
}

// Whether the way, or a link whose judgment is pending, may yet need what
// a permission check reads of each directory that a name is looked up in.
bool checks_may_follow(const cursor &c)
{
	return c.way.trust != way_trust::trusted || c.way.deferred || walk.judging > 0;
}

// The step of the lookup at is untrusted, for why: the way's diagnostic
// names the first such step in walk order.
void mark_untrusted(cursor &c, way_trust why, int at)
{
	if (c.way.trust == way_trust::trusted || at < c.way.first) {
		c.way.trust = why;
		c.way.first = at;
	}
}

// The same, where fd and node are the step's holder: its writers become
// steerers, and a check of their reach will read it.
bool distrust(cursor &c, way_trust why, int at, int fd, int node)
{
	mark_untrusted(c, why, at);
	add_writers(c.way.by, node_at(node).st);
	return load_facts(fd, node);
}

// An untrusted step from holder into the directory node: those who could
// have put that directory there become steerers once the way goes on from
// it (commit_entries).
bool distrust_entry(cursor &c, int at, int holder, int node)
{
	// A node entered again by the same name from the same directory keeps
	// the lookup that first entered it, which lasts as long as the node:
	// a later one may be gone with its level.
	if (node_at(node).untrusted_entry == NONE)
		node_at(node).untrusted_entry = at;
	c.way.deferred = true;
	return load_facts(c.fd, holder);
}

// The way goes on from where it stands: the untrusted entries of the
// directories that it stands in count.
void commit_entries(cursor &c)
{
	if (!c.way.deferred)
		return;
	for (int n = c.node; n != NONE && node_at(n).parent != NONE; n = node_at(n).parent) {
		const dir_node &d = node_at(n);
		if (d.untrusted_entry == NONE)
			continue;
		mark_untrusted(c, way_trust::untrusted_directory, d.untrusted_entry);
		add_placers(c.way.by, node_at(d.parent).st, d.st);
	}
}

bool same_identity(int fd, const dir_status &st)
{
	struct statx sx;
	if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_MNT_ID, &sx) == -1)
		return false;
	return makedev(sx.stx_dev_major, sx.stx_dev_minor) == st.dev && sx.stx_ino == st.ino &&
	       ((sx.stx_mask & STATX_MNT_ID) == 0 || st.mnt_id == 0 || sx.stx_mnt_id == st.mnt_id);
}

// Whether name in dir_fd is, as the kernel looks it up now, the directory
// st: then a handle of st opened before serves as well as a new one.
bool names_directory(int dir_fd, const char *name, const dir_status &st)
{
	struct statx sx;
	if (statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) ==
	    -1)
		return false;
	return S_ISDIR(sx.stx_mode) && makedev(sx.stx_dev_major, sx.stx_dev_minor) == st.dev &&
	       sx.stx_ino == st.ino &&
	       ((sx.stx_mask & STATX_MNT_ID) == 0 || st.mnt_id == 0 || sx.stx_mnt_id == st.mnt_id);
}

// Where the walk has entered a directory from the one it stands in by a
// name of this hash, name may lead to it again: its node, with its handle,
// held or opened now, in fd; otherwise NONE, and fd a handle of name or -1.
int enter_again(const cursor &c, const char *name, uint32_t hash, int &fd)
{
	fd = -1;
	int node = entered_before(c.node, hash);
	if (node == NONE || !names_directory(c.fd, name, node_at(node).st))
		return NONE;
	if ((fd = take_held(node)) != -1)
		return node;
	fd = open_below(c.fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
	return fd != -1 && same_identity(fd, node_at(node).st) ? node : NONE;
}

// Enters the directory fd, whose node is known, or NONE, by a name of
// this hash.
bool enter_directory(cursor &c, int fd, int at, int known, uint32_t hash)
{
	int holder = c.node;
	if (!load_holder(c.fd, holder))
		return fail_closing(fd, errno);
	int node = known != NONE ? known : add_node(holder);
	if (node == NONE)
		return fail_closing(fd, errno);
	step s = {step_kind::into_directory, &node_at(holder).st, nullptr, nullptr};
	verdict v = judge_step(s);
	if (v == verdict::needs_destination) {
		if (!load_status(fd, node, holder))
			return fail_closing(fd, errno);
		s = {step_kind::into_directory, &node_at(holder).st, &node_at(node).st, nullptr};
		v = judge_step(s);
	}
	if (v != verdict::trusted && !distrust_entry(c, at, holder, node))
		return fail_closing(fd, errno);
	remember_child(holder, hash, node);
	walk.on->lookups[at].reached = node;
	move_to(c, fd, node);
	return true;
}

// The node for the directory fd that '..' reached from left: the one the
// walk entered left from, when it is that directory.
int node_reached(int fd, int left)
{
	int came_from = node_at(left).parent;
	if (came_from != NONE && node_at(came_from).st.known &&
	    same_identity(fd, node_at(came_from).st))
		return came_from;
	int node = add_node(NONE);
	if (node != NONE && !load_status(fd, node, left))
		return NONE;
	return node;
}

// '..' from where the walk stands.
bool step_up(cursor &c, int at)
{
	int left = c.node;
	if (!load_holder(c.fd, left))
		return false;
	int came_from = node_at(left).parent;
	int node = came_from;
	int fd = -1;
	if (came_from != NONE && held_at(came_from) != NONE && node_at(came_from).st.known &&
	    names_directory(c.fd, "..", node_at(came_from).st))
		fd = take_held(came_from);
	if (fd == -1) {
		fd = open_below(c.fd, "..", O_PATH | O_DIRECTORY);
		if (fd == -1)
			return false;
		node = node_reached(fd, left);
		if (node == NONE)
			return fail_closing(fd, errno);
	}
	step s = {step_kind::up, &node_at(left).st, &node_at(node).st,
		  came_from == NONE ? nullptr : &node_at(came_from).st};
	verdict v = judge_step(s);
	bool her_choice = c.way.floor == left;
	// Back where it came from, the walk stands above left: left's entry
	// is no longer on the way.
	if (v != verdict::trusted || came_from == NONE || her_choice)
		commit_entries(c);
	if (her_choice) {
		if (!load_facts(c.fd, left))
			return fail_closing(fd, errno);
		mark_untrusted(c, way_trust::untrusted_parent, at);
		add_writers(c.way.by, node_at(c.way.floor_holder).st);
	}
	if (v != verdict::trusted) {
		if (!distrust(c, way_trust::untrusted_parent, at, c.fd, left))
			return fail_closing(fd, errno);
		add_writers(c.way.by, node_at(node).st);
		if (came_from != NONE)
			add_writers(c.way.by, node_at(came_from).st);
	}
	walk.on->lookups[at] = {left, node, true};
	move_to(c, fd, node);
	return true;
}

// A link on procfs leads where the kernel says, whatever its text.
bool jump_through(cursor &c, const char *name, int at)
{
	commit_entries(c);
	if (!distrust(c, way_trust::untrusted_link, at, c.fd, c.node))
		return false;
	int fd = open_below(c.fd, name, O_PATH | O_DIRECTORY);
	if (fd == -1)
		return false;
	int node = add_node(NONE);
	if (node == NONE)
		return fail_closing(fd, errno);
	c.jumped = true;
	move_to(c, fd, node);
	return true;
}

bool reserve_target_room(size_t room)
{
	if (walk.targets_room - walk.targets_used >= room)
		return true;
	size_t grown_room = walk.targets_used + room;
	if (grown_room < 2 * walk.targets_room)
		grown_room = 2 * walk.targets_room;
	void *grown = realloc(walk.targets, grown_room);
	if (grown == nullptr)
		return fail_with(ENOMEM);
	walk.targets = static_cast<char *>(grown);
	walk.targets_room = grown_room;
	return true;
}

// Reads the target of the link at link_fd onto the stack of targets,
// however long it is.
bool read_target(int link_fd, link_target &t)
{
	for (size_t room = FIRST_TARGET_ROOM;; room *= 2) {
		if (!reserve_target_room(room))
			return false;
		room = walk.targets_room - walk.targets_used;
		ssize_t n = readlinkat(link_fd, "", walk.targets + walk.targets_used, room);
		if (n == -1)
			return false;
		if (static_cast<size_t>(n) == room)
			continue;
		t.start = walk.targets_used;
		t.pos = t.start;
		t.end = t.start + static_cast<size_t>(n);
		walk.targets_used = t.end;
		return true;
	}
}

// Judges the link met at the lookup at, now or once its resolution ends.
bool judge_link(cursor &c, link_target &t, int at)
{
	t.holder = c.node;
	t.lookup = at;
	t.reach_ok = true;
	t.judged_at_landing = false;
	step s = {step_kind::through_link, &node_at(c.node).st, nullptr, nullptr};
	verdict v = judge_step(s);
	if (v == verdict::untrusted)
		return distrust(c, way_trust::untrusted_link, at, c.fd, c.node);
	if (v == verdict::needs_destination) {
		t.judged_at_landing = true;
		walk.judging++;
		return load_facts(c.fd, c.node);
	}
	return true;
}

bool follow_link(cursor &c, int link_fd, const char *name, int at)
{
	if (++c.links > MAX_LINKS)
		return fail_with(ELOOP);
	commit_entries(c);
	if (!load_holder(c.fd, c.node))
		return false;
	if (follows_no_links(node_at(c.node).st))
		return fail_with(ELOOP);
	if (is_kernel_jump(node_at(c.node).st))
		return jump_through(c, name, at);
	link_target &t = walk.links[walk.nlinks];
	if (!read_target(link_fd, t))
		return false;
	walk.nlinks++;
	if (!judge_link(c, t, at))
		return false;
	// An empty target, which only a FUSE server can give, leaves the
	// walk where it is, as the kernel leaves it.
	if (t.end == t.start || walk.targets[t.start] != '/')
		return true;
	int fd = open_below(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
	if (fd == -1)
		return false;
	int node = add_node(NONE);
	if (node == NONE)
		return fail_closing(fd, errno);
	move_to(c, fd, node);
	return true;
}

// A name that is not a directory: a link to follow, or the end of the way.
bool step_through_non_directory(cursor &c, const char *name, int at)
{
	int fd = open_below(c.fd, name, O_PATH | O_NOFOLLOW);
	if (fd == -1)
		return false;
	struct stat st;
	if (fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == -1)
		return fail_closing(fd, errno);
	if (S_ISDIR(st.st_mode)) // it became one meanwhile
		return enter_directory(c, fd, at, NONE, name_hash(name));
	if (!S_ISLNK(st.st_mode))
		return fail_closing(fd, ENOTDIR);
	if (!follow_link(c, fd, name, at))
		return fail_closing(fd, errno);
	(void)close(fd);
	return true;
}

// The component as a string.  How long a name may be is the file
// system's to say (FUSE allows more than NAME_MAX).
bool copy_name(const component &comp, char (&name)[PATH_MAX])
{
	if (comp.len >= PATH_MAX)
		return fail_with(ENAMETOOLONG);
	memcpy(name, comp.text, comp.len);
	name[comp.len] = '\0';
	return true;
}

bool take_step(cursor &c, const component &comp)
{
	if (checks_may_follow(c) && (!load_holder(c.fd, c.node) || !load_facts(c.fd, c.node)))
		return false;
	int at = add_lookup(c.node);
	if (at == NONE)
		return false;
	if (is_dot_dot(comp))
		return step_up(c, at);
	char name[PATH_MAX];
	if (!copy_name(comp, name))
		return false;
	uint32_t hash = name_hash(name);
	int fd;
	int again = enter_again(c, name, hash, fd);
	if (fd == -1)
		fd = open_below(c.fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
	if (fd != -1)
		return enter_directory(c, fd, at, again, hash);
	if (errno != ENOTDIR)
		return false;
	return step_through_non_directory(c, name, at);
}

// Whether the user of each link being judged at its landing could have
// searched the directory where the walk stands; false only when that
// cannot be read.
bool check_reach(const cursor &c)
{
	if (walk.judging == 0)
		return true;
	if (!load_holder(c.fd, c.node) || !load_facts(c.fd, c.node))
		return false;
	// The links that nest here are most often one user's.
	bool checked = false;
	uid_t user = 0;
	bool searchable = false;
	for (int i = 0; i < walk.nlinks; i++) {
		link_target &t = walk.links[i];
		if (!t.judged_at_landing || !t.reach_ok)
			continue;
		uid_t u = node_at(t.holder).st.writers.user;
		if (!checked || u != user) {
			user = u;
			searchable = searchable_by(node_at(c.node).st, u);
			checked = true;
		}
		t.reach_ok = searchable;
	}
	return true;
}

// A link's resolution has ended where the walk stands now.
bool land(cursor &c, const link_target &t)
{
	walk.targets_used = t.start;
	if (!t.judged_at_landing)
		return true;
	walk.judging--;
	if (!load_holder(c.fd, c.node))
		return false;
	step s = {step_kind::through_link, &node_at(t.holder).st, &node_at(c.node).st, nullptr};
	if (judge_step(s) == verdict::trusted && t.reach_ok) {
		c.way.floor = c.node;
		c.way.floor_holder = t.holder;
		return true;
	}
	// Its holder's facts were read when the link was met.
	mark_untrusted(c, way_trust::untrusted_link, t.lookup);
	add_writers(c.way.by, node_at(t.holder).st);
	return true;
}

// Walks one component as written, and the targets of the links that it
// and they lead through.
bool walk_component(cursor &c, const component &comp)
{
	walk.nlinks = 0;
	walk.judging = 0;
	walk.targets_used = 0;
	if (!take_step(c, comp))
		return false;
	while (walk.nlinks > 0) {
		link_target &t = walk.links[walk.nlinks - 1];
		const char *p = walk.targets + t.pos;
		component next;
		if (!next_component(&p, walk.targets + t.end, &next)) {
			// Her link ends here, where she must be able to search.
			if (!check_reach(c))
				return false;
			walk.nlinks--;
			if (!land(c, walk.links[walk.nlinks]))
				return false;
			continue;
		}
		t.pos = static_cast<size_t>(p - walk.targets);
		if (!check_reach(c) || !take_step(c, next))
			return false;
	}
	return true;
}

void truncate_levels(chain &ch, int keep)
{
	while (ch.nlevels > keep)
		close_level(ch.levels[--ch.nlevels]);
	ch.nnodes = keep > 0 ? ch.levels[keep - 1].nodes_end : 0;
	ch.nlookups = keep > 0 ? ch.levels[keep - 1].lookups_end : 0;
}

// The current directory needs no handle of its own; / is opened, and
// opened again when its handle gave way to others.
bool start_at(chain &ch)
{
	walk.on = &ch;
	if (ch.nlevels == 0) {
		truncate_levels(ch, 0);
		int node = add_node(NONE);
		if (node == NONE)
			return false;
		ch.levels[0] = {.text = {"", 0},
				.fd = ch.absolute ? -1 : AT_FDCWD,
				.node = node,
				.nodes_end = ch.nnodes,
				.lookups_end = 0,
				.way = TRUSTED_WAY,
				.links = 0,
				.jumped = false,
				.removable = -1};
		ch.nlevels = 1;
	}
	if (ch.levels[0].fd == -1) {
		walk.pinned = NONE;
		int fd = open_below(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
		if (fd == -1)
			return false;
		ch.levels[0].fd = fd;
		walk.open_levels++;
	}
	return true;
}

// The deepest kept level with a handle that the directory part [*p, end)
// begins with; *p is left after its components.
int deepest_shared_level(const chain &ch, const char **p, const char *end)
{
	int base = 0;
	const char *after_base = *p;
	const char *q = *p;
	component comp;
	for (int i = 1; i < ch.nlevels && next_component(&q, end, &comp); i++) {
		if (!same_component(comp, ch.levels[i].text))
			break;
		if (ch.levels[i].fd != -1) {
			base = i;
			after_base = q;
		}
	}
	*p = after_base;
	return base;
}

// The walk's position becomes the level of comp.  A link to "." leaves
// it on the handle of the level before, which then is copied.
bool keep_level(cursor &c, const component &comp)
{
	if (!c.owned) {
		int fd = c.fd == AT_FDCWD ? open_below(AT_FDCWD, ".", O_PATH | O_DIRECTORY)
					  : fcntl(c.fd, F_DUPFD_CLOEXEC, 0);
		if (fd == -1)
			return false;
		c.fd = fd;
		c.owned = true;
	}
	if (walk.open_levels >= MAX_OPEN_LEVELS)
		close_shallowest_level();
	chain &ch = *walk.on;
	ch.levels[ch.nlevels++] = {comp,  c.fd,    c.node,   ch.nnodes, ch.nlookups,
				   c.way, c.links, c.jumped, -1};
	walk.open_levels++;
	c.owned = false;
	walk.pinned = ch.nlevels - 1;
	return true;
}

// Whether the directory part [path, path + dir_len) has no '..'.
bool goes_by_names(const char *path, size_t dir_len)
{
	const char *p = path;
	component comp;
	while (next_component(&p, path + dir_len, &comp))
		if (is_dot_dot(comp))
			return false;
	return true;
}

// Which directory the cursor stands in.
bool identify(const cursor &c, kept_dir &dir)
{
	const dir_status &st = node_at(c.node).st;
	if (st.known) {
		dir.dev = st.dev;
		dir.ino = st.ino;
		return true;
	}
	struct stat sb;
	if (fstatat(c.fd, "", &sb, AT_EMPTY_PATH) == -1)
		return false;
	dir.dev = sb.st_dev;
	dir.ino = sb.st_ino;
	return true;
}

// The last directory of a trusted way, where no later path goes on
// through it, is kept by its directory part for later paths that name it
// again, however many other ways come between.  (A way through a jump of
// procfs is never trusted, and so never kept.)
bool keep_entry_dir(cursor &c, const char *path, size_t dir_len)
{
	commit_entries(c);
	if (c.way.trust != way_trust::trusted || !c.owned)
		return false;
	kept_dir dir = {c.fd, c.links, goes_by_names(path, dir_len), 0, 0};
	if (dir.by_names && !identify(c, dir))
		dir.by_names = false;
	if (!keep_dir(path, dir_len, dir))
		return false;
	c.owned = false;
	return true;
}

bool is_last_component(const char *p, const char *end)
{
	component more;
	return !next_component(&p, end, &more);
}

// Whether the directory part of next begins with the whole directory part
// [way, way + way_len), component by component.
bool continues_through(const char *way, size_t way_len, const char *next)
{
	return next != nullptr &&
	       after_components(way, way_len, next, directory_part_length(next, strlen(next))) !=
		       nullptr;
}

// The last directory of a way that no later path goes on through need not
// be opened when the one before it vouches for what it holds: nobody but
// root and the run's user can change what its name there leads to, so
// the entry is judged and removed by that name and its own, once the name
// is known to be a directory and not a link.
bool judge_below(cursor &c, const component &comp, judged_entry &e)
{
	if (is_dot_dot(comp))
		return false;
	commit_entries(c);
	char name[PATH_MAX];
	if (c.way.trust != way_trust::trusted || !load_holder(c.fd, c.node) ||
	    node_at(c.node).st.writers.kind != writers::trusted_only || !copy_name(comp, name))
		return false;
	struct stat st;
	if (fstatat(c.fd, name, &st, AT_SYMLINK_NOFOLLOW) == -1 || !S_ISDIR(st.st_mode))
		return false;
	e.dir_fd = c.fd;
	e.name = comp.text;
	e.way = way_trust::trusted;
	return true;
}

// What the walk knows of an entry beyond what the sweep is told.
struct located {
	int links;
	bool jumped;
	uid_t own_uid; // of the entry itself
};

// Opens the directory part of path and fills in e's directory, name and
// way, and where.
// Walks the directory part [p, end) of path on from where the cursor stands,
// keeping a level for each component.  Returns true once e's directory
// and name are known, the last directory either kept or judged below.
bool walk_directory_part(cursor &c, const char *p, const char *path, size_t dir_len,
			 const char *next, judged_entry &e)
{
	const char *end = path + dir_len;
	component comp;
	while (next_component(&p, end, &comp)) {
		bool left_after =
			is_last_component(p, end) && !continues_through(path, dir_len, next);
		if (left_after && judge_below(c, comp, e))
			return true;
		bool walked =
			walk_component(c, comp) &&
			((left_after && keep_entry_dir(c, path, dir_len)) || keep_level(c, comp));
		int error = errno;
		release_held();
		if (!walked) {
			if (c.owned)
				(void)close(c.fd);
			return fail_with(error);
		}
		walk.last_level = walk.on->nlevels - 1;
	}
	commit_entries(c);
	// The rule's second chance reads the way of the entry's level.
	level &last = walk.on->levels[walk.last_level];
	if (c.way.deferred && last.node == c.node) {
		last.way = c.way;
		last.removable = -1;
	}
	e.dir_fd = c.fd;
	e.name = path + dir_len;
	e.way = c.way.trust;
	return true;
}

// Whether the directory part of path, of which the kept levels hold no
// more than up to p, is a kept entry directory.
bool is_kept_elsewhere(const char *path, const char *p, size_t dir_len, judged_entry &e,
		       located &where)
{
	component more;
	kept_dir dir;
	if (!next_component(&p, path + dir_len, &more) || !find_kept_dir(path, dir_len, dir))
		return false;
	e = {dir.fd, path + dir_len, way_trust::trusted, {}, 0};
	where = {dir.links, false, 0};
	return true;
}

bool locate(const char *path, const char *next, judged_entry &e, located &where)
{
	// Whole paths this long fail as stat fails them, although their
	// parts would fit.
	size_t len = strlen(path);
	if (len >= PATH_MAX)
		return fail_with(ENAMETOOLONG);
	size_t dir_len = directory_part_length(path, len);
	walk.last_chain = &relative_chain;
	walk.last_level = 0;
	where = {0, false, 0};
	if (dir_len == 0) {
		e = {AT_FDCWD, path, way_trust::trusted, {}, 0};
		return true;
	}
	chain &ch = path[0] == '/' ? absolute_chain : relative_chain;
	if (!start_at(ch))
		return false;
	const char *p = path;
	int base = deepest_shared_level(ch, &p, path + dir_len);
	if (is_kept_elsewhere(path, p, dir_len, e, where))
		return true;
	truncate_levels(ch, base + 1);
	const level &from = ch.levels[base];
	cursor c = {from.fd, false, from.node, from.way, from.links, from.jumped};
	walk.pinned = base;
	walk.last_chain = &ch;
	walk.last_level = base;
	if (!walk_directory_part(c, p, path, dir_len, next, e))
		return false;
	where = {c.links, c.jumped, 0};
	return true;
}

// The status that stat would give for path, read in the directory in
// which it was located.
bool stat_located(const char *path, located &where, judged_entry &e)
{
	// The kernel counts the links that it followed in a jump of procfs
	// itself; such a way is never trusted for a removal, and the whole
	// path gives stat's answer.
	if (where.jumped) {
		if (!stat_counting_links_once(AT_FDCWD, path, e.st, AT_SYMLINK_NOFOLLOW))
			return false;
		e.own_type = e.st.st_mode & S_IFMT;
		return stat_counting_links_once(AT_FDCWD, path, e.st, 0);
	}
	if (fstatat(e.dir_fd, e.name, &e.st, AT_SYMLINK_NOFOLLOW) == -1)
		return false;
	e.own_type = e.st.st_mode & S_IFMT;
	where.own_uid = e.st.st_uid;
	size_t name_len = strlen(e.name);
	bool slash = name_len > 0 && e.name[name_len - 1] == '/';
	if (!S_ISLNK(e.st.st_mode) && !(slash && where.links > 0))
		return true;
	// The kernel follows a final link within what is left of the
	// path's links; asked by the whole path, it counts them all.
	if (where.links > 0 && !stat_counting_links_once(AT_FDCWD, path, e.st, 0))
		return false;
	return stat_counting_links_once(e.dir_fd, e.name, e.st, 0);
}

int compare_steps(const void *a, const void *b)
{
	const auto *x = static_cast<const way_step *>(a);
	const auto *y = static_cast<const way_step *>(b);
	if (x->in != y->in)
		return x->in < y->in ? -1 : 1;
	if (x->reached != y->reached)
		return x->reached < y->reached ? -1 : 1;
	return static_cast<int>(x->up) - static_cast<int>(y->up);
}

// The way's steps up to the level l for the rule, each once however often
// the walk took it, searched where it was taken from the way's first
// untrusted step on.
bool read_way(const level &l, int &nsteps)
{
	const chain &ch = *walk.on;
	int n = l.lookups_end;
	while (walk.steps_room < n + 1 || walk.unique_room < n + 1)
		if (!make_room(walk.steps, walk.steps_room, walk.steps_room) ||
		    !make_room(walk.unique, walk.unique_room, walk.unique_room))
			return false;
	for (int i = 0; i < n; i++) {
		const lookup &lk = ch.lookups[i];
		walk.unique[i] = {lk.in, lk.reached, lk.up, i >= l.way.first};
	}
	if (n > 0)
		qsort(walk.unique, static_cast<size_t>(n), sizeof *walk.unique, compare_steps);
	nsteps = 0;
	for (int i = 0; i < n; i++) {
		const way_step &s = walk.unique[i];
		if (nsteps > 0 && compare_steps(&walk.unique[i - 1], &s) == 0) {
			walk.steps[nsteps - 1].searched =
				walk.steps[nsteps - 1].searched || s.searched;
			continue;
		}
		walk.steps[nsteps++] = {&ch.nodes[s.in].st,
					s.reached == NONE ? nullptr : &ch.nodes[s.reached].st, s.up,
					s.searched};
	}
	return true;
}

// What the rule's second chance says of entries in the directory of the
// level l, reached by an untrusted way.
bool judge_removal(level &l, removal &answer)
{
	if (l.removable != -1) {
		answer = static_cast<removal>(l.removable);
		return true;
	}
	answer = removal::refused;
	if (!l.jumped) {
		int parent = node_at(l.node).parent;
		int nsteps;
		if (!load_status(l.fd, l.node, parent) || !load_facts(l.fd, l.node) ||
		    !read_way(l, nsteps))
			return false;
		answer = steerers_could_remove(l.way.by, walk.steps, nsteps, node_at(l.node).st);
	}
	l.removable = static_cast<signed char>(answer);
	return true;
}

// The trust of an entry that an untrusted way led to, once its owner is
// known.
bool settle_trust(judged_entry &e, const located &where)
{
	if (e.way == way_trust::trusted || walk.last_chain->nlevels <= walk.last_level)
		return true;
	level &l = walk.last_chain->levels[walk.last_level];
	if (l.fd != e.dir_fd)
		return true;
	walk.on = walk.last_chain;
	removal answer;
	if (!judge_removal(l, answer))
		return false;
	if (answer == removal::allowed ||
	    (answer == removal::if_owned &&
	     steerers_own(l.way.by, where.own_uid, node_at(l.node).st)))
		e.way = way_trust::trusted;
	return true;
}

} // namespace

void start_ways()
{
	start_placement(geteuid());
	start_kept_dirs();
	absolute_chain.absolute = true;
	relative_chain.nlevels = 0;
	absolute_chain.nlevels = 0;
	walk.open_levels = 0;
	walk.pinned = 0;
	walk.on = &relative_chain;
	walk.last_chain = &relative_chain;
	walk.last_level = 0;
	relative_chain.nnodes = 0;
	absolute_chain.nnodes = 0;
	relative_chain.nlookups = 0;
	absolute_chain.nlookups = 0;
}

bool judge_entry(const char *path, const char *next, judged_entry &entry)
{
	located where;
	return locate(path, next, entry, where) && stat_located(path, where, entry) &&
	       settle_trust(entry, where);
}

void forget_ways_through(const judged_entry &removed)
{
	if (!S_ISDIR(removed.own_type) && !S_ISLNK(removed.own_type))
		return;
	// A kept entry directory lies at or below the removed directory only
	// where it is the directory itself or its way went into it and out by
	// '..' or through a link.  A way of plain names goes through no link.
	if (S_ISLNK(removed.own_type))
		(void)forget_kept_dirs(true);
	else
		forget_kept_dirs_through(removed.st.st_dev, removed.st.st_ino);
	chain &here = *walk.last_chain;
	truncate_levels(other_chain(here), 0);
	// The entry lies in the deepest level's directory.  A level reached
	// by plain names from the start lies above it; one reached through a
	// link may have gone through the entry, and a directory left by '..'
	// may be the entry itself.
	walk.on = &here;
	int keep = walk.last_level + 1;
	for (int i = 1; i < keep && i < here.nlevels; i++) {
		const dir_status &st = node_at(here.levels[i].node).st;
		if (here.levels[i].links > 0 ||
		    (S_ISDIR(removed.own_type) &&
		     (!st.known || (st.dev == removed.st.st_dev && st.ino == removed.st.st_ino)))) {
			keep = i;
			break;
		}
	}
	if (keep < here.nlevels)
		truncate_levels(here, keep);
}

void end_ways()
{
	for (chain &ch : chains) {
		truncate_levels(ch, 0);
		free(ch.nodes);
		free(ch.lookups);
		free(ch.children);
		ch.nodes = nullptr;
		ch.lookups = nullptr;
		ch.children = nullptr;
		ch.nodes_room = 0;
		ch.lookups_room = 0;
	}
	free(walk.targets);
	free(walk.steps);
	free(walk.unique);
	walk.targets = nullptr;
	walk.steps = nullptr;
	walk.unique = nullptr;
	walk.targets_room = 0;
	walk.steps_room = 0;
	walk.unique_room = 0;
	end_kept_dirs();
	end_placement();
}
