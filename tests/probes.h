// Probes of what this process and its runs may do here, each giving the
// reason for a test to skip, or an empty string when they may.
#ifndef AGESWEEP_TESTS_PROBES_H
#define AGESWEEP_TESTS_PROBES_H

#include <string>
#include <vector>

#include "fixture.h"

// Why the program's runs cannot have mount namespaces of their own, with
// their mounts private, as binds and without_proc need: no namespaces, or
// a root directory that is no mount point.  Empty when they can.
std::string own_mounts_refused();
bool can_have_own_mounts(); // the same, as a yes or no

// Why this process cannot build entries with the owners and groups that
// they name: only root may give entries away, and root of a user
// namespace only to the ids mapped in it.  Empty when it can, or when
// they name none.
std::string cannot_set_owners(const std::vector<entry> &entries);

// Why a run as nobody (unprivileged, start_as_nobody) cannot be made: not
// root, or root of a user namespace where nobody has no id.  Empty when it
// can.
std::string cannot_become_nobody();

// Why this process cannot give entries to nobody and run programs as her:
// cannot_set_owners or cannot_become_nobody.  Empty when it can.
std::string cannot_act_as_nobody();

// Why a walk from / to path may meet a directory that the tools do not
// trust, as this process sees them: one that is not root's (in a user
// namespace, the machine's root shows as nobody) or that others may write
// and that is not sticky.  Empty when every directory above path is
// root's alone.
std::string way_not_roots(const std::string &path);

// Gives this process mounts of its own, so that whatever a test mounts
// goes with the process; false when that is not allowed (not root, no
// namespaces, a root directory that is no mount point), and
// private_mounts_refused says why.
bool private_mounts();
std::string private_mounts_refused();

#endif
