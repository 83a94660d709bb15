// The other users of the tests that run as root, and this process's ids
// among them.
#ifndef AGESWEEP_TESTS_USERS_H
#define AGESWEEP_TESTS_USERS_H

#include <sys/types.h>

constexpr uid_t NOBODY = 65534;
constexpr uid_t THIRD_USER = 65533;
constexpr gid_t NOGROUP = 65534; // a group of no user's own

// Makes this process nobody, with no supplementary groups, when it is
// root; true as well when it is not root, and so has nothing to give up.
bool become_nobody();

// Whether a range of the user namespace's map of users holds id: as an id
// in this namespace, or as the machine's id outside it.  Where the map
// cannot be read, there is no namespace to ask.
bool maps_user(uid_t id, bool outside);

// Whether nobody has an id in this user namespace.
bool nobody_has_an_id();

#endif
