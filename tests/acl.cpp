#include "acl.h"

#include <endian.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>

#include "texts.h"
#include "users.h"

namespace {

// The kernel's form of an access ACL: a version, then entries sorted by tag
// and, among named users, by id.
struct acl_xattr_entry {
	uint16_t tag;
	uint16_t perm;
	uint32_t id;
};

constexpr uint32_t ACL_XATTR_VERSION = 2;

} // namespace

void append_acl_entry(std::string &acl, uint16_t tag, unsigned perm, uint32_t id)
{
	acl_xattr_entry e = {htole16(tag), htole16(static_cast<uint16_t>(perm & 7)), htole32(id)};
	acl.append(reinterpret_cast<const char *>(&e), sizeof e);
}

// An ACL's form begins with its version.
std::string acl_version()
{
	uint32_t version = htole32(ACL_XATTR_VERSION);
	return std::string(reinterpret_cast<const char *>(&version), sizeof version);
}

acl_outcome set_access_acl(const std::string &path, const std::string &acl)
{
	if (setxattr(path.c_str(), ACL_ACCESS, acl.data(), acl.size(), 0) == 0)
		return {};
	return {errno == EOPNOTSUPP, errno_text("cannot set an ACL on " + path)};
}

acl_outcome grant_nobody_rwx(const std::string &path)
{
	return give_nobody(path, 7);
}

acl_outcome give_nobody(const std::string &path, unsigned perm)
{
	if (!nobody_has_an_id())
		return {true, "cannot name user 65534 in an ACL here: she has no id in this user "
			      "namespace"};
	struct stat st;
	if (stat(path.c_str(), &st) == -1)
		return {false, errno_text("stat " + path)};
	std::string acl = acl_version();
	append_acl_entry(acl, ACL_USER_OBJ, st.st_mode >> 6, ACL_NO_ID);
	append_acl_entry(acl, ACL_USER, perm, NOBODY);
	append_acl_entry(acl, ACL_GROUP_OBJ, st.st_mode >> 3, ACL_NO_ID);
	// The mask lets the group's own bits stand, so that the mode reads
	// as before unless nobody's entry grants more.
	append_acl_entry(acl, ACL_MASK, perm | ((st.st_mode >> 3) & 7), ACL_NO_ID);
	append_acl_entry(acl, ACL_OTHER, st.st_mode, ACL_NO_ID);
	return set_access_acl(path, acl);
}

acl_outcome set_class_acl(const std::string &path, unsigned user, unsigned group, unsigned mask,
			  unsigned other)
{
	std::string acl = acl_version();
	append_acl_entry(acl, ACL_USER_OBJ, user, ACL_NO_ID);
	append_acl_entry(acl, ACL_GROUP_OBJ, group, ACL_NO_ID);
	append_acl_entry(acl, ACL_MASK, mask, ACL_NO_ID);
	append_acl_entry(acl, ACL_OTHER, other, ACL_NO_ID);
	return set_access_acl(path, acl);
}
