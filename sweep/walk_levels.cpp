// The kept levels of the current ways, one for each component as written,
// each with its handle, the trust of the way to it and the walk's history
// up to it (its nodes, for the check of '..', and the names it looked up).
// The next path reuses the deepest level that its directory part shares,
// by components as written, and opens only what lies below it.  The last
// directory of a trusted way that the next path leaves is kept apart, by
// its directory part, for any later path that names it (kept_dirs.cpp).
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"
#include "kept_dirs.h"
#include "walk_handles.h"
#include "walk_levels.h"
#include "walk_links.h"
#include "walk_steps.h"

namespace {

// The current directory needs no handle of its own; / is opened, and
// opened again when its handle gave way to others.
bool start_at(ways &w, chain &ch)
{
	w.on = &ch;
	if (ch.nlevels == 0) {
		truncate_levels(w, ch, 0);
		int node = add_node(w, NONE);
		if (node == NONE)
			return false;
		ch.levels[0] = {.text = {"", 0},
				.fd = ch.absolute ? -1 : AT_FDCWD,
				.node = node,
				.nodes_end = static_cast<int>(ch.nodes.count),
				.lookups_end = 0,
				.way = TRUSTED_WAY,
				.judged = TRUSTED_WAY,
				.links = 0,
				.jumped = false,
				.removable = -1};
		ch.nlevels = 1;
	}
	if (ch.levels[0].fd == -1) {
		w.pinned = NONE;
		int fd = open_below(w, AT_FDCWD, "/", O_PATH | O_DIRECTORY);
		if (fd == -1)
			return false;
		ch.levels[0].fd = fd;
		w.open_levels++;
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
bool keep_level(ways &w, cursor &c, const component &comp)
{
	if (!c.owned) {
		int fd = c.fd == AT_FDCWD ? open_below(w, AT_FDCWD, ".", O_PATH | O_DIRECTORY)
					  : fcntl(c.fd, F_DUPFD_CLOEXEC, 0);
		if (fd == -1)
			return false;
		c.fd = fd;
		c.owned = true;
	}
	if (w.open_levels >= MAX_OPEN_LEVELS)
		close_shallowest_level(w);
	chain &ch = *w.on;
	ch.levels[ch.nlevels++] = {comp,
				   c.fd,
				   c.node,
				   static_cast<int>(ch.nodes.count),
				   static_cast<int>(ch.lookups.count),
				   c.way,
				   c.way,
				   c.links,
				   c.jumped,
				   -1};
	w.open_levels++;
	c.owned = false;
	w.pinned = ch.nlevels - 1;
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
bool identify(const ways &w, const cursor &c, kept_dir &dir)
{
	const dir_status &st = node_at(w, c.node).st;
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
bool keep_entry_dir(const ways &w, cursor &c, const char *path, size_t dir_len)
{
	commit_entries(w, c);
	if (c.way.trust != way_trust::trusted || !c.owned)
		return false;
	kept_dir dir = {c.fd, c.links, goes_by_names(path, dir_len), 0, 0};
	if (dir.by_names && !identify(w, c, dir))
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
bool judge_below(ways &w, cursor &c, const component &comp, judged_entry &e)
{
	if (is_dot_dot(comp))
		return false;
	commit_entries(w, c);
	char name[PATH_MAX];
	if (c.way.trust != way_trust::trusted || !load_holder(w, c.fd, c.node) ||
	    node_at(w, c.node).st.writers.kind != writers::trusted_only || !copy_name(comp, name))
		return false;
	struct stat st;
	if (fstatat(c.fd, name, &st, AT_SYMLINK_NOFOLLOW) == -1 || !S_ISDIR(st.st_mode))
		return false;
	e.dir_fd = c.fd;
	e.name = comp.text;
	e.way = way_trust::trusted;
	return true;
}

// How much of path names the step that the lookup at took: the directory
// part as written, up to the component whose walk took it.
size_t step_length(const chain &ch, const char *path, size_t dir_len, int at)
{
	int level = 1;
	while (level < ch.nlevels && ch.levels[level].lookups_end <= at)
		level++;
	const char *p = path;
	component comp;
	size_t len = dir_len;
	for (int i = 0; i < level && next_component(&p, path + dir_len, &comp); i++)
		len = static_cast<size_t>(comp.text + comp.len - path);
	return len;
}

// Walks the directory part [p, end) of path on from where the cursor stands,
// keeping a level for each component.  Returns true once e's directory
// and name are known, the last directory either kept or judged below.
bool walk_directory_part(ways &w, cursor &c, const char *p, const char *path, size_t dir_len,
			 const char *next, judged_entry &e)
{
	const char *end = path + dir_len;
	component comp;
	while (next_component(&p, end, &comp)) {
		bool left_after =
			is_last_component(p, end) && !continues_through(path, dir_len, next);
		if (left_after && judge_below(w, c, comp, e))
			return true;
		bool walked = walk_component(w, c, comp) &&
			      ((left_after && keep_entry_dir(w, c, path, dir_len)) ||
			       keep_level(w, c, comp));
		int error = errno;
		release_held(w);
		if (!walked) {
			if (c.owned)
				(void)close(c.fd);
			return fail_with(error);
		}
		w.last_level = w.on->nlevels - 1;
	}
	commit_entries(w, c);
	// The rule's second chance reads the way of the entry's level.
	level &last = w.on->levels[w.last_level];
	if (c.way.deferred && last.node == c.node) {
		last.judged = c.way;
		last.removable = -1;
	}
	e.dir_fd = c.fd;
	e.name = path + dir_len;
	e.way = c.way.trust;
	if (e.way != way_trust::trusted) {
		e.step_len = step_length(*w.on, path, dir_len, c.way.first);
		e.step_by = c.way.first_by;
	}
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
	e = {dir.fd, path + dir_len, way_trust::trusted, {}, 0, 0, {}};
	where = {dir.links, false, 0};
	return true;
}

} // namespace

bool locate(ways &w, const char *path, const char *next, judged_entry &e, located &where)
{
	// Whole paths this long fail as stat fails them, although their
	// parts would fit.
	size_t len = strlen(path);
	if (len >= PATH_MAX)
		return fail_with(ENAMETOOLONG);
	size_t dir_len = directory_part_length(path, len);
	w.last_chain = &w.chains[FROM_HERE];
	w.last_level = 0;
	where = {0, false, 0};
	if (dir_len == 0) {
		e = {AT_FDCWD, path, way_trust::trusted, {}, 0, 0, {}};
		return true;
	}
	chain &ch = path[0] == '/' ? w.chains[FROM_ROOT] : w.chains[FROM_HERE];
	if (!start_at(w, ch))
		return false;
	const char *p = path;
	int base = deepest_shared_level(ch, &p, path + dir_len);
	if (is_kept_elsewhere(path, p, dir_len, e, where))
		return true;
	truncate_levels(w, ch, base + 1);
	const level &from = ch.levels[base];
	cursor c = {from.fd, false, from.node, from.way, from.links, from.jumped};
	w.pinned = base;
	w.last_chain = &ch;
	w.last_level = base;
	if (!walk_directory_part(w, c, p, path, dir_len, next, e))
		return false;
	where = {c.links, c.jumped, 0};
	return true;
}
