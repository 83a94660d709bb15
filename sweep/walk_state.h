// The walk's records, which every room of it is handed: the directories
// that a walk entered (nodes), the names it looked up (lookups), the
// levels kept of the two ways, and the run's own state.
#ifndef AGESWEEP_WALK_STATE_H
#define AGESWEEP_WALK_STATE_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>

#include "entry.h"
#include "failure.h"
#include "path_text.h"
#include "pile.h"
#include "placement.h"
#include "walk.h"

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
	step_writers first_by; // who could have put the first untrusted step there
};

constexpr way_state TRUSTED_WAY = {way_trust::trusted, NONE, {}, false, NONE, NONE, {}};

// One component of a way as written, and where it led.
struct level {
	component text; // points into the argument that opened it
	int fd;         // -1 once closed to save handles
	int node;
	int nodes_end;   // nodes in use up to here
	int lookups_end; // and lookups
	way_state way;   // as a later path goes on from here
	// As the entries here were judged: with the untrusted entries of the
	// directories the way stands in committed, which a later path that
	// leaves by '..' does not count.
	way_state judged;
	int links;
	bool jumped;           // through a link of procfs, which the kernel followed
	signed char removable; // -1 not judged yet; else the rule's removal for entries here
};

// The kept levels that start at one place, and the walk's history.
struct chain {
	bool absolute;
	level levels[MAX_LEVELS];
	int nlevels;
	pile<dir_node> nodes;
	pile<lookup> lookups;
	// The nodes entered by name, by their parent and the name's hash, for a
	// walk that comes back to them; a slot may hold a node gone since.
	int *children;
};

constexpr size_t CHILD_SLOTS = 4096;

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

// Where the ways of a run start.
enum { FROM_HERE, FROM_ROOT };

// A run's walk: its two ways, one from the current directory and one
// from /, and what the path being walked needs.
struct ways {
	chain chains[2];
	chain *on;          // the chain of the path being walked
	int pinned;         // its level that a walk is going on from
	int open_levels;    // over both chains
	pile<char> targets; // of the links being followed, one after another
	link_target links[MAX_LINKS + 1];
	int nlinks;
	int judging; // links among them judged at landing
	// For the rule's reading of a whole way.
	pile<walked_step> steps;
	pile<way_step> unique;
	chain *last_chain; // where the entry last judged was
	int last_level;
	held_handle held[HELD_MAX]; // for the path being walked
	int nheld;
	unsigned clock;
};

// Where a walk stands.  fd is borrowed from a level or owned.
struct cursor {
	int fd;
	bool owned;
	int node;
	way_state way;
	int links;
	bool jumped;
};

// What the walk knows of an entry beyond what the sweep is told.
struct located {
	int links;
	bool jumped;
	uid_t own_uid; // of the entry itself
};

inline dir_node &node_at(const ways &w, int node)
{
	return w.on->nodes.items[node];
}

#endif
