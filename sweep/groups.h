// Who may be in a group, from the user and group databases: read once a
// run, each group worked out the first time it is asked for.
#ifndef AGESWEEP_GROUPS_H
#define AGESWEEP_GROUPS_H

#include <stddef.h>
#include <sys/types.h>

struct group_members {
	bool known;        // every user who may be in the group is among uids
	bool named;        // root's group, or named after a user whose primary group it is
	const uid_t *uids; // ascending
	size_t count;
};

// The databases are read the first time this is called in a run.  Returns
// null, with errno set, when they could not be read for want of
// resources; a later call tries again.
const group_members *who_may_be_in(gid_t gid);

enum class membership { no, yes, maybe };

// Whether uid may be in the group g; maybe where the databases cannot
// tell, and for a null g.
membership member_of(const group_members *g, uid_t uid);

// Forgets the index, at the start and the end of a run.
void forget_groups();

#endif
