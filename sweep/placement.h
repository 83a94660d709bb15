// Who could have put a step of a way where it is: the rule by which the
// purge tools trust a way for a removal.  The rule itself is stated at the
// head of placement.cpp.
#ifndef AGESWEEP_PLACEMENT_H
#define AGESWEEP_PLACEMENT_H

#include <stdint.h>
#include <sys/types.h>

// Who, besides root and the run's user, can write a directory.
enum class writers {
	trusted_only, // nobody else
	one_user,     // one other user, its owner
	several,      // anyone else, or nobody can tell
};

struct writer_set {
	writers kind;
	uid_t user; // of one_user
};

// What the rule reads of a directory that a walk entered.
struct dir_status {
	bool known;
	dev_t dev;
	ino_t ino;
	uint64_t mnt_id; // 0 where the kernel does not tell
	uid_t uid;
	gid_t gid;
	mode_t mode;
	bool mount_root; // also where the kernel cannot tell
	// 1: an access ACL, or no way to tell; 0: none; -1: not read yet.
	signed char acl;
	writer_set writers;
	bool fs_known;
	unsigned long fs_type;
	unsigned long fs_flags; // of the mount
};

enum class step_kind {
	into_directory, // from a directory to a directory in it
	through_link,   // from a directory through a symbolic link in it
	up,             // '..'
};

// One step of a walk.  For into_directory and through_link, from is the
// directory in which the step is taken and to is where it leads: the
// directory entered, or the directory that the link's whole resolution
// ended in.  For up, from is the directory left, to the directory reached,
// and came_from the directory from which the walk had entered from, or
// null when from is where the walk started.  to may be null where
// rule_needs_destination says that the rule does not read it.
struct step {
	step_kind kind;
	const dir_status *from;
	const dir_status *to;
	const dir_status *came_from;
};

// Once a run, before any other call: notes the run's user.
void start_placement();

// Fills st from the directory handle fd (an O_PATH handle will do, and
// AT_FDCWD for the current directory).  Returns false, with errno set,
// when its status cannot be read, or a lookup of its group failed for
// want of resources.
bool read_dir_status(int fd, dir_status &st);

// Adds the type of the file system that holds fd to st.
bool read_fs_type(int fd, dir_status &st);

// Adds whether the directory fd has an access ACL to st.
bool read_acl(int fd, dir_status &st);

// Whether user could search the directory d, whatever her groups; its
// ACL must have been read.
bool searchable_by(const dir_status &d, uid_t user);

// Whether the rule reads where a step of this kind from from leads; a
// link's step is then judged once its resolution has ended.
bool rule_needs_destination(step_kind kind, const dir_status &from);

// Whether the kernel follows no link in this directory's mount
// (nosymfollow).
bool follows_no_links(const dir_status &holder);

// Whether a link in a directory of this file system is a jump that the
// kernel makes, not a text to follow.
bool is_kernel_jump(const dir_status &holder);

// The rule: whether nobody but root, the run's user and the owner of
// where the step leads could have put what the step reaches under its name.
bool placed_by_trusted(const step &s);

#endif
