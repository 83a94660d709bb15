// See walk_steps.cpp.
#ifndef AGESWEEP_WALK_STEPS_H
#define AGESWEEP_WALK_STEPS_H

#include "walk_state.h"

// A new node of the chain walked on, entered from parent (NONE for a
// start); NONE, with errno set, where there is no memory for it.
int add_node(ways &w, int parent);

// A new lookup in the node in, reaching nothing yet.
int add_lookup(ways &w, int in);

// The hash by which a node is found again by its name.
uint32_t name_hash(const char *name);

// Whether the way, or a link whose judgment is pending, may yet need what
// a permission check reads of each directory that a name is looked up in.
bool checks_may_follow(const ways &w, const cursor &c);

// The step of the lookup at is untrusted, for why, and by those who could
// have put it there: they become steerers, and the way's diagnostic names
// the first such step in walk order and them.
void blame(cursor &c, way_trust why, int at, const steerers &by);

// The same, where fd and node are the step's holder, whose writers are
// those who could have put it there; a check of their reach will read it.
bool distrust(ways &w, cursor &c, way_trust why, int at, int fd, int node);

// The way goes on from where it stands: the untrusted entries of the
// directories that it stands in count.
void commit_entries(const ways &w, cursor &c);

// Where the walk has entered a directory from the one it stands in by a
// name of this hash, name may lead to it again: its node, with its handle,
// held or opened now, in fd; otherwise NONE, and fd a handle of name or -1.
int enter_again(ways &w, const cursor &c, const char *name, uint32_t hash, int &fd);

// Enters the directory fd, whose node is known, or NONE, by a name of
// this hash.
bool enter_directory(ways &w, cursor &c, int fd, int at, int known, uint32_t hash);

// '..' from where the walk stands.
bool step_up(ways &w, cursor &c, int at);

#endif
