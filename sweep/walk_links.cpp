// One component as written, and the symbolic links that it and they lead
// through.  A link is read by hand and its target walked in its place, as
// the kernel would: 40 links at most over the whole path, a jump of procfs
// made by the kernel itself.  (fs.protected_symlinks restricts only the
// last component of a path, which the kernel follows itself.)  A link
// that its holder's one other user could have written is judged where
// its resolution ends: trusted if it ends in her own directory and she
// could have walked it so far herself.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"
#include "walk_handles.h"
#include "walk_links.h"
#include "walk_steps.h"

namespace {

// A link on procfs leads where the kernel says, whatever its text.
bool jump_through(ways &w, cursor &c, const char *name, int at)
{
	commit_entries(w, c);
	if (!distrust(w, c, way_trust::untrusted_link, at, c.fd, c.node))
		return false;
	int fd = open_below(w, c.fd, name, O_PATH | O_DIRECTORY);
	if (fd == -1)
		return false;
	int node = add_node(w, NONE);
	if (node == NONE)
		return fail_closing(fd, errno);
	c.jumped = true;
	move_to(w, c, fd, node);
	return true;
}

// Reads the target of the link at link_fd onto the stack of targets,
// however long it is.
bool read_target(ways &w, int link_fd, link_target &t)
{
	for (size_t room = FIRST_TARGET_ROOM;; room *= 2) {
		if (!reserve(w.targets, room))
			return false;
		room = w.targets.room - w.targets.count;
		ssize_t n = readlinkat(link_fd, "", w.targets.items + w.targets.count, room);
		if (n == -1)
			return false;
		if (static_cast<size_t>(n) == room)
			continue;
		t.start = w.targets.count;
		t.pos = t.start;
		t.end = t.start + static_cast<size_t>(n);
		w.targets.count = t.end;
		return true;
	}
}

// Judges the link met at the lookup at, now or once its resolution ends.
bool judge_link(ways &w, cursor &c, link_target &t, int at)
{
	t.holder = c.node;
	t.lookup = at;
	t.reach_ok = true;
	t.judged_at_landing = false;
	step s = {step_kind::through_link, &node_at(w, c.node).st, nullptr, nullptr};
	verdict v = judge_step(s);
	if (v == verdict::untrusted)
		return distrust(w, c, way_trust::untrusted_link, at, c.fd, c.node);
	if (v == verdict::needs_destination) {
		t.judged_at_landing = true;
		w.judging++;
		return load_facts(w, c.fd, c.node);
	}
	return true;
}

bool follow_link(ways &w, cursor &c, int link_fd, const char *name, int at)
{
	if (++c.links > MAX_LINKS)
		return fail_with(ELOOP);
	commit_entries(w, c);
	if (!load_holder(w, c.fd, c.node))
		return false;
	if (follows_no_links(node_at(w, c.node).st))
		return fail_with(ELOOP);
	if (is_kernel_jump(node_at(w, c.node).st))
		return jump_through(w, c, name, at);
	link_target &t = w.links[w.nlinks];
	if (!read_target(w, link_fd, t))
		return false;
	w.nlinks++;
	if (!judge_link(w, c, t, at))
		return false;
	// An empty target, which only a FUSE server can give, leaves the
	// walk where it is, as the kernel leaves it.
	if (t.end == t.start || w.targets.items[t.start] != '/')
		return true;
	int fd = open_below(w, AT_FDCWD, "/", O_PATH | O_DIRECTORY);
	if (fd == -1)
		return false;
	int node = add_node(w, NONE);
	if (node == NONE)
		return fail_closing(fd, errno);
	move_to(w, c, fd, node);
	return true;
}

// A name that is not a directory: a link to follow, or the end of the way.
bool step_through_non_directory(ways &w, cursor &c, const char *name, int at)
{
	int fd = open_below(w, c.fd, name, O_PATH | O_NOFOLLOW);
	if (fd == -1)
		return false;
	struct stat st;
	if (fstatat(fd, "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == -1)
		return fail_closing(fd, errno);
	if (S_ISDIR(st.st_mode)) // it became one meanwhile
		return enter_directory(w, c, fd, at, NONE, name_hash(name));
	if (!S_ISLNK(st.st_mode))
		return fail_closing(fd, ENOTDIR);
	if (!follow_link(w, c, fd, name, at))
		return fail_closing(fd, errno);
	(void)close(fd);
	return true;
}

bool take_step(ways &w, cursor &c, const component &comp)
{
	if (checks_may_follow(w, c) &&
	    (!load_holder(w, c.fd, c.node) || !load_facts(w, c.fd, c.node)))
		return false;
	int at = add_lookup(w, c.node);
	if (at == NONE)
		return false;
	if (is_dot_dot(comp))
		return step_up(w, c, at);
	char name[PATH_MAX];
	if (!copy_name(comp, name))
		return false;
	uint32_t hash = name_hash(name);
	int fd;
	int again = enter_again(w, c, name, hash, fd);
	if (fd == -1)
		fd = open_below(w, c.fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
	if (fd != -1)
		return enter_directory(w, c, fd, at, again, hash);
	if (errno != ENOTDIR)
		return false;
	return step_through_non_directory(w, c, name, at);
}

// Whether the user of each link being judged at its landing could have
// searched the directory where the walk stands; false only when that
// cannot be read.
bool check_reach(ways &w, const cursor &c)
{
	if (w.judging == 0)
		return true;
	if (!load_holder(w, c.fd, c.node) || !load_facts(w, c.fd, c.node))
		return false;
	// The links that nest here are most often one user's.
	bool checked = false;
	uid_t user = 0;
	bool searchable = false;
	for (int i = 0; i < w.nlinks; i++) {
		link_target &t = w.links[i];
		if (!t.judged_at_landing || !t.reach_ok)
			continue;
		uid_t u = node_at(w, t.holder).st.writers.user;
		if (!checked || u != user) {
			user = u;
			searchable = searchable_by(node_at(w, c.node).st, u);
			checked = true;
		}
		t.reach_ok = searchable;
	}
	return true;
}

// A link's resolution has ended where the walk stands now.
bool land(ways &w, cursor &c, const link_target &t)
{
	w.targets.count = t.start;
	if (!t.judged_at_landing)
		return true;
	w.judging--;
	if (!load_holder(w, c.fd, c.node))
		return false;
	step s = {step_kind::through_link, &node_at(w, t.holder).st, &node_at(w, c.node).st,
		  nullptr};
	if (judge_step(s) == verdict::trusted && t.reach_ok) {
		c.way.floor = c.node;
		c.way.floor_holder = t.holder;
		return true;
	}
	// Its holder's facts were read when the link was met.
	steerers by = {};
	add_writers(by, node_at(w, t.holder).st);
	blame(c, way_trust::untrusted_link, t.lookup, by);
	return true;
}

} // namespace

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

// Walks one component as written, and the targets of the links that it
// and they lead through.
bool walk_component(ways &w, cursor &c, const component &comp)
{
	w.nlinks = 0;
	w.judging = 0;
	w.targets.count = 0;
	if (!take_step(w, c, comp))
		return false;
	while (w.nlinks > 0) {
		link_target &t = w.links[w.nlinks - 1];
		const char *p = w.targets.items + t.pos;
		component next;
		if (!next_component(&p, w.targets.items + t.end, &next)) {
			// Her link ends here, where she must be able to search.
			if (!check_reach(w, c))
				return false;
			w.nlinks--;
			if (!land(w, c, w.links[w.nlinks]))
				return false;
			continue;
		}
		t.pos = static_cast<size_t>(p - w.targets.items);
		if (!check_reach(w, c) || !take_step(w, c, next))
			return false;
	}
	return true;
}
