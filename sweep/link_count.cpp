// The kernel looks a path up without locks first, and when that cannot
// finish, because the machine's table of mounts changed meanwhile (a mount
// or a mount namespace made or gone, in any namespace), it looks it up
// again with locks, counting on from the links that the first try
// followed.  A path of more than 20 links may then end in ELOOP, though it
// has no more than the 40 allowed.  A lookup that may not start again
// (RESOLVE_CACHED) counts right, or fails with EAGAIN; it settles an ELOOP,
// where it can be used: not through a link of procfs, which needs locks,
// nor on a kernel before 5.12, where stat is asked again instead.
#include "link_count.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// How often an ELOOP is asked again before it stands: a lookup that
// starts again needs the mount table to change during its first try,
// and a run of such changes ends within a few tries.
constexpr int LOOP_TRIES = 64;

enum class settled { found, loops, unknown };

settled look_up_once(int dir_fd, const char *path, struct stat &st, int flags)
{
	struct open_how how = {};
	how.flags = O_PATH | O_CLOEXEC | ((flags & AT_SYMLINK_NOFOLLOW) != 0 ? O_NOFOLLOW : 0);
	how.resolve = RESOLVE_CACHED;
	auto fd = static_cast<int>(syscall(SYS_openat2, dir_fd, path, &how, sizeof how));
	if (fd == -1)
		return errno == ELOOP ? settled::loops : settled::unknown;
	bool stated = fstatat(fd, "", &st, AT_EMPTY_PATH) == 0;
	(void)close(fd);
	return stated ? settled::found : settled::unknown;
}

} // namespace

bool stat_counting_links_once(int dir_fd, const char *path, struct stat &st, int flags)
{
	for (int tries = 1;; tries++) {
		if (fstatat(dir_fd, path, &st, flags) == 0)
			return true;
		if (errno != ELOOP || tries == LOOP_TRIES)
			return false;
		switch (look_up_once(dir_fd, path, st, flags)) {
		case settled::found:
			return true;
		case settled::loops:
			errno = ELOOP;
			return false;
		case settled::unknown:
			break;
		}
	}
}
