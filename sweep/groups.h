// Who may be in a group, from the user and group databases.
#ifndef AGESWEEP_GROUPS_H
#define AGESWEEP_GROUPS_H

#include <sys/types.h>

inline constexpr int GROUP_USERS_MAX = 8;

struct group_users {
	bool known; // every user who may be in the group is among users
	bool named; // root's group, or named after a user whose primary group it is
	int count;
	uid_t users[GROUP_USERS_MAX];
};

// Looked up once per group for the run.  Returns null, with errno set,
// when a lookup failed for want of resources.
const group_users *who_may_be_in(gid_t gid);

// Forgets what was looked up, at the start of a run.
void forget_groups();

#endif
