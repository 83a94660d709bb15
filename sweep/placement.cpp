// The rule, from the modes.  T is root together with the run's user.  A
// step on the way to an entry (into a directory, through a symbolic link,
// up by '..') is trusted for a removal only when nobody but T and the owner
// of where the step leads could have put that entry under that name.
//
// Who can write a directory: its owner; anyone, with the other write bit;
// with the group write bit, the owning group's members, or, where the
// directory has an access ACL (its group bits are then the ACL's mask),
// anyone the ACL names.  The group adds nobody when it is root's (gid 0)
// without an ACL, or the private group of the owner or of a user in T
// (named as that user, its primary group, no listed members).  Where a
// lookup cannot tell, the group counts as others.
//
//  - A directory writable only by T vouches for everything in it.
//  - In a directory writable only by one other user U, only U's own
//    subdirectory, or a link (whoever owns it) whose resolution ends in a
//    directory of U's, is trusted: U could rename anything else in there
//    onto the listed name.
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
#include <grp.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr unsigned long FUSE_SUPER_MAGIC = 0x65735546;
constexpr unsigned long PROC_SUPER_MAGIC = 0x9fa0;

uid_t run_user;

bool is_trusted_user(uid_t uid)
{
	return uid == 0 || uid == run_user;
}

// Whose private group a group is, looked up once per group for the run.
struct private_group {
	gid_t gid;
	bool is_private;
	uid_t user;
};

constexpr int KNOWN_GROUPS = 16;
private_group known_groups[KNOWN_GROUPS];
int nknown_groups;

private_group look_up_group(gid_t gid)
{
	private_group g = {gid, false, 0};
	const struct group *gr = getgrgid(gid);
	if (gr == nullptr || (gr->gr_mem != nullptr && gr->gr_mem[0] != nullptr))
		return g;
	const struct passwd *pw = getpwnam(gr->gr_name);
	if (pw == nullptr || pw->pw_gid != gid)
		return g;
	return {gid, true, pw->pw_uid};
}

const private_group &group_of(gid_t gid)
{
	for (int i = 0; i < nknown_groups; i++)
		if (known_groups[i].gid == gid)
			return known_groups[i];
	private_group g = look_up_group(gid);
	int slot = nknown_groups < KNOWN_GROUPS ? nknown_groups++ : KNOWN_GROUPS - 1;
	known_groups[slot] = g;
	return known_groups[slot];
}

constexpr const char *ACL_ACCESS = "system.posix_acl_access";

// Without an answer, the ACL may name anyone.
bool answers_acl(ssize_t size)
{
	return size >= 0 || (errno != ENODATA && errno != ENOTSUP);
}

// An O_PATH handle takes no xattr calls of its own; its /proc/self/fd
// entry leads to the same directory.
bool has_access_acl(int fd)
{
	if (fd == AT_FDCWD)
		return answers_acl(getxattr(".", ACL_ACCESS, nullptr, 0));
	char path[32] = "/proc/self/fd/";
	char digits[12];
	char *d = digits + sizeof digits;
	*--d = '\0';
	auto n = static_cast<unsigned>(fd);
	do
		*--d = static_cast<char>('0' + n % 10);
	while ((n /= 10) != 0);
	memcpy(path + strlen(path), d, static_cast<size_t>(digits + sizeof digits - d));
	return answers_acl(getxattr(path, ACL_ACCESS, nullptr, 0));
}

bool group_adds_writers(int fd, const dir_status &d)
{
	if (has_access_acl(fd))
		return true;
	if (d.gid == 0)
		return false;
	const private_group &g = group_of(d.gid);
	return !g.is_private || !(g.user == d.uid || is_trusted_user(g.user));
}

writer_set writers_of(int fd, const dir_status &d)
{
	if ((d.mode & S_IWOTH) != 0)
		return {writers::several, 0};
	if ((d.mode & S_IWGRP) != 0 && group_adds_writers(fd, d))
		return {writers::several, 0};
	if (is_trusted_user(d.uid))
		return {writers::trusted_only, 0};
	return {writers::one_user, d.uid};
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
	nknown_groups = 0;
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
	st.writers = writers_of(fd, st);
	st.known = true;
	st.fs_known = false;
	return true;
}

bool read_fs_type(int fd, dir_status &st)
{
	struct statfs fs;
	if ((fd == AT_FDCWD ? statfs(".", &fs) : fstatfs(fd, &fs)) == -1)
		return false;
	st.fs_type = static_cast<unsigned long>(fs.f_type);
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
