// See walk_handles.cpp.
#ifndef AGESWEEP_WALK_HANDLES_H
#define AGESWEEP_WALK_HANDLES_H

#include "walk_state.h"

// Closes the handles held for the path being walked.
void release_held(ways &w);

// Where the handle of node is held, or NONE.
int held_at(const ways &w, int node);

// The handle held for node, which the walk now takes back.
int take_held(ways &w, int node);

// The way from the other start.
chain &other_chain(ways &w, const chain &ch);

// Makes room among the levels' handles, sparing the one walked on from.
void close_shallowest_level(ways &w);

// openat, with the kept handles giving way where there are none to spare.
int open_below(ways &w, int dir_fd, const char *name, int flags);

// The group database, read for the rule, needs handles of its own: kept
// ones give way to it as to any other.  before is the node that the walk
// stood in, or -1.
bool load_status(ways &w, int fd, int node, int before);

// What a permission check reads of the node's directory besides its
// status: its ACL, and who its groups may hold.
bool load_facts(ways &w, int fd, int node);

// The status of the directory that a name is looked up in.
bool load_holder(ways &w, int fd, int node);

// The cursor stands in node, whose handle fd it now owns; the handle of
// where it stood is held, for a walk that comes back.
void move_to(ways &w, cursor &c, int fd, int node);

// Keeps the first keep levels of ch, and the history up to them.
void truncate_levels(ways &w, chain &ch, int keep);

#endif
