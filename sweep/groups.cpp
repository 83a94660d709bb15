// A group's users are those whose primary group it is, and those whom any
// entry of its id names as a member, in the group database or in gshadow
// (members and administrators), each name matched to every user who bears
// it.  What the databases cannot be trusted to tell leaves the group
// unknown: a group that getgrgid finds but the listing of all groups
// leaves out (a directory service that lists nothing), a listing that
// ends in an error, a name that no listed user bears, more users than are
// kept, or a group password with which anyone may join, in gshadow or in
// the group database itself.  gshadow is read as a file as well as through
// the name service, since newgrp reads the file whatever nsswitch.conf
// says.  The answers are the databases as they stand when a group is first
// met in a run.
#include "groups.h"

#include <errno.h>
#include <grp.h>
#include <gshadow.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

#include "failure.h"

namespace {

constexpr int NAMES_MAX = GROUP_USERS_MAX + 1; // one more says that there are too many
constexpr int ENTRIES_MAX = 4;                 // entries of one id
constexpr size_t NAME_ROOM = 256;

using name = char[NAME_ROOM];

struct lookup {
	group_users g;
	name group_name; // as getgrgid has it
	int nentries;
	name entries[ENTRIES_MAX]; // the names of the entries of its id
	int nnames;
	name names[NAMES_MAX]; // its members' names
	bool matched[NAMES_MAX];
};

struct known_group {
	gid_t gid;
	group_users users;
};

constexpr int KNOWN_GROUPS = 16;
known_group known_groups[KNOWN_GROUPS];
int nknown_groups;

bool copy_name(char *to, const char *from)
{
	size_t len = strlen(from);
	if (len >= NAME_ROOM)
		return false;
	memcpy(to, from, len + 1);
	return true;
}

void add_user(group_users &g, uid_t uid)
{
	for (int i = 0; i < g.count; i++)
		if (g.users[i] == uid)
			return;
	if (g.count == GROUP_USERS_MAX)
		g.known = false;
	else
		g.users[g.count++] = uid;
}

void add_member(lookup &l, const char *member)
{
	for (int i = 0; i < l.nnames; i++)
		if (strcmp(l.names[i], member) == 0)
			return;
	if (l.nnames == NAMES_MAX || !copy_name(l.names[l.nnames], member)) {
		l.g.known = false;
		return;
	}
	l.matched[l.nnames++] = false;
}

void add_members(lookup &l, char *const *members)
{
	for (; members != nullptr && *members != nullptr; members++)
		add_member(l, *members);
}

void add_entry(lookup &l, const char *entry)
{
	for (int i = 0; i < l.nentries; i++)
		if (strcmp(l.entries[i], entry) == 0)
			return;
	if (l.nentries == ENTRIES_MAX || !copy_name(l.entries[l.nentries], entry))
		l.g.known = false;
	else
		l.nentries++;
}

// Where a listing stopped: false when for want of resources (errno set);
// at any other error it could not tell.
bool listing_ended(lookup &l)
{
	int error = errno;
	if (error == 0 || error == ENOENT)
		return true;
	if (is_resource_error(error))
		return false;
	l.g.known = false;
	return true;
}

// Whether newgrp lets anyone who knows this password join: any text but
// none, a locked one, or the mark that it is kept in gshadow.
bool lets_anyone_in(const char *password)
{
	return password != nullptr && password[0] != '\0' && password[0] != '!' &&
	       password[0] != '*' && strcmp(password, "x") != 0;
}

void add_shadow_entry(lookup &l, const struct sgrp &sg)
{
	add_members(l, sg.sg_mem);
	add_members(l, sg.sg_adm);
	if (lets_anyone_in(sg.sg_passwd))
		l.g.known = false;
}

bool list_groups(lookup &l, gid_t gid)
{
	bool seen = false;
	errno = 0;
	setgrent();
	while (const struct group *gr = getgrent()) {
		if (gr->gr_gid != gid)
			continue;
		seen = seen || strcmp(gr->gr_name, l.group_name) == 0;
		if (lets_anyone_in(gr->gr_passwd))
			l.g.known = false;
		add_entry(l, gr->gr_name);
		add_members(l, gr->gr_mem);
	}
	bool ended = listing_ended(l);
	int error = errno;
	endgrent();
	errno = error;
	if (!seen)
		l.g.known = false;
	return ended;
}

// gshadow, which root alone may read, tells nothing where it cannot be.
bool add_shadow_members(lookup &l, const char *entry)
{
	errno = 0;
	const struct sgrp *sg = getsgnam(entry);
	if (sg == nullptr)
		return !is_resource_error(errno);
	add_shadow_entry(l, *sg);
	return true;
}

bool add_shadow_file_members(lookup &l)
{
	FILE *f = fopen("/etc/gshadow", "re");
	if (f == nullptr)
		return !is_resource_error(errno);
	errno = 0;
	while (const struct sgrp *sg = fgetsgent(f))
		for (int i = 0; i < l.nentries; i++)
			if (strcmp(sg->sg_namp, l.entries[i]) == 0)
				add_shadow_entry(l, *sg);
	bool ended = listing_ended(l);
	int error = errno;
	(void)fclose(f);
	errno = error;
	return ended;
}

bool list_users(lookup &l, gid_t gid)
{
	errno = 0;
	setpwent();
	while (const struct passwd *pw = getpwent()) {
		if (pw->pw_gid == gid) {
			add_user(l.g, pw->pw_uid);
			l.g.named = l.g.named || strcmp(pw->pw_name, l.group_name) == 0;
		}
		for (int i = 0; i < l.nnames; i++)
			if (strcmp(pw->pw_name, l.names[i]) == 0) {
				add_user(l.g, pw->pw_uid);
				l.matched[i] = true;
			}
	}
	bool ended = listing_ended(l);
	int error = errno;
	endpwent();
	errno = error;
	return ended;
}

bool look_up(gid_t gid, lookup &l)
{
	l.g = {true, gid == 0, 0, {}};
	l.nentries = 0;
	l.nnames = 0;
	l.group_name[0] = '\0';
	errno = 0;
	const struct group *gr = getgrgid(gid);
	if (gr == nullptr) {
		l.g.known = false;
		return !is_resource_error(errno);
	}
	if (!copy_name(l.group_name, gr->gr_name))
		l.g.known = false;
	add_members(l, gr->gr_mem);
	if (!list_groups(l, gid))
		return false;
	for (int i = 0; i < l.nentries; i++)
		if (!add_shadow_members(l, l.entries[i]))
			return false;
	if (!add_shadow_file_members(l))
		return false;
	if (!list_users(l, gid))
		return false;
	for (int i = 0; i < l.nnames; i++)
		if (!l.matched[i])
			l.g.known = false;
	return true;
}

lookup scratch;

} // namespace

const group_users *who_may_be_in(gid_t gid)
{
	for (int i = 0; i < nknown_groups; i++)
		if (known_groups[i].gid == gid)
			return &known_groups[i].users;
	if (!look_up(gid, scratch))
		return nullptr;
	int slot = nknown_groups < KNOWN_GROUPS ? nknown_groups++ : KNOWN_GROUPS - 1;
	known_groups[slot] = {gid, scratch.g};
	return &known_groups[slot].users;
}

void forget_groups()
{
	nknown_groups = 0;
}
