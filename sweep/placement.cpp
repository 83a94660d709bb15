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
// every user who may be in it (groups.cpp says who) is the owner or in T.
// Where a lookup cannot tell, the group counts as others.
//
//  - A directory writable only by T vouches for everything in it.
//  - In a directory writable only by one other user U, only U's own
//    subdirectory, or a link (whoever owns it) whose resolution ends in a
//    directory of U's, is trusted: U could rename anything else in there
//    onto the listed name.  U must moreover have been able to walk that
//    resolution herself: every directory it looks a name up in, and the
//    one it ends in, lets her search it, as the kernel would judge her
//    there; otherwise the link would reach, say, her own files in a backup
//    that root keeps where she cannot go.  Her text also chose where a
//    '..' out of the directory it ended in leads: that '..' is untrusted,
//    and she steers it (walk_steps.cpp's step_up).
//  - In any other directory, no link is trusted.  A subdirectory is
//    trusted only when the holder is sticky and owned by T or by the
//    subdirectory's owner (who alone may then rename it), the subdirectory
//    is writable only by its owner and T (moving a directory to another
//    parent needs write permission on it), and it is not a mount root (a
//    mount can be moved from a user's own mount namespace, and a bind of
//    the same file system keeps its device).
//  - A '..' inside the walk must land on the directory from which the
//    walk entered the one it leaves.  A step into a directory that such a
//    '..' undoes, no link followed in between, adds no steerers: the way
//    is back where it was.  A '..' above the walk's start is
//    trusted only when the directory reached, or the directory left when
//    it is not a mount root, is writable only by T: whoever else could
//    have moved the directory left there chose where every later '..'
//    leads, her own directory or not.
//  - On a FUSE file system, whose server may report any owner, no link and
//    no '..' is trusted.  A link on procfs is a jump inside the kernel, not
//    a text, and is never trusted.
//
// Where a step is untrusted, the entry is removed all the same when root
// does nothing that those who could have steered the way could not have
// done themselves.  The steerers R are the writers, but T, of the directory
// that holds each untrusted step (of those on both sides, and the one the
// walk came from, for a '..'), anyone where the other write bit, an unknown
// group or an unreadable ACL lets unknown users in.  A group's members
// whom a named entry of the holder's ACL bars from writing it are not
// among them: the kernel judges them by that entry.  For a step into a
// directory S that is no mount root, in a sticky directory H that others
// may write, they are instead H's owner, S's owner and S's writers, where
// that leaves anyone out: only the owners may rename or replace S there,
// and moving S to H from elsewhere needs write permission on S.  Each of R
// must have been able to remove that same entry herself:
//  (a) search every directory in which the walk looks a name up from the
//      holder of the first untrusted step on, and the entry's own
//      directory F;
//  (b) write F, and where F is sticky own the entry or F;
//  (c) where R is anyone, (a) and (b) hold for every user but each
//      directory's owner: the other bits, the group class and every entry
//      of the ACL that names someone, each as the mask leaves it;
//  (d) and no directory of the way is on FUSE or procfs, and no mount root
//      stands in a directory that one of R may write.
// The kernel's judgment of her in a directory: by its owner bits if she
// owns it, whatever the ACL; else by an ACL entry naming her; else by the
// group class if she may be in its group or in a group its ACL names; else
// by the other bits.  Where the databases cannot say whether she is in a
// group, both answers must allow it.
//
// The walk applies what only it sees happen, each through a function of
// its own:
//  - follow_link and jump_through (walk_links.cpp): a link of procfs is a
//    jump that the kernel makes, distrusted;
//  - check_reach (walk_links.cpp): asks searchable_by of U in every
//    directory that her link's resolution looks a name up in, and where it
//    ends;
//  - blame (walk_steps.cpp): those who could have put each untrusted step
//    there (add_writers, add_placers) become steerers, and the first such
//    step in walk order, with them, is what a refusal names;
//  - judge_removal (walk_judge.cpp): hands the names the way looked up,
//    and the entry's directory, to steerers_could_remove.
//
// Some ways, for monthpurge run by root:
//   /srv/spool/a/f, all root's, 0755       trusted
//   /tmp/x/f, /tmp 1777, x alice's 0700     trusted: only alice may rename x
//   /tmp/l/f, l a link of anyone's          untrusted symbolic link
//   /home/alice/c/f, c -> /home/alice/c.d   trusted: her link to her own
//   /home/bob/c/f, bob's c -> /srv/keep     untrusted symbolic link
//   /srv/team/carol/f, team root:team 2775, carol carol:team 2775
//                                           untrusted directory, removed all
//                                           the same: every member of team
//                                           could remove f herself
//   /drop/b/f, drop 0777, b 0777 with an ACL entry user:bob:---
//                                           untrusted directory, refused:
//                                           bob could not
#include "placement.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "failure.h"

namespace {

constexpr unsigned long FUSE_SUPER_MAGIC = 0x65735546;
constexpr unsigned long PROC_SUPER_MAGIC = 0x9fa0;
constexpr unsigned long NOSYMFOLLOW = 0x2000; // ST_NOSYMFOLLOW, a mount's flag

// Permissions as the rwx bits of each class.
constexpr unsigned MAY_SEARCH = 1;
constexpr unsigned MAY_WRITE = 2;

uid_t run_user;

bool is_trusted_user(uid_t uid)
{
	return uid == 0 || uid == run_user;
}

constexpr const char *ACL_ACCESS = "system.posix_acl_access";

// The ACL as the kernel keeps it in the extended attribute: a version,
// then entries of a tag, permissions and an id, little-endian.
constexpr uint32_t ACL_VERSION = 2;
constexpr uint16_t ACL_USER = 0x02;
constexpr uint16_t ACL_GROUP_OBJ = 0x04;
constexpr uint16_t ACL_GROUP = 0x08;
constexpr size_t ACL_HEADER = 4;
constexpr size_t ACL_ENTRY = 8;
constexpr size_t ACL_ROOM = ACL_HEADER + (ACL_NAMED_MAX + 4) * ACL_ENTRY;

void parse_acl(const unsigned char *buf, size_t len, dir_status &st)
{
	uint32_t version;
	memcpy(&version, buf, sizeof version);
	if (len < ACL_HEADER || (len - ACL_HEADER) % ACL_ENTRY != 0 ||
	    le32toh(version) != ACL_VERSION) {
		st.acl = acl_kind::unreadable;
		return;
	}
	st.acl = acl_kind::extended;
	st.acl_group = (st.mode >> 3) & 7;
	for (size_t at = ACL_HEADER; at < len; at += ACL_ENTRY) {
		uint16_t tag;
		uint16_t perm;
		uint32_t id;
		memcpy(&tag, buf + at, sizeof tag);
		memcpy(&perm, buf + at + 2, sizeof perm);
		memcpy(&id, buf + at + 4, sizeof id);
		tag = le16toh(tag);
		perm = le16toh(perm) & 7;
		if (tag == ACL_GROUP_OBJ) {
			st.acl_group = static_cast<unsigned char>(perm);
		} else if (tag == ACL_USER || tag == ACL_GROUP) {
			if (st.nnamed == ACL_NAMED_MAX) {
				st.acl = acl_kind::unreadable;
				return;
			}
			st.named[st.nnamed++] = {tag == ACL_GROUP, static_cast<unsigned char>(perm),
						 le32toh(id), nullptr};
		}
	}
}

// The answer of a getxattr of the ACL into buf.  False when it failed for
// want of resources.
bool take_acl_answer(ssize_t size, const unsigned char *buf, dir_status &st)
{
	if (size > 0) {
		parse_acl(buf, static_cast<size_t>(size), st);
		return true;
	}
	if (size == -1 && is_resource_error(errno))
		return false;
	bool none = size == -1 && (errno == ENODATA || errno == ENOTSUP);
	st.acl = none ? acl_kind::none : acl_kind::unreadable;
	return true;
}

// An O_PATH handle takes no xattr calls of its own; its /proc/self/fd
// entry leads to the same directory, and without /proc a handle of the
// directory that may be read does.
bool read_acl(int fd, dir_status &st)
{
	unsigned char buf[ACL_ROOM];
	if (fd == AT_FDCWD)
		return take_acl_answer(getxattr(".", ACL_ACCESS, buf, sizeof buf), buf, st);
	char path[32];
	(void)snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	ssize_t size = getxattr(path, ACL_ACCESS, buf, sizeof buf);
	if (size != -1 || errno != ENOENT)
		return take_acl_answer(size, buf, st);
	int readable = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (readable == -1) {
		if (is_resource_error(errno))
			return false;
		st.acl = acl_kind::unreadable;
		return true;
	}
	size = fgetxattr(readable, ACL_ACCESS, buf, sizeof buf);
	int error = errno;
	(void)close(readable);
	errno = error;
	return take_acl_answer(size, buf, st);
}

bool read_groups(dir_status &st)
{
	if (st.groups_read)
		return true;
	if ((st.group = who_may_be_in(st.gid)) == nullptr)
		return false;
	for (int i = 0; i < st.nnamed; i++)
		if (st.named[i].group &&
		    (st.named[i].members = who_may_be_in(st.named[i].id)) == nullptr)
			return false;
	st.groups_read = true;
	return true;
}

bool read_facts(int fd, dir_status &st)
{
	return (st.acl != acl_kind::unread || read_acl(fd, st)) && read_groups(st);
}

unsigned owner_bits(const dir_status &d)
{
	return (d.mode >> 6) & 7;
}

// The group class: the group bits, or with an ACL its mask.
unsigned group_bits(const dir_status &d)
{
	return (d.mode >> 3) & 7;
}

unsigned other_bits(const dir_status &d)
{
	return d.mode & 7;
}

bool allows(unsigned perm, unsigned want)
{
	return (perm & want) == want;
}

// Whether the group class adds writers; d's facts have been read.
bool group_adds_writers(const dir_status &d)
{
	if (d.acl != acl_kind::none)
		return true;
	const group_members *g = d.group;
	if (g == nullptr || !g->known || !g->named)
		return true;
	for (size_t i = 0; i < g->count; i++)
		if (g->uids[i] != d.uid && !is_trusted_user(g->uids[i]))
			return true;
	return false;
}

// False, with errno set, when a lookup failed for want of resources.
bool find_writers(int fd, dir_status &d)
{
	if ((d.mode & S_IWOTH) == 0 && (d.mode & S_IWGRP) != 0 && !read_facts(fd, d))
		return false;
	d.writers = writers_of(d);
	return true;
}

bool read_fs_type(int fd, dir_status &st, const dir_status *before)
{
	if (before != nullptr && before->fs_known && st.mnt_id != 0 &&
	    st.mnt_id == before->mnt_id) {
		st.fs_type = before->fs_type;
		st.fs_flags = before->fs_flags;
		st.fs_known = true;
		return true;
	}
	struct statfs fs;
	if ((fd == AT_FDCWD ? statfs(".", &fs) : fstatfs(fd, &fs)) == -1)
		return false;
	st.fs_type = static_cast<unsigned long>(fs.f_type);
	st.fs_flags = static_cast<unsigned long>(fs.f_flags);
	st.fs_known = true;
	return true;
}

// Writable by nobody but T and owner.
bool only_trusted_and(writer_set w, uid_t owner)
{
	return w.kind == writers::trusted_only || (w.kind == writers::one_user && w.user == owner);
}

// Which file a status names: the same inode on the same mount, where the
// kernel tells the mount, made at the same instant, where the file system
// tells it.
struct identity {
	dev_t dev;
	ino_t ino;
	uint64_t mnt_id;
	bool has_btime;
	int64_t btime_sec;
	uint32_t btime_nsec;
};

bool same_identity(const identity &a, const dir_status &st)
{
	return a.dev == st.dev && a.ino == st.ino &&
	       (a.mnt_id == 0 || st.mnt_id == 0 || a.mnt_id == st.mnt_id) &&
	       (!a.has_btime || !st.has_btime ||
		(a.btime_sec == st.btime_sec && a.btime_nsec == st.btime_nsec));
}

bool same_directory(const dir_status &a, const dir_status &b)
{
	return same_identity({a.dev, a.ino, a.mnt_id, a.has_btime, a.btime_sec, a.btime_nsec}, b);
}

bool owners_unvouched(const dir_status &d)
{
	return d.fs_type == FUSE_SUPER_MAGIC;
}

verdict verdict_of(bool trusted)
{
	return trusted ? verdict::trusted : verdict::untrusted;
}

verdict judge_directory(const dir_status &from, const dir_status *to)
{
	if (from.writers.kind == writers::trusted_only)
		return verdict::trusted;
	if (to == nullptr)
		return verdict::needs_destination;
	if (from.writers.kind == writers::one_user)
		return verdict_of(to->uid == from.writers.user);
	return verdict_of((from.mode & S_ISVTX) != 0 &&
			  (is_trusted_user(from.uid) || from.uid == to->uid) &&
			  only_trusted_and(to->writers, to->uid) && !to->mount_root);
}

verdict judge_link(const dir_status &from, const dir_status *to)
{
	if (owners_unvouched(from) || from.writers.kind == writers::several)
		return verdict::untrusted;
	if (from.writers.kind == writers::trusted_only)
		return verdict::trusted;
	if (to == nullptr)
		return verdict::needs_destination;
	return verdict_of(to->uid == from.writers.user);
}

verdict judge_up(const dir_status &left, const dir_status *reached, const dir_status *came_from)
{
	if (owners_unvouched(left))
		return verdict::untrusted;
	if (reached == nullptr)
		return verdict::needs_destination;
	if (came_from != nullptr)
		return verdict_of(same_directory(*reached, *came_from));
	// Whoever could have moved the directory left into the one reached
	// chose where every later '..' leads: only T may have.
	return verdict_of(reached->writers.kind == writers::trusted_only ||
			  (!left.mount_root && left.writers.kind == writers::trusted_only));
}

// What the kernel's check of one group class gives her, where she may or
// may not be in its groups.
struct group_class_answer {
	bool surely_in;
	bool surely_in_granted;
	bool maybe_in;
	bool maybe_in_denied;
};

void weigh(group_class_answer &a, membership m, bool granted)
{
	if (m == membership::yes) {
		a.surely_in = true;
		a.surely_in_granted = a.surely_in_granted || granted;
	} else if (m == membership::maybe) {
		a.maybe_in = true;
		a.maybe_in_denied = a.maybe_in_denied || !granted;
	}
}

bool facts_read(const dir_status &d)
{
	return d.acl != acl_kind::unread && d.acl != acl_kind::unreadable && d.groups_read;
}

// Whether the kernel lets uid have want in d, whichever of the groups that
// the databases may put her in she holds.
bool may_access(uid_t uid, const dir_status &d, unsigned want)
{
	if (uid == d.uid)
		return allows(owner_bits(d), want);
	if (!facts_read(d))
		return false;
	// The kernel reads the ACL only where its mask lets the group class
	// have something; otherwise the owning group and the rest are judged
	// by the mode.
	unsigned mask = group_bits(d);
	bool acl = d.acl == acl_kind::extended && mask != 0;
	for (int i = 0; acl && i < d.nnamed; i++)
		if (!d.named[i].group && d.named[i].id == uid)
			return allows(d.named[i].perm & mask, want);
	group_class_answer a = {};
	weigh(a, member_of(d.group, uid), allows(acl ? d.acl_group & mask : mask, want));
	for (int i = 0; acl && i < d.nnamed; i++)
		if (d.named[i].group)
			weigh(a, member_of(d.named[i].members, uid),
			      allows(d.named[i].perm & mask, want));
	if (a.surely_in)
		return a.surely_in_granted;
	bool other = allows(other_bits(d), want);
	if (a.maybe_in)
		return other && !a.maybe_in_denied;
	return other;
}

// (c): whether every user but d's owner has want in d, whatever she is.
bool anyone_may_access(const dir_status &d, unsigned want)
{
	if (!facts_read(d) || !allows(other_bits(d), want))
		return false;
	unsigned mask = group_bits(d);
	if (d.acl == acl_kind::none)
		return allows(mask, want);
	if (!allows(d.acl_group & mask, want))
		return false;
	for (int i = 0; i < d.nnamed; i++)
		if (!allows(d.named[i].perm & mask, want))
			return false;
	return true;
}

// Whether u is one of the party's steerers: not T, and not barred by the
// holder's ACL.
bool steers(const party &p, uid_t u)
{
	if (is_trusted_user(u))
		return false;
	for (int i = 0; i < p.ndenied; i++)
		if (p.denied[i] == u)
			return false;
	return true;
}

// A steerer of the group party p but d's owner.
bool other_member(const party &p, const dir_status &d)
{
	for (size_t i = 0; i < p.group->count; i++)
		if (steers(p, p.group->uids[i]) && p.group->uids[i] != d.uid)
			return true;
	return false;
}

// Whether d's entry for the group g, its owning group's or a named one,
// grants want: then every member whom no entry names and who does not own
// d has it, whatever other groups she is in.
bool grants_the_class_of(const dir_status &d, const group_members &g, unsigned want)
{
	if (!facts_read(d))
		return false;
	unsigned mask = group_bits(d);
	if (d.acl == acl_kind::none)
		return d.group == &g && allows(mask, want);
	if (mask == 0)
		return false;
	if (d.group == &g && allows(d.acl_group & mask, want))
		return true;
	for (int i = 0; i < d.nnamed; i++)
		if (d.named[i].group && d.named[i].members == &g &&
		    allows(d.named[i].perm & mask, want))
			return true;
	return false;
}

// The members of the party whom an entry of d's ACL names are judged by
// that entry.
bool named_members_may_access(const party &p, const dir_status &d, unsigned want)
{
	for (int i = 0; d.acl == acl_kind::extended && i < d.nnamed; i++) {
		uid_t u = d.named[i].id;
		if (!d.named[i].group && u != d.uid && steers(p, u) &&
		    member_of(p.group, u) == membership::yes && !may_access(u, d, want))
			return false;
	}
	return true;
}

bool group_may_access(const party &p, const dir_status &d, unsigned want)
{
	const group_members &g = *p.group;
	bool owner_in = steers(p, d.uid) && member_of(&g, d.uid) == membership::yes;
	if (owner_in && !allows(owner_bits(d), want))
		return false;
	if (!other_member(p, d) || anyone_may_access(d, want))
		return true;
	if (grants_the_class_of(d, g, want))
		return named_members_may_access(p, d, want);
	for (size_t i = 0; i < g.count; i++)
		if (steers(p, g.uids[i]) && !may_access(g.uids[i], d, want))
			return false;
	return true;
}

bool all_may_access(const steerers &r, const dir_status &d, unsigned want)
{
	if (r.anyone)
		return anyone_may_access(d, want);
	for (int i = 0; i < r.count; i++) {
		const party &p = r.parties[i];
		if (p.group != nullptr ? !group_may_access(p, d, want)
				       : !may_access(p.user, d, want))
			return false;
	}
	return true;
}

// Whether uid may write d, as far as the mode and, where its group class
// may write, the ACL tell.
bool may_write(uid_t uid, const dir_status &d)
{
	if (uid == d.uid)
		return allows(owner_bits(d), MAY_WRITE);
	if (allows(other_bits(d), MAY_WRITE))
		return true;
	if (!allows(group_bits(d), MAY_WRITE))
		return false;
	return !facts_read(d) || may_access(uid, d, MAY_WRITE);
}

bool some_may_write(const steerers &r, const dir_status &d)
{
	if (d.writers.kind == writers::trusted_only)
		return false;
	if (r.anyone)
		return true;
	for (int i = 0; i < r.count; i++) {
		const party &p = r.parties[i];
		if (p.group == nullptr) {
			if (may_write(p.user, d))
				return true;
			continue;
		}
		for (size_t m = 0; m < p.group->count; m++)
			if (steers(p, p.group->uids[m]) && may_write(p.group->uids[m], d))
				return true;
	}
	return false;
}

bool same_party(const party &a, const party &b)
{
	if (a.group != b.group)
		return false;
	if (a.group == nullptr)
		return a.user == b.user;
	return a.ndenied == b.ndenied &&
	       memcmp(a.denied, b.denied, a.ndenied * sizeof *a.denied) == 0;
}

void add_party(steerers &r, const party &p)
{
	if (r.anyone)
		return;
	for (int i = 0; i < r.count; i++)
		if (same_party(r.parties[i], p))
			return;
	if (r.count == STEERERS_MAX)
		r.anyone = true;
	else
		r.parties[r.count++] = p;
}

void add_name(step_writers &names, named_writer n)
{
	if (names.anyone)
		return;
	for (int i = 0; i < names.count; i++)
		if (names.named[i].group == n.group && names.named[i].id == n.id)
			return;
	if (names.count == NAMED_WRITERS_MAX)
		names.anyone = true;
	else
		names.named[names.count++] = n;
}

void add_anyone(steerers &r)
{
	r.anyone = true;
	r.names.anyone = true;
}

void add_user(steerers &r, uid_t uid)
{
	if (is_trusted_user(uid))
		return;
	add_party(r, {nullptr, uid, 0, {}});
	add_name(r.names, {false, uid});
}

// The group gid, whose members are g, may write d, but those whom a named
// entry of d's ACL bars.
void add_group(steerers &r, gid_t gid, const group_members *g, const dir_status &d)
{
	if (g == nullptr || !g->known) {
		r.anyone = true;
		add_name(r.names, {true, gid});
		return;
	}
	party p = {g, 0, 0, {}};
	for (int i = 0; d.acl == acl_kind::extended && i < d.nnamed; i++)
		if (!d.named[i].group && d.named[i].id != d.uid &&
		    !allows(d.named[i].perm & group_bits(d), MAY_WRITE | MAY_SEARCH))
			p.denied[p.ndenied++] = d.named[i].id;
	for (size_t i = 0; i < g->count; i++)
		if (steers(p, g->uids[i])) {
			add_party(r, p);
			add_name(r.names, {true, gid});
			return;
		}
}

// The file system reports its owners truly, and the way is its own.
bool vouched(const dir_status &d)
{
	return d.known && d.fs_known && !owners_unvouched(d) && d.fs_type != PROC_SUPER_MAGIC;
}

// (d) for one step.
bool step_is_sound(const steerers &r, const walked_step &s)
{
	if (!vouched(*s.in) || (s.reached != nullptr && !vouched(*s.reached)))
		return false;
	if (s.up)
		return !s.in->mount_root || s.reached == nullptr || !some_may_write(r, *s.reached);
	return s.reached == nullptr || !s.reached->mount_root || !some_may_write(r, *s.in);
}

// (d): no directory of the way is on FUSE or procfs, and no mount root
// stands in a directory that one of R may write.
bool way_is_sound(const steerers &r, const walked_step *steps, int nsteps, const dir_status &f)
{
	if (!vouched(f))
		return false;
	for (int i = 0; i < nsteps; i++)
		if (!step_is_sound(r, steps[i]))
			return false;
	return true;
}

// (a): each of R could search every directory in which the walk looks a
// name up from the holder of the first untrusted step on; each directory
// once, however often the way searched it.
bool could_search_the_way(const steerers &r, const walked_step *steps, int nsteps)
{
	const dir_status *searched = nullptr;
	for (int i = 0; i < nsteps; i++) {
		const walked_step &s = steps[i];
		if (!s.searched || s.in == searched)
			continue;
		if (!all_may_access(r, *s.in, MAY_SEARCH))
			return false;
		searched = s.in;
	}
	return true;
}

// (a) and (b) for F: each of R could search and write it.
bool could_write_the_entrys_directory(const steerers &r, const dir_status &f)
{
	return all_may_access(r, f, MAY_SEARCH | MAY_WRITE);
}

} // namespace

void start_placement(uid_t user)
{
	run_user = user;
	forget_groups();
}

void end_placement()
{
	forget_groups();
}

bool is_same_directory(const struct statx &sx, const dir_status &st)
{
	identity id = {makedev(sx.stx_dev_major, sx.stx_dev_minor),
		       sx.stx_ino,
		       (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0,
		       (sx.stx_mask & STATX_BTIME) != 0,
		       sx.stx_btime.tv_sec,
		       sx.stx_btime.tv_nsec};
	return same_identity(id, st);
}

bool read_dir_status(int fd, dir_status &st, const dir_status *before)
{
	struct statx sx;
	unsigned mask = IDENTITY_MASK | STATX_MODE | STATX_UID | STATX_GID;
	if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, mask, &sx) == -1)
		return false;
	st.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
	st.ino = sx.stx_ino;
	st.mnt_id = (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
	st.has_btime = (sx.stx_mask & STATX_BTIME) != 0;
	st.btime_sec = sx.stx_btime.tv_sec;
	st.btime_nsec = sx.stx_btime.tv_nsec;
	st.uid = sx.stx_uid;
	st.gid = sx.stx_gid;
	st.mode = sx.stx_mode;
	st.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
			(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
	st.acl = acl_kind::unread;
	st.nnamed = 0;
	st.groups_read = false;
	st.group = nullptr;
	st.fs_known = false;
	st.known = read_fs_type(fd, st, before) && find_writers(fd, st);
	return st.known;
}

bool read_permission_facts(int fd, dir_status &st)
{
	return read_facts(fd, st);
}

writer_set writers_of(const dir_status &d)
{
	if ((d.mode & S_IWOTH) != 0 || ((d.mode & S_IWGRP) != 0 && group_adds_writers(d)))
		return {writers::several, 0};
	return is_trusted_user(d.uid) ? writer_set{writers::trusted_only, 0}
				      : writer_set{writers::one_user, d.uid};
}

bool follows_no_links(const dir_status &holder)
{
	return (holder.fs_flags & NOSYMFOLLOW) != 0;
}

bool is_kernel_jump(const dir_status &holder)
{
	return holder.fs_type == PROC_SUPER_MAGIC;
}

verdict judge_step(const step &s)
{
	switch (s.kind) {
	case step_kind::into_directory:
		return judge_directory(*s.from, s.to);
	case step_kind::through_link:
		return judge_link(*s.from, s.to);
	case step_kind::up:
		break;
	}
	return judge_up(*s.from, s.to, s.came_from);
}

bool searchable_by(const dir_status &d, uid_t user)
{
	return may_access(user, d, MAY_SEARCH);
}

void add_writers(steerers &r, const dir_status &d)
{
	if ((d.mode & S_IWOTH) != 0) {
		add_anyone(r);
		return;
	}
	add_user(r, d.uid);
	if ((d.mode & S_IWGRP) == 0)
		return;
	if (d.acl == acl_kind::none) {
		add_group(r, d.gid, d.group, d);
		return;
	}
	if (d.acl != acl_kind::extended || !d.groups_read) {
		add_anyone(r);
		return;
	}
	if (allows(d.acl_group, MAY_WRITE))
		add_group(r, d.gid, d.group, d);
	for (int i = 0; i < d.nnamed; i++) {
		if (!allows(d.named[i].perm, MAY_WRITE))
			continue;
		if (d.named[i].group)
			add_group(r, d.named[i].id, d.named[i].members, d);
		else
			add_user(r, d.named[i].id);
	}
}

void add_placers(steerers &r, const dir_status &holder, const dir_status &to)
{
	if ((holder.mode & S_ISVTX) == 0 || holder.writers.kind != writers::several ||
	    to.mount_root) {
		add_writers(r, holder);
		return;
	}
	// In a sticky directory only its owner and the entry's may rename or
	// replace the entry, and only those who may write a directory may move
	// it there from elsewhere.  A mount is put in place by no rename.
	steerers placers = {};
	add_user(placers, holder.uid);
	add_writers(placers, to);
	if (placers.anyone) {
		add_writers(r, holder);
		return;
	}
	add_steerers(r, placers);
}

void add_steerers(steerers &r, const steerers &more)
{
	if (more.anyone)
		r.anyone = true;
	for (int i = 0; i < more.count; i++)
		add_party(r, more.parties[i]);
	add_names(r.names, more.names);
}

void add_names(step_writers &names, const step_writers &more)
{
	if (more.anyone)
		names.anyone = true;
	for (int i = 0; i < more.count; i++)
		add_name(names, more.named[i]);
}

removal steerers_could_remove(const steerers &r, const walked_step *steps, int nsteps,
			      const dir_status &f)
{
	if (!way_is_sound(r, steps, nsteps, f) || !could_search_the_way(r, steps, nsteps) ||
	    !could_write_the_entrys_directory(r, f))
		return removal::refused;
	// (b) where F is sticky: steerers_own, once the entry's owner is known.
	return (f.mode & S_ISVTX) != 0 ? removal::if_owned : removal::allowed;
}
// (b) where F is sticky.
bool steerers_own(const steerers &r, uid_t entry_owner, const dir_status &f)
{
	if (r.anyone)
		return false;
	for (int i = 0; i < r.count; i++) {
		const party &p = r.parties[i];
		if (p.group == nullptr) {
			if (p.user != entry_owner && p.user != f.uid)
				return false;
			continue;
		}
		for (size_t m = 0; m < p.group->count; m++) {
			uid_t u = p.group->uids[m];
			if (steers(p, u) && u != entry_owner && u != f.uid)
				return false;
		}
	}
	return true;
}
