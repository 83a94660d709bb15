// The lying file system, lying_fs.c, served by a child process and
// mounted for a test.
#ifndef AGESWEEP_TESTS_LYING_MOUNT_H
#define AGESWEEP_TESTS_LYING_MOUNT_H

#include <sys/types.h>

#include <string>

// A lying file system (lying_fs.c) mounted at dir and served by server:
// everything in it says root owns it.  It holds d/, out (a link to a given
// absolute target), d/up (a link to ../..), empty (a link with an empty
// target), broken (a link that cannot be read) and a directory with a
// 300-byte name that holds d/.
struct lying_mount {
	std::string dir;
	pid_t server = -1;
};

// Mounts the lying file system onto the empty directory dir, its link out
// leading to out_target.  Returns once the mount answers, with an empty
// string, or with a reason to skip.  Mounted without allow_other, it
// answers root alone, not a run as nobody.
std::string mount_lying_fs(const std::string &dir, const std::string &out_target,
			   lying_mount &lying);

// Detaches the mount and ends its server; for a teardown, so it does
// nothing when nothing is mounted, and may be called again.
void unmount_lying_fs(lying_mount &lying);

#endif
