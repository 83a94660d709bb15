// A prefix is kept only when openat2 opened it without following a link:
// the kernel then resolves the rest of the path from it exactly as it
// would have resolved the whole, within the same 40 links.  A prefix that
// holds a link is remembered as such, and the paths below it are looked
// up whole.
#include "prefix_stat.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "link_count.h"
#include "path_text.h"

namespace {

size_t dir_length(const char *path)
{
	return directory_part_length(path, strlen(path));
}

// The length of the directory part of path that next's begins with too,
// ending at a component; 0 when they share none.
size_t shared_length(const char *path, size_t dir_len, const char *next)
{
	if (next == nullptr || (path[0] == '/') != (next[0] == '/'))
		return 0;
	size_t next_len = dir_length(next);
	const char *p = path;
	const char *q = next;
	size_t shared = 0;
	component a;
	component b;
	while (next_component(&p, path + dir_len, &a) && next_component(&q, next + next_len, &b) &&
	       same_component(a, b))
		shared = static_cast<size_t>(p - path);
	return shared;
}

// -1 with errno set, as openat2 fails.
int open_without_links(const char *dir)
{
	struct open_how how = {};
	how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
	how.resolve = RESOLVE_NO_SYMLINKS;
	for (;;) {
		auto fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, dir, &how, sizeof how));
		if (fd != -1 || errno != EINTR)
			return fd;
	}
}

// The way's own answers; anything else says that openat2 itself cannot
// be used here (ENOSYS, or EPERM from a sandbox's filter).
bool is_answer_about_the_way(int error)
{
	return error == ENOENT || error == ENOTDIR || error == EACCES || error == ENAMETOOLONG ||
	       error == ELOOP || error == EMFILE || error == ENFILE || error == ENOMEM;
}

void keep(kept_prefix &kept, const char *path, size_t len)
{
	close_prefix(kept);
	if (kept.no_openat2)
		return;
	char dir[PATH_MAX];
	memcpy(dir, path, len);
	dir[len] = '\0';
	int fd = open_without_links(dir);
	if (fd == -1 && !is_answer_about_the_way(errno)) {
		kept.no_openat2 = true;
		return;
	}
	if (fd == -1 && errno != ELOOP)
		return;
	kept.text = path;
	kept.len = len;
	kept.fd = fd;
}

} // namespace

bool stat_path(kept_prefix &kept, const char *path, const char *next, struct stat &st)
{
	size_t len = strlen(path);
	if (len >= PATH_MAX) {
		errno = ENAMETOOLONG;
		return false;
	}
	size_t dir_len = directory_part_length(path, len);
	const char *rest = nullptr;
	if (kept.text != nullptr)
		rest = after_components(kept.text, kept.len, path, dir_len);
	if (rest == nullptr) {
		size_t shared = shared_length(path, dir_len, next);
		if (shared > 0)
			keep(kept, path, shared);
		else
			close_prefix(kept);
		if (kept.text != nullptr)
			rest = after_components(kept.text, kept.len, path, dir_len);
	}
	if (rest != nullptr && kept.fd != -1) {
		while (*rest == '/')
			rest++;
		return stat_counting_links_once(kept.fd, rest, st, 0);
	}
	return stat_counting_links_once(AT_FDCWD, path, st, 0);
}

void close_prefix(kept_prefix &kept)
{
	if (kept.fd != -1)
		(void)close(kept.fd);
	kept.text = nullptr;
	kept.len = 0;
	kept.fd = -1;
}
