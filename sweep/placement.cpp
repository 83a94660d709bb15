// The rule, from the modes.  T is root together with the run's user.  A
// step on the way to an entry (into a directory, through a symbolic link,
// up by '..') is trusted for a removal only when nobody but T and the owner
// of where the step leads could have put that entry under that name.
//
// Who can write a directory: its owner; anyone, with the other write bit;
// with the group write bit, the owning group's members, or, where the
// directory has an access ACL (its group bits are then the ACL's mask),
// anyone the ACL names.  The group adds nobody when it has no ACL, is
// root's (gid 0) or named after a user whose primary group it is, and
// every user who may be in it (whose primary group it is, or whom any
// entry of the group database with its id lists) is the owner or in T.
// Where a lookup cannot tell, the group counts as others.
//
//  - A directory writable only by T vouches for everything in it.
//  - In a directory writable only by one other user U, only U's own
//    subdirectory, or a link (whoever owns it) whose resolution ends in a
//    directory of U's, is trusted: U could rename anything else in there
//    onto the listed name.  U must moreover have been able to walk that
//    resolution herself: every directory it looks a name up in, and the
//    one it ends in, lets her search it (as its owner, or as a member of
//    its group and as anyone else alike, and with no ACL); otherwise the
//    link would reach, say, her own files in a backup that root keeps
//    where she cannot go.
//  - In any other directory, no link is trusted.  A subdirectory is
//    trusted only when the holder is sticky and owned by T or by the
//    subdirectory's owner (who alone may then rename it), the subdirectory
//    is writable only by its owner and T (moving a directory to another
//    parent needs write permission on it), and it is not a mount root (a
//    mount can be moved from a user's own mount namespace, and a bind of
//    the same file system keeps its device).
//  - A '..' inside the walk must land on the directory from which the
//    walk entered the one it leaves.  A '..' above the walk's start is
//    trusted only when the directory reached, or the directory left when
//    it is not a mount root, is writable only by T and the owner of the
//    directory reached.
//  - On a FUSE file system, whose server may report any owner, no link and
//    no '..' is trusted.  A link on procfs is a jump inside the kernel, not
//    a text, and is never trusted.
#include "placement.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "failure.h"
#include "groups.h"

namespace {

constexpr unsigned long FUSE_SUPER_MAGIC = 0x65735546;
constexpr unsigned long PROC_SUPER_MAGIC = 0x9fa0;
constexpr unsigned long NOSYMFOLLOW = 0x2000; // ST_NOSYMFOLLOW, a mount's flag

uid_t run_user;

bool is_trusted_user(uid_t uid)
{
	return uid == 0 || uid == run_user;
}

constexpr const char *ACL_ACCESS = "system.posix_acl_access";

// The answer of a getxattr of the ACL: 1 when there is one or nobody can
// tell, 0 when there is none, -1 when the lookup failed for want of
// resources.
int acl_answer(ssize_t size)
{
	if (size >= 0)
		return 1;
	if (errno == ENODATA || errno == ENOTSUP)
		return 0;
	return is_resource_error(errno) ? -1 : 1;
}

// An O_PATH handle takes no xattr calls of its own; its /proc/self/fd
// entry leads to the same directory, and without /proc a handle of the
// directory that may be read does.
int access_acl(int fd)
{
	if (fd == AT_FDCWD)
		return acl_answer(getxattr(".", ACL_ACCESS, nullptr, 0));
	char path[32];
	(void)snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	ssize_t size = getxattr(path, ACL_ACCESS, nullptr, 0);
	if (size != -1 || errno != ENOENT)
		return acl_answer(size);
	int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (readable == -1)
		return is_resource_error(errno) ? -1 : 1;
	size = fgetxattr(readable, ACL_ACCESS, nullptr, 0);
	int error = errno;
	(void)close(readable);
	errno = error;
	return acl_answer(size);
}

// 1 when the group adds writers, 0 when it adds nobody, -1 when a lookup
// failed for want of resources.
int group_adds_writers(const dir_status &d)
{
	if (d.acl != 0)
		return 1;
	const group_users *g = who_may_be_in(d.gid);
	if (g == nullptr)
		return -1;
	if (!g->known || !g->named)
		return 1;
	for (int i = 0; i < g->count; i++)
		if (g->users[i] != d.uid && !is_trusted_user(g->users[i]))
			return 1;
	return 0;
}

// False, with errno set, when a lookup failed for want of resources.
bool find_writers(int fd, dir_status &d)
{
	d.writers = {writers::several, 0};
	if ((d.mode & S_IWOTH) != 0)
		return true;
	if ((d.mode & S_IWGRP) != 0) {
		if (!read_acl(fd, d))
			return false;
		int adds = group_adds_writers(d);
		if (adds == -1)
			return false;
		if (adds == 1)
			return true;
	}
	d.writers = is_trusted_user(d.uid) ? writer_set{writers::trusted_only, 0}
					   : writer_set{writers::one_user, d.uid};
	return true;
}

// Writable by nobody but T and owner.
bool only_trusted_and(writer_set w, uid_t owner)
{
	return w.kind == writers::trusted_only || (w.kind == writers::one_user && w.user == owner);
}

bool same_directory(const dir_status &a, const dir_status &b)
{
	return a.dev == b.dev && a.ino == b.ino &&
	       (a.mnt_id == 0 || b.mnt_id == 0 || a.mnt_id == b.mnt_id);
}

bool owners_unvouched(const dir_status &d)
{
	return d.fs_type == FUSE_SUPER_MAGIC;
}

// Below a directory that not several users may write: anything, where
// only T may write it; where one other user may, only what leads into a
// directory of hers.
bool placed_below_few_writers(const dir_status &from, const dir_status *to)
{
	return from.writers.kind == writers::trusted_only ||
	       (from.writers.kind == writers::one_user && to->uid == from.writers.user);
}

bool directory_placed_by_trusted(const dir_status &from, const dir_status *to)
{
	if (from.writers.kind != writers::several)
		return placed_below_few_writers(from, to);
	return (from.mode & S_ISVTX) != 0 && (is_trusted_user(from.uid) || from.uid == to->uid) &&
	       only_trusted_and(to->writers, to->uid) && !to->mount_root;
}

bool link_placed_by_trusted(const dir_status &from, const dir_status *to)
{
	return !owners_unvouched(from) && !is_kernel_jump(from) &&
	       from.writers.kind != writers::several && placed_below_few_writers(from, to);
}

bool up_placed_by_trusted(const dir_status &left, const dir_status &reached,
			  const dir_status *came_from)
{
	if (owners_unvouched(left))
		return false;
	if (came_from != nullptr)
		return same_directory(reached, *came_from);
	return only_trusted_and(reached.writers, reached.uid) ||
	       (!left.mount_root && only_trusted_and(left.writers, reached.uid));
}

} // namespace

void start_placement()
{
	run_user = geteuid();
	forget_groups();
}

bool read_dir_status(int fd, dir_status &st)
{
	struct statx sx;
	unsigned mask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO | STATX_MNT_ID;
	if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, mask, &sx) == -1)
		return false;
	st.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
	st.ino = sx.stx_ino;
	st.mnt_id = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
	st.uid = sx.stx_uid;
	st.gid = sx.stx_gid;
	st.mode = sx.stx_mode;
	st.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
			(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
	st.acl = -1;
	st.fs_known = false;
	st.known = find_writers(fd, st);
	return st.known;
}

bool read_acl(int fd, dir_status &st)
{
	if (st.acl == -1)
		st.acl = static_cast<signed char>(access_acl(fd));
	return st.acl != -1;
}

bool searchable_by(const dir_status &d, uid_t user)
{
	if (d.acl != 0)
		return false;
	if (d.uid == user)
		return (d.mode & S_IXUSR) != 0;
	return (d.mode & S_IXGRP) != 0 && (d.mode & S_IXOTH) != 0;
}

bool read_fs_type(int fd, dir_status &st)
{
	struct statfs fs;
	if ((fd == AT_FDCWD ? statfs(".", &fs) : fstatfs(fd, &fs)) == -1)
		return false;
	st.fs_type = static_cast<unsigned long>(fs.f_type);
	st.fs_flags = static_cast<unsigned long>(fs.f_flags);
	st.fs_known = true;
	return true;
}

bool rule_needs_destination(step_kind kind, const dir_status &from)
{
	switch (kind) {
	case step_kind::into_directory:
		return from.writers.kind != writers::trusted_only;
	case step_kind::through_link:
		return from.writers.kind == writers::one_user && !owners_unvouched(from) &&
		       !is_kernel_jump(from);
	case step_kind::up:
		break;
	}
	return true;
}

bool follows_no_links(const dir_status &holder)
{
	return (holder.fs_flags & NOSYMFOLLOW) != 0;
}

bool is_kernel_jump(const dir_status &holder)
{
	return holder.fs_type == PROC_SUPER_MAGIC;
}

bool placed_by_trusted(const step &s)
{
	switch (s.kind) {
	case step_kind::into_directory:
		return directory_placed_by_trusted(*s.from, s.to);
	case step_kind::through_link:
		return link_placed_by_trusted(*s.from, s.to);
	case step_kind::up:
		break;
	}
	return up_placed_by_trusted(*s.from, *s.to, s.came_from);
}
