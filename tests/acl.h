// Access ACLs set on a fixture's entries, in the kernel's own form.
#ifndef AGESWEEP_TESTS_ACL_H
#define AGESWEEP_TESTS_ACL_H

#include <stdint.h>

#include <string>

// What became of an ACL asked for.
struct acl_outcome {
	bool refused = false; // by the file system, or no id for nobody: a reason to skip
	std::string error;    // empty when the ACL is set
};

// What setfacl -m u:65534:rwx path does to an entry without ACL entries of
// its own (an ACL that has some is replaced): the owner, group and others
// keep their permissions, nobody gets all three, and the mask lets hers
// through.  Done with setxattr, so that it needs no program.
acl_outcome grant_nobody_rwx(const std::string &path);

// The same with the permissions perm (bits of rwx) for nobody: 0 denies
// nobody what the mode would give her.
acl_outcome give_nobody(const std::string &path, unsigned perm);

// An access ACL on path of the owner's, the owning group's, the mask's and
// the others' entries alone, each rwx bits, as setfacl -m
// u::U,g::G,m::M,o::O leaves an entry without named entries: the mode's
// group bits become the mask, and the owning group keeps its own.
acl_outcome set_class_acl(const std::string &path, unsigned user, unsigned group, unsigned mask,
			  unsigned other);

// The kernel's form of an access ACL, for ACLs of any shape: the version,
// then entries sorted by tag and, among named ones, by id.
inline constexpr uint16_t ACL_USER_OBJ = 0x01;
inline constexpr uint16_t ACL_USER = 0x02;
inline constexpr uint16_t ACL_GROUP_OBJ = 0x04;
inline constexpr uint16_t ACL_GROUP = 0x08;
inline constexpr uint16_t ACL_MASK = 0x10;
inline constexpr uint16_t ACL_OTHER = 0x20;
inline constexpr uint32_t ACL_NO_ID = 0xffffffff;
inline constexpr const char *ACL_ACCESS = "system.posix_acl_access";

std::string acl_version();
void append_acl_entry(std::string &acl, uint16_t tag, unsigned perm, uint32_t id);

// Sets acl, in that form, as path's access ACL.
acl_outcome set_access_acl(const std::string &path, const std::string &acl);

#endif
