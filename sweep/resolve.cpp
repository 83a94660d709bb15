#include "resolve.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int MAX_LINKS = 40; // as the kernel allows
// Room for a directory part with the links on its way spelt out.
constexpr size_t WAY_SIZE = size_t{4} * PATH_MAX;

// A link that another user owns is trusted only when the directory that
// it leads to is that user's too; that is known once the walk has gone
// through the link's target, when the rest of the way is this short.
struct link_check {
	size_t rest_len;
	uid_t owner;
};

struct walk {
	int fd;      // the directory reached so far
	uid_t owner; // its owner
	uid_t euid;
	way_trust way;
	int links;
	int nchecks;
	link_check checks[MAX_LINKS];
	char rest[WAY_SIZE]; // the way still to go
	char scratch[WAY_SIZE];
};

bool is_privileged(const walk &w, uid_t uid)
{
	return uid == 0 || uid == w.euid;
}

// Another user's link is the cause to report when there is one: a '..'
// in its target only follows from it.
void distrust(walk &w, way_trust reason)
{
	if (w.way == way_trust::trusted || reason == way_trust::foreign_link)
		w.way = reason;
}

bool fail_closing(int fd, int error)
{
	(void)close(fd);
	errno = error;
	return false;
}

// Makes fd, a directory handle with status st, the walk's position.
bool enter(walk &w, int fd, const struct stat &st)
{
	if (w.fd != -1)
		(void)close(w.fd);
	w.fd = fd;
	w.owner = st.st_uid;
	return true;
}

bool open_and_enter(walk &w, int fd)
{
	struct stat st;
	if (fd == -1)
		return false;
	if (fstatat(fd, "", &st, AT_EMPTY_PATH) == -1)
		return fail_closing(fd, errno);
	return enter(w, fd, st);
}

bool restart_at(walk &w, const char *dir)
{
	return open_and_enter(w, openat(AT_FDCWD, dir, O_PATH | O_DIRECTORY | O_CLOEXEC));
}

void settle_link_checks(walk &w, const char *rest)
{
	if (w.nchecks == 0)
		return;
	size_t rest_len = strlen(rest);
	while (w.nchecks > 0 && rest_len <= w.checks[w.nchecks - 1].rest_len) {
		if (w.checks[w.nchecks - 1].owner != w.owner)
			distrust(w, way_trust::foreign_link);
		w.nchecks--;
	}
}

// A user may link or move somebody else's link into a directory of their
// own: a link is trusted only in a directory that belongs to root, to the
// run's user or to the link's owner.  Another user's link must moreover
// lead into that user's own directory.
void judge_link(walk &w, const struct stat &link, size_t rest_len)
{
	if (!is_privileged(w, w.owner) && w.owner != link.st_uid)
		distrust(w, way_trust::foreign_link);
	if (!is_privileged(w, link.st_uid))
		w.checks[w.nchecks++] = {rest_len, link.st_uid};
}

// The owner of a directory may move it into any directory that they may
// write, between the step into it and the step out: '..' from another
// user's directory is trusted only when it stays with that user.
bool step_up(walk &w)
{
	uid_t child_owner = w.owner;
	if (!open_and_enter(w, openat(w.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)))
		return false;
	if (!is_privileged(w, child_owner) && w.owner != child_owner)
		distrust(w, way_trust::foreign_parent);
	return true;
}

// Replaces the way still to go with the link's target followed by after,
// the rest of the way behind the link.
bool follow_link(walk &w, int link_fd, const struct stat &link, const char *after)
{
	if (++w.links > MAX_LINKS) {
		errno = ELOOP;
		return false;
	}
	ssize_t n = readlinkat(link_fd, "", w.scratch, sizeof w.scratch);
	if (n == -1)
		return false;
	auto target_len = static_cast<size_t>(n);
	size_t after_len = strlen(after);
	if (target_len + 1 + after_len >= sizeof w.scratch) {
		errno = ENAMETOOLONG;
		return false;
	}
	judge_link(w, link, after_len);
	w.scratch[target_len] = '/';
	memcpy(w.scratch + target_len + 1, after, after_len + 1);
	memcpy(w.rest, w.scratch, target_len + 1 + after_len + 1);
	// A relative target is followed from the directory holding the link.
	return w.rest[0] != '/' || restart_at(w, "/");
}

// Takes one step from the walk's directory to name; after is the rest of
// the way.  A link rewrites the rest of the way, and *relinked says so.
bool step(walk &w, const char *name, const char *after, bool *relinked)
{
	*relinked = false;
	if (strcmp(name, "..") == 0)
		return step_up(w);

	int next = openat(w.fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
	struct stat st;
	if (next == -1)
		return false;
	if (fstatat(next, "", &st, AT_EMPTY_PATH) == -1)
		return fail_closing(next, errno);
	if (S_ISDIR(st.st_mode))
		return enter(w, next, st);
	if (!S_ISLNK(st.st_mode))
		return fail_closing(next, ENOTDIR);
	*relinked = true;
	if (!follow_link(w, next, st, after))
		return fail_closing(next, errno);
	(void)close(next);
	return true;
}

const char *component_end(const char *p)
{
	while (*p != '\0' && *p != '/')
		p++;
	return p;
}

// Takes the next component off the way at *p: false, with errno set,
// when it is too long to be a name.
bool next_component(const char **p, char (&name)[NAME_MAX + 1])
{
	const char *end = component_end(*p);
	auto n = static_cast<size_t>(end - *p);
	if (n > NAME_MAX) {
		errno = ENAMETOOLONG;
		return false;
	}
	memcpy(name, *p, n);
	name[n] = '\0';
	*p = end;
	return true;
}

bool walk_from_start(walk &w)
{
	const char *p = w.rest;
	for (;;) {
		while (*p == '/')
			p++;
		settle_link_checks(w, p);
		if (*p == '\0')
			return true;
		char name[NAME_MAX + 1];
		bool relinked = false;
		if (!next_component(&p, name))
			return false;
		if (strcmp(name, ".") == 0)
			continue;
		if (!step(w, name, p, &relinked))
			return false;
		if (relinked)
			p = w.rest;
	}
}

// Opens part, len bytes, one component at a time, following links by hand
// so that each can be judged.  Returns the handle, or -1 with errno set.
int walk_directory(const char *part, size_t len, way_trust *way)
{
	walk w;
	w.fd = -1;
	w.euid = geteuid();
	w.way = way_trust::trusted;
	w.links = 0;
	w.nchecks = 0;
	memcpy(w.rest, part, len + 1);
	if (!restart_at(w, w.rest[0] == '/' ? "/" : "."))
		return -1;
	if (!walk_from_start(w)) {
		(void)fail_closing(w.fd, errno);
		return -1;
	}
	*way = w.way;
	return w.fd;
}

int open_without_links(const char *part)
{
	struct open_how how = {};
	how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
	how.resolve = RESOLVE_NO_SYMLINKS;
	return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, part, &how, sizeof how));
}

bool has_dot_dot(const char *part)
{
	for (const char *p = part; *p != '\0'; p++) {
		const char *end = component_end(p);
		if (end - p == 2 && p[0] == '.' && p[1] == '.')
			return true;
		if (*end == '\0')
			break;
		p = end;
	}
	return false;
}

// The common case takes one call: no link anywhere on the way.  A link
// does not guard '..', so a way that holds one is always walked.
int open_directory(const char *part, size_t len, way_trust *way)
{
	*way = way_trust::trusted;
	if (has_dot_dot(part))
		return walk_directory(part, len, way);
	int fd = open_without_links(part);
	if (fd != -1 || (errno != ELOOP && errno != ENOSYS))
		return fd;
	return walk_directory(part, len, way);
}

// Where the directory part of path, end bytes long, ends: before the last
// component, whose trailing slashes belong to the name.  A path of slashes alone, or of one
// component, has no directory part.
size_t directory_part_length(const char *path, size_t end)
{
	while (end > 0 && path[end - 1] == '/')
		end--;
	if (end == 0)
		return 0;
	while (end > 0 && path[end - 1] != '/')
		end--;
	return end;
}

// Arguments from a glob or a listing name one directory many times over.
bool names_same_directory(const directory_cache &cache, const char *path, size_t len)
{
	if (cache.len != len)
		return false;
	for (size_t i = len; i > 0; i--)
		if (cache.part[i - 1] != path[i - 1])
			return false;
	return true;
}

} // namespace

bool locate_entry(directory_cache &cache, const char *path, swept_entry &entry)
{
	// Whole paths this long fail as stat fails them, although their
	// parts would fit.
	size_t path_len = strlen(path);
	if (path_len >= PATH_MAX) {
		errno = ENAMETOOLONG;
		return false;
	}
	size_t len = directory_part_length(path, path_len);
	entry.name = path + len;
	if (cache.fd != -1 && names_same_directory(cache, path, len)) {
		entry.dir_fd = cache.fd;
		entry.way = cache.way;
		return true;
	}
	close_directory(cache);
	if (len == 0) {
		entry.dir_fd = AT_FDCWD;
		entry.way = way_trust::trusted;
		return true;
	}
	char part[PATH_MAX];
	memcpy(part, path, len);
	part[len] = '\0';
	way_trust way;
	int fd = open_directory(part, len, &way);
	if (fd == -1)
		return false;
	cache = {path, len, fd, way};
	entry.dir_fd = fd;
	entry.way = way;
	return true;
}

void close_directory(directory_cache &cache)
{
	if (cache.fd != -1)
		(void)close(cache.fd);
	cache = NO_DIRECTORY;
}
