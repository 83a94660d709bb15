// One step of a walk: into a directory by name, or up by '..', each
// judged by the placement rule against the directory it was taken in.  A
// directory that the walk enters again, by the same name from the same
// directory or by '..' back where it came from (a target of d/../d/..),
// is the same node, so that nothing about it is read twice.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "failure.h"
#include "name_hash.h"
#include "walk_handles.h"
#include "walk_steps.h"

namespace {

size_t child_slot(int parent, uint32_t hash)
{
	uint64_t h =
		static_cast<uint64_t>(static_cast<uint32_t>(parent)) * 0x9e3779b97f4a7c15U ^ hash;
	return static_cast<size_t>(h ^ (h >> 31)) & (CHILD_SLOTS - 1);
}

// Notes that the walk entered node from parent by a name of this hash.
void remember_child(ways &w, int parent, uint32_t hash, int node)
{
	chain &ch = *w.on;
	if (ch.children == nullptr &&
	    (ch.children = static_cast<int *>(calloc(CHILD_SLOTS, sizeof(int)))) == nullptr)
		return;
	ch.children[child_slot(parent, hash)] = node + 1;
}

// The node that the walk may have entered from parent by a name of this
// hash, which a look at the name must confirm.
int entered_before(const ways &w, int parent, uint32_t hash)
{
	const chain &ch = *w.on;
	if (ch.children == nullptr)
		return NONE;
	int node = ch.children[child_slot(parent, hash)] - 1;
	if (node == NONE || static_cast<size_t>(node) >= ch.nodes.count ||
	    ch.nodes.items[node].parent != parent || !ch.nodes.items[node].st.known)
		return NONE;
	return node;
}

// An untrusted step from holder into the directory node: those who could
// have put that directory there become steerers once the way goes on from
// it (commit_entries).
bool distrust_entry(ways &w, cursor &c, int at, int holder, int node)
{
	// A node entered again by the same name from the same directory keeps
	// the lookup that first entered it, which lasts as long as the node:
	// a later one may be gone with its level.
	if (node_at(w, node).untrusted_entry == NONE)
		node_at(w, node).untrusted_entry = at;
	c.way.deferred = true;
	return load_facts(w, c.fd, holder);
}

// Whether the directory that the handle fd, or name in it, leads to is st.
bool is_directory_at(int fd, const char *name, int flags, const dir_status &st)
{
	struct statx sx;
	if (statx(fd, name, flags | AT_SYMLINK_NOFOLLOW, IDENTITY_MASK, &sx) == -1)
		return false;
	return S_ISDIR(sx.stx_mode) && is_same_directory(sx, st);
}

bool same_identity(int fd, const dir_status &st)
{
	return is_directory_at(fd, "", AT_EMPTY_PATH, st);
}

// Whether name in dir_fd is, as the kernel looks it up now, the directory
// st: then a handle of st opened before serves as well as a new one.
bool names_directory(int dir_fd, const char *name, const dir_status &st)
{
	return is_directory_at(dir_fd, name, 0, st);
}

// The node for the directory fd that '..' reached from left: the one the
// walk entered left from, when it is that directory.
int node_reached(ways &w, int fd, int left)
{
	int came_from = node_at(w, left).parent;
	if (came_from != NONE && node_at(w, came_from).st.known &&
	    node_at(w, came_from).st.has_btime && same_identity(fd, node_at(w, came_from).st))
		return came_from;
	int node = add_node(w, NONE);
	if (node != NONE && !load_status(w, fd, node, left))
		return NONE;
	return node;
}

} // namespace

int add_node(ways &w, int parent)
{
	chain &ch = *w.on;
	if (!reserve(ch.nodes, 1))
		return NONE;
	dir_node &n = ch.nodes.items[ch.nodes.count];
	n.st.known = false;
	n.parent = parent;
	n.untrusted_entry = NONE;
	return static_cast<int>(ch.nodes.count++);
}

int add_lookup(ways &w, int in)
{
	chain &ch = *w.on;
	if (!push(ch.lookups, {in, NONE, false}))
		return NONE;
	return static_cast<int>(ch.lookups.count - 1);
}

uint32_t name_hash(const char *name)
{
	return hash_bytes(NAME_HASH_START, name, strlen(name));
}

// Whether the way, or a link whose judgment is pending, may yet need what
// a permission check reads of each directory that a name is looked up in.
bool checks_may_follow(const ways &w, const cursor &c)
{
	return c.way.trust != way_trust::trusted || c.way.deferred || w.judging > 0;
}

void blame(cursor &c, way_trust why, int at, const steerers &by)
{
	add_steerers(c.way.by, by);
	if (c.way.trust == way_trust::trusted || at < c.way.first) {
		c.way.trust = why;
		c.way.first = at;
		c.way.first_by = by.names;
	} else if (at == c.way.first) {
		add_names(c.way.first_by, by.names);
	}
}

bool distrust(ways &w, cursor &c, way_trust why, int at, int fd, int node)
{
	steerers by = {};
	add_writers(by, node_at(w, node).st);
	blame(c, why, at, by);
	return load_facts(w, fd, node);
}

// The way goes on from where it stands: the untrusted entries of the
// directories that it stands in count.
void commit_entries(const ways &w, cursor &c)
{
	if (!c.way.deferred)
		return;
	for (int n = c.node; n != NONE && node_at(w, n).parent != NONE; n = node_at(w, n).parent) {
		const dir_node &d = node_at(w, n);
		if (d.untrusted_entry == NONE)
			continue;
		steerers by = {};
		add_placers(by, node_at(w, d.parent).st, d.st);
		blame(c, way_trust::untrusted_directory, d.untrusted_entry, by);
	}
}

// Where the walk has entered a directory from the one it stands in by a
// name of this hash, name may lead to it again: its node, with its handle,
// held or opened now, in fd; otherwise NONE, and fd a handle of name or -1.
int enter_again(ways &w, const cursor &c, const char *name, uint32_t hash, int &fd)
{
	fd = -1;
	int node = entered_before(w, c.node, hash);
	if (node == NONE || !names_directory(c.fd, name, node_at(w, node).st))
		return NONE;
	if ((fd = take_held(w, node)) != -1)
		return node;
	// With no handle of it held, its inode number may have gone to a new
	// directory since: only its birth time tells them apart.
	fd = open_below(w, c.fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
	return fd != -1 && node_at(w, node).st.has_btime && same_identity(fd, node_at(w, node).st)
		       ? node
		       : NONE;
}

// Enters the directory fd, whose node is known, or NONE, by a name of
// this hash.
bool enter_directory(ways &w, cursor &c, int fd, int at, int known, uint32_t hash)
{
	int holder = c.node;
	if (!load_holder(w, c.fd, holder))
		return fail_closing(fd, errno);
	int node = known != NONE ? known : add_node(w, holder);
	if (node == NONE)
		return fail_closing(fd, errno);
	step s = {step_kind::into_directory, &node_at(w, holder).st, nullptr, nullptr};
	verdict v = judge_step(s);
	if (v == verdict::needs_destination) {
		if (!load_status(w, fd, node, holder))
			return fail_closing(fd, errno);
		s = {step_kind::into_directory, &node_at(w, holder).st, &node_at(w, node).st,
		     nullptr};
		v = judge_step(s);
	}
	if (v != verdict::trusted && !distrust_entry(w, c, at, holder, node))
		return fail_closing(fd, errno);
	remember_child(w, holder, hash, node);
	w.on->lookups.items[at].reached = node;
	move_to(w, c, fd, node);
	return true;
}

// '..' from where the walk stands.
bool step_up(ways &w, cursor &c, int at)
{
	int left = c.node;
	if (!load_holder(w, c.fd, left))
		return false;
	int came_from = node_at(w, left).parent;
	int node = came_from;
	int fd = -1;
	if (came_from != NONE && held_at(w, came_from) != NONE && node_at(w, came_from).st.known &&
	    names_directory(c.fd, "..", node_at(w, came_from).st))
		fd = take_held(w, came_from);
	if (fd == -1) {
		fd = open_below(w, c.fd, "..", O_PATH | O_DIRECTORY);
		if (fd == -1)
			return false;
		node = node_reached(w, fd, left);
		if (node == NONE)
			return fail_closing(fd, errno);
	}
	step s = {step_kind::up, &node_at(w, left).st, &node_at(w, node).st,
		  came_from == NONE ? nullptr : &node_at(w, came_from).st};
	verdict v = judge_step(s);
	bool her_choice = c.way.floor == left;
	// Back where it came from, the walk stands above left: left's entry
	// is no longer on the way.
	if (v != verdict::trusted || came_from == NONE || her_choice)
		commit_entries(w, c);
	if (her_choice) {
		if (!load_facts(w, c.fd, left))
			return fail_closing(fd, errno);
		steerers by = {};
		add_writers(by, node_at(w, c.way.floor_holder).st);
		blame(c, way_trust::untrusted_parent, at, by);
	}
	if (v != verdict::trusted) {
		// Whoever could have moved the directory left, or the one
		// reached or come from, chose where '..' leads.
		steerers by = {};
		add_writers(by, node_at(w, left).st);
		add_writers(by, node_at(w, node).st);
		if (came_from != NONE)
			add_writers(by, node_at(w, came_from).st);
		blame(c, way_trust::untrusted_parent, at, by);
		if (!load_facts(w, c.fd, left))
			return fail_closing(fd, errno);
	}
	w.on->lookups.items[at] = {left, node, true};
	move_to(w, c, fd, node);
	return true;
}
