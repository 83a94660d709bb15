/*
 * Each probe attempts the real operation, or reads the real state, and turns the first obstacle
 * into text that a skip message can show; an empty string means there is none. The mount and
 * become-nobody attempts run once and keep their answer in a static, while the ownership and path
 * probes look afresh at every call. own_mounts_refused tries in a child and leaves this process as
 * it was, whereas private_mounts_refused moves this very process into the new namespace.
 */
#include "probes.h"

#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "children.h"
#include "temp_dir.h"
#include "texts.h"
#include "users.h"

namespace {

std::string owner_refused(const char *what, int id)
{
	std::string text = std::string("cannot give an entry to ") + what + " " +
			   std::to_string(id) + " here: " + strerror(errno);
	if (errno == EINVAL)
		text += " (it has no id in this user namespace)";
	return text;
}

// Why a mount namespace of one's own, with its mounts private, cannot be
// had: the namespace refused, or the step that makes its mounts private,
// which fails where the root directory is no mount point (a chroot).
std::string own_mounts_refusal(bool making_private, int error)
{
	if (!making_private)
		return std::string("cannot have a mount namespace of its own here: ") +
		       strerror(error);
	return std::string("cannot make the mounts of its own mount namespace private here: ") +
	       strerror(error) +
	       (error == EINVAL ? " (the root directory is no mount point, as in a chroot)" : "");
}

} // namespace

// The runs bind files and mount over /proc in a namespace whose mounts
// are private, so that none shows outside it; tried in a child.
std::string own_mounts_refused()
{
	static const std::string refused = [] {
		// The step that failed shows in the status, beside its errno.
		constexpr int MAKING_PRIVATE = 128;
		int error = error_in_child([] {
			if (unshare(CLONE_NEWNS) == -1)
				return errno;
			// A new mount namespace can inherit shared propagation, so without this recursive step
			// later mounts could still spread outside it.
			if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1)
				return MAKING_PRIVATE + errno;
			return 0;
		});
		if (error == 0)
			return std::string();
		// EINVAL (22) from the mount step comes back as 150 and is split into 22 again; a plain 22
		// would mean that unshare failed.
		return error < MAKING_PRIVATE ? own_mounts_refusal(false, error)
					      : own_mounts_refusal(true, error - MAKING_PRIVATE);
	}();
	return refused;
}

bool can_have_own_mounts()
{
	return own_mounts_refused().empty();
}

std::string cannot_set_owners(const std::vector<entry> &entries)
{
	if (!sets_owners(entries))
		return {};
	if (geteuid() != 0)
		return "only root may build a fixture of several owners";
	temp_dir scratch;
	std::string probe = scratch.path + "/owner";
	int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	if (fd == -1)
		return errno_text("cannot make " + probe);
	close(fd);
	for (const entry &e : entries) {
		// An entry that names an owner but no group is probed with the owner's number as its
		// group, so that number must be usable as both.
		int group = e.group != -1 ? e.group : e.owner;
		// An id of -1 tells lchown to leave that half alone, so a failure here concerns the user
		// only.
		if (e.owner != -1 && lchown(probe.c_str(), static_cast<uid_t>(e.owner),
					    static_cast<gid_t>(-1)) == -1)
			return owner_refused("user", e.owner);
		if (group != -1 &&
		    lchown(probe.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(group)) == -1)
			return owner_refused("group", group);
	}
	return {};
}

std::string cannot_become_nobody()
{
	if (geteuid() != 0)
		return "only root may run a program as nobody";
	static const int error = error_in_child([] { return become_nobody() ? 0 : errno; });
	if (error == 0)
		return {};
	return std::string("root here cannot become user 65534: ") + strerror(error) +
	       (nobody_has_an_id() ? "" : " (she has no id in this user namespace)");
}

std::string cannot_act_as_nobody()
{
	std::string why = cannot_set_owners(
		{{"hers", entry_type::file, 0, "", -1, static_cast<int>(NOBODY)}});
	return why.empty() ? cannot_become_nobody() : why;
}

std::string way_not_roots(const std::string &path)
{
	if (path.empty() || path[0] != '/')
		return {};
	for (std::string way = path; way != "/";) {
		size_t slash = way.rfind('/');
		// "/a/b" becomes "/a", then "/": erasing from 1 keeps the root's slash, so the root is
		// checked too before the loop ends.
		way.erase(slash == 0 ? 1 : slash);
		struct stat st;
		if (stat(way.c_str(), &st) == -1)
			return errno_text("stat " + way);
		if (st.st_uid != 0)
			return way + " on the way to " + path + " belongs to user " +
			       std::to_string(st.st_uid) + " here, not to root" +
			       (maps_user(0, true)
					? ""
					: " (the machine's root has no id in this user namespace)");
		bool sticky = (st.st_mode & S_ISVTX) != 0;
		// Mode 01777 passes for its sticky bit, and 0775 passes only when the group is root's.
		if (!sticky && ((st.st_mode & S_IWOTH) != 0 ||
				((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0)))
			return way + " on the way to " + path + " may be written by others";
	}
	return {};
}

std::string private_mounts_refused()
{
	// The static keeps later calls from unsharing again, which would leave behind the namespace
	// holding the mounts made so far.
	static const std::string refused = [] {
		if (unshare(CLONE_NEWNS) == -1)
			return own_mounts_refusal(false, errno);
		if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1)
			return own_mounts_refusal(true, errno);
		return std::string();
	}();
	return refused;
}

bool private_mounts()
{
	return private_mounts_refused().empty();
}
