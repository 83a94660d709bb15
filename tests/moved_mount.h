// A bind mount of root's that another user moves out of her sight, for a
// test.
#ifndef AGESWEEP_TESTS_MOVED_MOUNT_H
#define AGESWEEP_TESTS_MOVED_MOUNT_H

#include <string>

// A bind mount of root's that nobody has moved from a mount namespace of
// her own, where it never showed: now mounted at at.
struct moved_mount {
	std::string at;
};

// Nobody makes a user and mount namespace of her own, with her mounts
// private; root then bind-mounts source onto m, an empty directory of hers
// in a directory in which she may rename it (a sticky one that everyone may
// write); in her namespace m is no mount point, so she renames it to
// listed, and root's mount goes with it.  Paths absolute.  Returns once the
// mount shows at listed in root's namespace, with an empty string, or with
// a reason to skip.
std::string bind_then_move_away(const std::string &source, const std::string &m,
				const std::string &listed, moved_mount &moved);

// Detaches the mount wherever it is; may be called again.
void detach_moved_mount(moved_mount &moved);

#endif
