// Who could have put a step of a way where it is: the rule by which the
// purge tools trust a way for a removal, and by which they remove an entry
// all the same where everyone who could have steered the way could have
// removed it herself.  The rule is stated at the head of placement.cpp.
#ifndef AGESWEEP_PLACEMENT_H
#define AGESWEEP_PLACEMENT_H

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "entry.h"
#include "groups.h"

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

enum class acl_kind : unsigned char {
	unread,
	none,
	extended,   // with entries beyond the mode's
	unreadable, // or more named entries than are kept
};

inline constexpr int ACL_NAMED_MAX = 8;

// An entry of an access ACL that names a user or a group.
struct acl_named {
	bool group;
	unsigned char perm; // rwx, before the mask
	uint32_t id;
	const group_members *members; // of a group
};

// What the rule reads of a directory that a walk entered.
struct dir_status {
	dev_t dev;
	ino_t ino;
	uint64_t mnt_id; // 0 where the kernel does not tell
	// When it was made, where the file system tells: an inode number
	// that a removal freed may be given to a new directory at once.
	int64_t btime_sec;
	unsigned long fs_type;
	unsigned long fs_flags; // of the mount
	const group_members *group;
	// What a permission check reads beyond the mode.  The ACL is read
	// where the group bits let its group class write, and with the groups
	// wherever a check of search or write is made.
	acl_named named[ACL_NAMED_MAX];
	uint32_t btime_nsec;
	uid_t uid;
	gid_t gid;
	mode_t mode;
	writer_set writers;
	bool known;
	bool has_btime;
	bool mount_root; // also where the kernel cannot tell
	bool fs_known;
	acl_kind acl;
	unsigned char acl_group; // the owning group's entry; the mode's group bits are the mask
	unsigned char nnamed;
	bool groups_read;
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
// null when from is where the walk started.  to may be null: the verdict
// then says whether it is needed.
struct step {
	step_kind kind;
	const dir_status *from;
	const dir_status *to;
	const dir_status *came_from;
};

enum class verdict {
	trusted,
	untrusted,
	needs_destination, // ask again with to; a link's, once its resolution has ended
};

// Once a run, before any other call: notes the run's user, who with root
// is trusted.
void start_placement(uid_t user);

// Forgets what the run looked up, at its end.
void end_placement();

// Fills st from the directory handle fd (an O_PATH handle will do, and
// AT_FDCWD for the current directory); before, if not null, is the
// directory the walk stood in, whose file system st shares when it is on
// the same mount.  Returns false, with errno set, when its status cannot
// be read, or the databases or its ACL could not be read for want of
// resources.
bool read_dir_status(int fd, dir_status &st, const dir_status *before);

// Whether statx's answer, asked for the inode, the mount and the birth
// time, is st's.
bool is_same_directory(const struct statx &sx, const dir_status &st);

// What statx must be asked for is_same_directory.
inline constexpr unsigned IDENTITY_MASK = STATX_TYPE | STATX_INO | STATX_MNT_ID | STATX_BTIME;

// Adds its ACL and the groups that a check of search or write reads.
bool read_permission_facts(int fd, dir_status &st);

// Who can write d, from its mode and owner, and where its group class may
// write, from its ACL and group, which must have been read.
writer_set writers_of(const dir_status &d);

// Whether the kernel follows no link in this directory's mount
// (nosymfollow).
bool follows_no_links(const dir_status &holder);

// Whether a link in a directory of this file system is a jump that the
// kernel makes, not a text to follow.
bool is_kernel_jump(const dir_status &holder);

// The rule: whether nobody but root, the run's user and the owner of
// where the step leads could have put what the step reaches under its name.
verdict judge_step(const step &s);

// Whether user could search d as the kernel judges her there, whichever
// of the groups the databases may put her in she holds; d's permission
// facts must have been read.
bool searchable_by(const dir_status &d, uid_t user);

// Everyone but root and the run's user who could have put the untrusted
// steps of a way there: users, the members of groups, or anyone.
inline constexpr int STEERERS_MAX = 8;

struct party {
	const group_members *group; // null for a user
	uid_t user;
	// Members of the group whom a named entry of the holder's ACL bars
	// from writing it: the kernel never lets them, whatever their group.
	unsigned char ndenied;
	uid_t denied[ACL_NAMED_MAX];
};

struct steerers {
	bool anyone;
	int count;
	party parties[STEERERS_MAX];
	// The same by id, groups that the databases cannot list among them,
	// for the diagnostic.
	step_writers names;
};

// Adds the steerers of more.
void add_steerers(steerers &r, const steerers &more);

// Adds the names of more.
void add_names(step_writers &names, const step_writers &more);

// Adds the writers of d, the holder of an untrusted step.
void add_writers(steerers &r, const dir_status &d);

// Adds those who could have put the directory to where an untrusted step
// into it from holder found it: holder's writers, or, where holder is
// sticky and to no mount root, holder's owner, to's owner and to's
// writers, whichever is fewer.  to's permission facts must have been read
// where its group may write it.
void add_placers(steerers &r, const dir_status &holder, const dir_status &to);

// A name looked up on a way: in the directory in, leading to the directory
// reached (null where it is no directory, or where the way went on from a
// link's target); searched where the steerers had to search in, as they
// had from the first untrusted step on.
struct walked_step {
	const dir_status *in;
	const dir_status *reached;
	bool up;
	bool searched;
};

enum class removal {
	refused,
	allowed,
	if_owned, // in a sticky directory: where each steerer owns the entry or it
};

// Whether every steerer could have removed an entry of the directory f
// herself, at the end of a way of the steps given, each once, those that
// search in the same directory one after another.
removal steerers_could_remove(const steerers &r, const walked_step *steps, int nsteps,
			      const dir_status &f);

// Whether each steerer owns the entry, by its owner, or the directory f.
bool steerers_own(const steerers &r, uid_t entry_owner, const dir_status &f);

#endif
