// The walk.  A directory part is taken one component at a time from the
// current directory or from /, each component opened with O_PATH and
// O_NOFOLLOW relative to the directory before it, so that every step can
// be judged by the placement rule against the directory it was taken in.
// A symbolic link is read by hand and its target walked in its place, as
// the kernel would: 40 links at most over the whole path, a jump of procfs
// made by the kernel itself.  (fs.protected_symlinks restricts only the
// last component of a path, which the kernel follows itself.)  The status
// of a directory is read only where the rule needs it.
//
// The directories of the current way are kept as levels, one for each
// component as written, each with its handle, the trust of the way to it
// and the walk's history up to it (the directories it entered, for the
// check of '..').  The next path reuses the deepest level that its
// directory part shares, by components as written, and opens only what
// lies below it.
#include "resolve.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "path_text.h"
#include "placement.h"

namespace {

constexpr int MAX_LINKS = 40;                  // over the whole path, as the kernel counts
constexpr int MAX_LEVELS = PATH_MAX / 2 + 2;   // a start and the components of a directory part
constexpr int MAX_OPEN_LEVELS = 64;            // handles kept beyond this are closed
constexpr size_t FIRST_TARGET_ROOM = PATH_MAX; // grown when a link's target needs more

// A directory that a walk entered.
struct dir_node {
	dir_status st;
	int parent; // the node from which the walk entered it; -1 for a start
};

// One component of the current way as written, and where it led.
struct level {
	component text; // points into the argument that opened it
	int fd;         // -1 once closed to save handles
	int node;
	int nodes_end; // nodes in use up to here
	way_trust trust;
	int links;
	bool jumped; // through a link of procfs, which the kernel followed
};

// A link being followed: where its target lies in the targets buffer, and
// what its holder was, for the rule once the resolution has ended.
struct link_target {
	size_t start;
	size_t pos;
	size_t end;
	bool judged_at_landing;
	dir_status holder;
};

struct ways {
	bool absolute; // whether the levels start at / rather than at the current directory
	level levels[MAX_LEVELS];
	int nlevels;
	int open_levels;
	int pinned; // the level that a walk is going on from
	dir_node *nodes;
	int nnodes;
	int nodes_room;
	char *targets;
	size_t targets_used;
	size_t targets_room;
	link_target links[MAX_LINKS + 1];
	int nlinks;
};

ways w;

// Where a walk stands.  fd is borrowed from a level or owned.
struct cursor {
	int fd;
	bool owned;
	int node;
	way_trust trust;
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
	w.open_levels--;
	l.fd = -1;
}

// Closes the handles of the kept levels, but for the one that a walk is
// going on from; their records stay, and a later path opens afresh from a
// level that still has its handle.  Returns whether any was closed.
bool shed_levels()
{
	bool closed = false;
	for (int i = 0; i < w.nlevels; i++)
		if (i != w.pinned && holds_handle(w.levels[i])) {
			close_level(w.levels[i]);
			closed = true;
		}
	return closed;
}

void close_shallowest_level()
{
	for (int i = 0; i < w.nlevels; i++)
		if (i != w.pinned && holds_handle(w.levels[i])) {
			close_level(w.levels[i]);
			return;
		}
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

int add_node(int parent)
{
	if (w.nnodes == w.nodes_room) {
		int room = w.nodes_room == 0 ? 64 : 2 * w.nodes_room;
		void *grown = realloc(w.nodes, static_cast<size_t>(room) * sizeof *w.nodes);
		if (grown == nullptr) {
			errno = ENOMEM;
			return -1;
		}
		w.nodes = static_cast<dir_node *>(grown);
		w.nodes_room = room;
	}
	w.nodes[w.nnodes].st.known = false;
	w.nodes[w.nnodes].parent = parent;
	return w.nnodes++;
}

void distrust(cursor &c, way_trust why)
{
	if (c.trust == way_trust::trusted)
		c.trust = why;
}

void move_to(cursor &c, int fd, int node)
{
	if (c.owned)
		(void)close(c.fd);
	c.fd = fd;
	c.owned = true;
	c.node = node;
}

// The group database, read for the rule, needs handles of its own: kept
// ones give way to it as to any other.
bool load_status(int fd, int node)
{
	dir_status &st = w.nodes[node].st;
	if (st.known || read_dir_status(fd, st))
		return true;
	return (errno == EMFILE || errno == ENFILE) && shed_levels() && read_dir_status(fd, st);
}

bool load_fs_type(int fd, int node)
{
	return load_status(fd, node) &&
	       (w.nodes[node].st.fs_known || read_fs_type(fd, w.nodes[node].st));
}

bool enter_directory(cursor &c, int fd)
{
	int node = add_node(c.node);
	if (node == -1)
		return fail_closing(fd, errno);
	if (c.trust == way_trust::trusted) {
		if (!load_status(c.fd, c.node))
			return fail_closing(fd, errno);
		step s = {step_kind::into_directory, &w.nodes[c.node].st, nullptr, nullptr};
		if (rule_needs_destination(s.kind, *s.from)) {
			if (!load_status(fd, node))
				return fail_closing(fd, errno);
			s.to = &w.nodes[node].st;
		}
		if (!placed_by_trusted(s))
			distrust(c, way_trust::untrusted_directory);
	}
	move_to(c, fd, node);
	return true;
}

// '..' from where the walk stands.
bool step_up(cursor &c)
{
	int fd = open_below(c.fd, "..", O_PATH | O_DIRECTORY);
	if (fd == -1)
		return false;
	int came_from = w.nodes[c.node].parent;
	// A node of its own, with the parent of the one it should be, so that
	// the nodes that kept levels point to stay as they were.
	int node = add_node(came_from == -1 ? -1 : w.nodes[came_from].parent);
	if (node == -1)
		return fail_closing(fd, errno);
	if (c.trust == way_trust::trusted) {
		if (!load_fs_type(c.fd, c.node) || !load_status(fd, node))
			return fail_closing(fd, errno);
		step s = {step_kind::up, &w.nodes[c.node].st, &w.nodes[node].st,
			  came_from == -1 ? nullptr : &w.nodes[came_from].st};
		if (!placed_by_trusted(s)) {
			distrust(c, way_trust::untrusted_parent);
			w.nodes[node].parent = -1;
		}
	}
	move_to(c, fd, node);
	return true;
}

// A link on procfs leads where the kernel says, whatever its text.
bool jump_through(cursor &c, const char *name)
{
	int fd = open_below(c.fd, name, O_PATH | O_DIRECTORY);
	if (fd == -1)
		return false;
	int node = add_node(-1);
	if (node == -1)
		return fail_closing(fd, errno);
	distrust(c, way_trust::untrusted_link);
	c.jumped = true;
	move_to(c, fd, node);
	return true;
}

bool reserve_target_room(size_t room)
{
	if (w.targets_room - w.targets_used >= room)
		return true;
	size_t grown_room = w.targets_used + room;
	if (grown_room < 2 * w.targets_room)
		grown_room = 2 * w.targets_room;
	void *grown = realloc(w.targets, grown_room);
	if (grown == nullptr)
		return fail_with(ENOMEM);
	w.targets = static_cast<char *>(grown);
	w.targets_room = grown_room;
	return true;
}

// Reads the target of the link at link_fd onto the stack of targets,
// however long it is.
bool read_target(int link_fd, link_target &t)
{
	for (size_t room = FIRST_TARGET_ROOM;; room *= 2) {
		if (!reserve_target_room(room))
			return false;
		room = w.targets_room - w.targets_used;
		ssize_t n = readlinkat(link_fd, "", w.targets + w.targets_used, room);
		if (n == -1)
			return false;
		if (static_cast<size_t>(n) == room)
			continue;
		t.start = w.targets_used;
		t.pos = t.start;
		t.end = t.start + static_cast<size_t>(n);
		w.targets_used = t.end;
		return true;
	}
}

bool follow_link(cursor &c, int link_fd, const char *name)
{
	if (++c.links > MAX_LINKS)
		return fail_with(ELOOP);
	if (!load_fs_type(c.fd, c.node))
		return false;
	if (follows_no_links(w.nodes[c.node].st))
		return fail_with(ELOOP);
	if (is_kernel_jump(w.nodes[c.node].st))
		return jump_through(c, name);
	link_target &t = w.links[w.nlinks];
	if (!read_target(link_fd, t))
		return false;
	w.nlinks++;
	t.judged_at_landing = false;
	if (c.trust == way_trust::trusted) {
		step s = {step_kind::through_link, &w.nodes[c.node].st, nullptr, nullptr};
		if (rule_needs_destination(s.kind, *s.from)) {
			t.judged_at_landing = true;
			t.holder = w.nodes[c.node].st;
		} else if (!placed_by_trusted(s)) {
			distrust(c, way_trust::untrusted_link);
		}
	}
	// An empty target, which only a FUSE server can give, leaves the
	// walk where it is, as the kernel leaves it.
	if (t.end == t.start || w.targets[t.start] != '/')
		return true;
	int fd = open_below(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
	if (fd == -1)
		return false;
	int node = add_node(-1);
	if (node == -1)
		return fail_closing(fd, errno);
	move_to(c, fd, node);
	return true;
}

// A name that is not a directory: a link to follow, or the end of the way.
bool step_through_non_directory(cursor &c, const char *name)
{
	int fd = open_below(c.fd, name, O_PATH | O_NOFOLLOW);
	if (fd == -1)
		return false;
	struct stat st;
	if (fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == -1)
		return fail_closing(fd, errno);
	if (S_ISDIR(st.st_mode)) // it became one meanwhile
		return enter_directory(c, fd);
	if (!S_ISLNK(st.st_mode))
		return fail_closing(fd, ENOTDIR);
	if (!follow_link(c, fd, name))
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
	if (is_dot_dot(comp))
		return step_up(c);
	char name[PATH_MAX];
	if (!copy_name(comp, name))
		return false;
	int fd = open_below(c.fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
	if (fd != -1)
		return enter_directory(c, fd);
	if (errno != ENOTDIR)
		return false;
	return step_through_non_directory(c, name);
}

// Whether the user of a link being judged at its landing could have
// searched the directory where the walk stands; false only when that
// cannot be read.
bool check_reach(cursor &c, const link_target &t)
{
	if (!t.judged_at_landing || c.trust != way_trust::trusted)
		return true;
	dir_status &st = w.nodes[c.node].st;
	if (!load_status(c.fd, c.node) || !read_acl(c.fd, st))
		return false;
	if (!searchable_by(st, t.holder.writers.user))
		distrust(c, way_trust::untrusted_link);
	return true;
}

// Another user's link is followed only as far as she could have gone.
bool check_reach_of_links(cursor &c)
{
	for (int i = 0; i < w.nlinks; i++)
		if (!check_reach(c, w.links[i]))
			return false;
	return true;
}

// A link's resolution has ended where the walk stands now.
bool land(cursor &c, const link_target &t)
{
	w.targets_used = t.start;
	if (!t.judged_at_landing || c.trust != way_trust::trusted)
		return true;
	if (!load_status(c.fd, c.node) || !check_reach(c, t))
		return false;
	step s = {step_kind::through_link, &t.holder, &w.nodes[c.node].st, nullptr};
	if (!placed_by_trusted(s))
		distrust(c, way_trust::untrusted_link);
	return true;
}

// Walks one component as written, and the targets of the links that it
// and they lead through.
bool walk_component(cursor &c, const component &comp)
{
	w.nlinks = 0;
	w.targets_used = 0;
	if (!take_step(c, comp))
		return false;
	while (w.nlinks > 0) {
		link_target &t = w.links[w.nlinks - 1];
		const char *p = w.targets + t.pos;
		component next;
		if (!next_component(&p, w.targets + t.end, &next)) {
			w.nlinks--;
			if (!land(c, t))
				return false;
			continue;
		}
		t.pos = static_cast<size_t>(p - w.targets);
		if (!check_reach_of_links(c) || !take_step(c, next))
			return false;
	}
	return true;
}

void truncate_levels(int keep)
{
	while (w.nlevels > keep)
		close_level(w.levels[--w.nlevels]);
	w.nnodes = keep > 0 ? w.levels[keep - 1].nodes_end : 0;
}

// The current directory needs no handle of its own; / is opened, and
// opened again when its handle gave way to others.
bool start_at(bool absolute)
{
	if (w.nlevels == 0 || w.absolute != absolute) {
		truncate_levels(0);
		int node = add_node(-1);
		if (node == -1)
			return false;
		w.absolute = absolute;
		w.levels[0] = {.text = {"", 0},
			       .fd = absolute ? -1 : AT_FDCWD,
			       .node = node,
			       .nodes_end = w.nnodes,
			       .trust = way_trust::trusted,
			       .links = 0,
			       .jumped = false};
		w.nlevels = 1;
	}
	if (w.levels[0].fd == -1) {
		w.pinned = -1;
		int fd = open_below(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
		if (fd == -1)
			return false;
		w.levels[0].fd = fd;
		w.open_levels++;
	}
	return true;
}

// The deepest kept level with a handle that the directory part [*p, end)
// begins with; *p is left after its components.
int deepest_shared_level(const char **p, const char *end)
{
	int base = 0;
	const char *after_base = *p;
	const char *q = *p;
	component comp;
	for (int i = 1; i < w.nlevels && next_component(&q, end, &comp); i++) {
		if (!same_component(comp, w.levels[i].text))
			break;
		if (w.levels[i].fd != -1) {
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
	if (w.open_levels >= MAX_OPEN_LEVELS)
		close_shallowest_level();
	w.levels[w.nlevels++] = {comp, c.fd, c.node, w.nnodes, c.trust, c.links, c.jumped};
	w.open_levels++;
	c.owned = false;
	w.pinned = w.nlevels - 1;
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
bool judge_below(cursor &c, const component &comp, located_entry &where)
{
	char name[PATH_MAX];
	if (is_dot_dot(comp) || c.trust != way_trust::trusted || !load_status(c.fd, c.node) ||
	    w.nodes[c.node].st.writers.kind != writers::trusted_only || !copy_name(comp, name))
		return false;
	struct stat st;
	if (fstatat(c.fd, name, &st, AT_SYMLINK_NOFOLLOW) == -1 || !S_ISDIR(st.st_mode))
		return false;
	where = {c.fd, comp.text, c.trust, c.links, c.jumped};
	return true;
}

} // namespace

void start_ways()
{
	start_placement();
	w.nlevels = 0;
	w.open_levels = 0;
	w.pinned = 0;
	w.nnodes = 0;
}

bool locate_entry(const char *path, const char *next, located_entry &where)
{
	// Whole paths this long fail as stat fails them, although their
	// parts would fit.
	size_t len = strlen(path);
	if (len >= PATH_MAX)
		return fail_with(ENAMETOOLONG);
	size_t dir_len = directory_part_length(path, len);
	if (dir_len == 0) {
		where = {AT_FDCWD, path, way_trust::trusted, 0, false};
		return true;
	}
	if (!start_at(path[0] == '/'))
		return false;
	const char *p = path;
	const char *end = path + dir_len;
	int base = deepest_shared_level(&p, end);
	truncate_levels(base + 1);
	const level &from = w.levels[base];
	cursor c = {from.fd, false, from.node, from.trust, from.links, from.jumped};
	w.pinned = base;
	component comp;
	while (next_component(&p, end, &comp)) {
		if (is_last_component(p, end) && !continues_through(path, dir_len, next) &&
		    judge_below(c, comp, where))
			return true;
		if (!walk_component(c, comp) || !keep_level(c, comp)) {
			int error = errno;
			if (c.owned)
				(void)close(c.fd);
			return fail_with(error);
		}
	}
	where = {c.fd, path + dir_len, c.trust, c.links, c.jumped};
	return true;
}

bool stat_located(const char *path, const located_entry &where, struct stat &st, mode_t &own_type)
{
	// The kernel counts the links that it followed in a jump of procfs
	// itself; such a way is never trusted for a removal, and the whole
	// path gives stat's answer.
	if (where.jumped) {
		if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) == -1)
			return false;
		own_type = st.st_mode & S_IFMT;
		return fstatat(AT_FDCWD, path, &st, 0) == 0;
	}
	if (fstatat(where.dir_fd, where.name, &st, AT_SYMLINK_NOFOLLOW) == -1)
		return false;
	own_type = st.st_mode & S_IFMT;
	size_t name_len = strlen(where.name);
	bool slash = name_len > 0 && where.name[name_len - 1] == '/';
	if (!S_ISLNK(st.st_mode) && !(slash && where.links > 0))
		return true;
	// The kernel follows a final link within what is left of the
	// path's links; asked by the whole path, it counts them all.
	if (where.links > 0 && fstatat(AT_FDCWD, path, &st, 0) == -1)
		return false;
	return fstatat(where.dir_fd, where.name, &st, 0) == 0;
}

void forget_ways()
{
	truncate_levels(0);
}

void end_ways()
{
	truncate_levels(0);
	free(w.nodes);
	free(w.targets);
	w.nodes = nullptr;
	w.targets = nullptr;
	w.nodes_room = 0;
	w.targets_room = 0;
}
