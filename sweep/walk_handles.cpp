// The walk's handles: those of the kept levels, and those held of
// directories that a walk left but may come back to.  They are kept only
// to save work, so they give way to whatever else needs a handle: the
// walk's own opens and the databases that the rule reads.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "failure.h"
#include "kept_dirs.h"
#include "walk_handles.h"

namespace {

// A handle of the walk's own; the current directory's level has AT_FDCWD,
// which is never closed.
bool holds_handle(const level &l)
{
	return l.fd >= 0;
}

void close_level(ways &w, level &l)
{
	if (!holds_handle(l))
		return;
	(void)close(l.fd);
	w.open_levels--;
	l.fd = -1;
}

// Keeps the handle fd of node, which the walk leaves, closing the one held
// longest unused where there is no room.
void hold(ways &w, int node, int fd)
{
	if (w.nheld == HELD_MAX) {
		int oldest = 0;
		for (int i = 1; i < w.nheld; i++)
			if (w.held[i].used < w.held[oldest].used)
				oldest = i;
		(void)close(w.held[oldest].fd);
		w.held[oldest] = w.held[--w.nheld];
	}
	w.held[w.nheld++] = {node, fd, ++w.clock};
}

bool is_pinned(const ways &w, const chain &ch, int i)
{
	return &ch == w.on && i == w.pinned;
}

// Closes the handles of the kept levels, but for the one that a walk is
// going on from; their records stay, and a later path opens afresh from a
// level that still has its handle.  Returns whether any was closed.
bool shed_levels(ways &w)
{
	bool closed = forget_kept_dirs(false) || w.nheld > 0;
	release_held(w);
	for (chain &ch : w.chains)
		for (int i = 0; i < ch.nlevels; i++)
			if (!is_pinned(w, ch, i) && holds_handle(ch.levels[i])) {
				close_level(w, ch.levels[i]);
				closed = true;
			}
	return closed;
}

bool close_shallowest_level_of(ways &w, chain &ch)
{
	for (int i = 0; i < ch.nlevels; i++)
		if (!is_pinned(w, ch, i) && holds_handle(ch.levels[i])) {
			close_level(w, ch.levels[i]);
			return true;
		}
	return false;
}

} // namespace

void release_held(ways &w)
{
	for (int i = 0; i < w.nheld; i++)
		(void)close(w.held[i].fd);
	w.nheld = 0;
}

int held_at(const ways &w, int node)
{
	for (int i = 0; i < w.nheld; i++)
		if (w.held[i].node == node)
			return i;
	return NONE;
}

// The handle held for node, which the walk now takes back.
int take_held(ways &w, int node)
{
	int i = held_at(w, node);
	if (i == NONE)
		return -1;
	int fd = w.held[i].fd;
	w.held[i] = w.held[--w.nheld];
	return fd;
}

chain &other_chain(ways &w, const chain &ch)
{
	return &ch == &w.chains[FROM_HERE] ? w.chains[FROM_ROOT] : w.chains[FROM_HERE];
}

void close_shallowest_level(ways &w)
{
	if (!close_shallowest_level_of(w, *w.on))
		(void)close_shallowest_level_of(w, other_chain(w, *w.on));
}

int open_below(ways &w, int dir_fd, const char *name, int flags)
{
	int fd;
	auto open_it = [&] {
		do
			fd = openat(dir_fd, name, flags | O_CLOEXEC);
		while (fd == -1 && errno == EINTR);
		return fd != -1;
	};
	return with_handles_to_spare(open_it, [&] { return shed_levels(w); }) ? fd : -1;
}

// The group database, read for the rule, needs handles of its own: kept
// ones give way to it as to any other.  before is the node that the walk
// stood in, or -1.
bool load_status(ways &w, int fd, int node, int before)
{
	dir_status &st = node_at(w, node).st;
	if (st.known)
		return true;
	const dir_status *prior = before == NONE ? nullptr : &node_at(w, before).st;
	return with_handles_to_spare([&] { return read_dir_status(fd, st, prior); },
				     [&] { return shed_levels(w); });
}

bool load_facts(ways &w, int fd, int node)
{
	return with_handles_to_spare([&] { return read_permission_facts(fd, node_at(w, node).st); },
				     [&] { return shed_levels(w); });
}

bool load_holder(ways &w, int fd, int node)
{
	return load_status(w, fd, node, node_at(w, node).parent);
}

void move_to(ways &w, cursor &c, int fd, int node)
{
	if (c.owned)
		hold(w, c.node, c.fd);
	c.fd = fd;
	c.owned = true;
	c.node = node;
}

void truncate_levels(ways &w, chain &ch, int keep)
{
	while (ch.nlevels > keep)
		close_level(w, ch.levels[--ch.nlevels]);
	ch.nodes.count = keep > 0 ? static_cast<size_t>(ch.levels[keep - 1].nodes_end) : 0;
	ch.lookups.count = keep > 0 ? static_cast<size_t>(ch.levels[keep - 1].lookups_end) : 0;
}
