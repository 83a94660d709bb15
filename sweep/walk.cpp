// The walk.  A directory part is taken one component at a time from the
// current directory or from /, each component opened with O_PATH and
// O_NOFOLLOW relative to the directory before it, so that every step can
// be judged by the placement rule against the directory it was taken in.
//
// Every step is judged, also after an untrusted one: the diagnostic names
// the first untrusted step in walk order, and the rule's second chance
// reads who could have put each untrusted step there and every directory
// that the way looked a name up in.
//
// The rooms: walk_levels.cpp keeps the ways' levels and walks a directory
// part below the deepest one shared; walk_links.cpp walks a component and
// the links it leads through; walk_steps.cpp takes and judges one step;
// walk_handles.cpp keeps and sheds handles; walk_judge.cpp is the second
// chance.  A removal of a directory or a link forgets the levels and the
// kept directories that may have gone through it.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kept_dirs.h"
#include "link_count.h"
#include "walk.h"
#include "walk_handles.h"
#include "walk_judge.h"
#include "walk_levels.h"
#include "walk_state.h"

namespace {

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

} // namespace

ways *start_ways()
{
	auto *w = static_cast<ways *>(calloc(1, sizeof(ways)));
	if (w == nullptr)
		return nullptr;
	start_placement(geteuid());
	start_kept_dirs();
	w->chains[FROM_ROOT].absolute = true;
	w->on = &w->chains[FROM_HERE];
	w->last_chain = &w->chains[FROM_HERE];
	return w;
}

bool judge_entry(ways &w, const char *path, const char *next, judged_entry &entry)
{
	located where;
	return locate(w, path, next, entry, where) && stat_located(path, where, entry) &&
	       settle_trust(w, entry, where);
}

void forget_ways_through(ways &w, const judged_entry &removed)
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
	chain &here = *w.last_chain;
	truncate_levels(w, other_chain(w, here), 0);
	// The entry lies in the deepest level's directory.  A level reached
	// by plain names from the start lies above it; one reached through a
	// link may have gone through the entry, and a directory left by '..'
	// may be the entry itself.
	w.on = &here;
	int keep = w.last_level + 1;
	for (int i = 1; i < keep && i < here.nlevels; i++) {
		const dir_status &st = node_at(w, here.levels[i].node).st;
		if (here.levels[i].links > 0 ||
		    (S_ISDIR(removed.own_type) &&
		     (!st.known || (st.dev == removed.st.st_dev && st.ino == removed.st.st_ino)))) {
			keep = i;
			break;
		}
	}
	if (keep < here.nlevels)
		truncate_levels(w, here, keep);
}

void end_ways(ways *w)
{
	if (w == nullptr)
		return;
	for (chain &ch : w->chains) {
		truncate_levels(*w, ch, 0);
		release(ch.nodes);
		release(ch.lookups);
		free(ch.children);
	}
	release(w->targets);
	release(w->steps);
	release(w->unique);
	free(w);
	end_kept_dirs();
	end_placement();
}
