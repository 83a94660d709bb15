// The rule's second chance for an entry that an untrusted way led to: the
// way's steps read whole, once, for whether everyone who could have
// steered it could have removed the entry herself.
#include <stdlib.h>

#include "walk_handles.h"
#include "walk_judge.h"

namespace {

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
bool read_way(ways &w, const level &l, int &nsteps)
{
	const chain &ch = *w.on;
	int n = l.lookups_end;
	if (!reserve(w.steps, static_cast<size_t>(n)) || !reserve(w.unique, static_cast<size_t>(n)))
		return false;
	way_step *unique = w.unique.items;
	walked_step *steps = w.steps.items;
	for (int i = 0; i < n; i++) {
		const lookup &lk = ch.lookups.items[i];
		unique[i] = {lk.in, lk.reached, lk.up, i >= l.judged.first};
	}
	if (n > 0)
		qsort(unique, static_cast<size_t>(n), sizeof *unique, compare_steps);
	nsteps = 0;
	for (int i = 0; i < n; i++) {
		const way_step &s = unique[i];
		if (nsteps > 0 && compare_steps(&unique[i - 1], &s) == 0) {
			steps[nsteps - 1].searched = steps[nsteps - 1].searched || s.searched;
			continue;
		}
		steps[nsteps++] = {&ch.nodes.items[s.in].st,
				   s.reached == NONE ? nullptr : &ch.nodes.items[s.reached].st,
				   s.up, s.searched};
	}
	return true;
}

// What the rule's second chance says of entries in the directory of the
// level l, reached by an untrusted way.
bool judge_removal(ways &w, level &l, removal &answer)
{
	if (l.removable != -1) {
		answer = static_cast<removal>(l.removable);
		return true;
	}
	answer = removal::refused;
	if (!l.jumped) {
		int parent = node_at(w, l.node).parent;
		int nsteps;
		if (!load_status(w, l.fd, l.node, parent) || !load_facts(w, l.fd, l.node) ||
		    !read_way(w, l, nsteps))
			return false;
		answer = steerers_could_remove(l.judged.by, w.steps.items, nsteps,
					       node_at(w, l.node).st);
	}
	l.removable = static_cast<signed char>(answer);
	return true;
}

} // namespace

// The trust of an entry that an untrusted way led to, once its owner is
// known.
bool settle_trust(ways &w, judged_entry &e, const located &where)
{
	if (e.way == way_trust::trusted || w.last_chain->nlevels <= w.last_level)
		return true;
	level &l = w.last_chain->levels[w.last_level];
	if (l.fd != e.dir_fd)
		return true;
	w.on = w.last_chain;
	removal answer;
	if (!judge_removal(w, l, answer))
		return false;
	if (answer == removal::allowed ||
	    (answer == removal::if_owned &&
	     steerers_own(l.judged.by, where.own_uid, node_at(w, l.node).st)))
		e.way = way_trust::trusted;
	return true;
}
