// The index of who may be in each group, read once a run, the first time
// the rule asks.  A group's users are those whose primary group it is, and
// those whom any entry of its id names as a member, in the group database
// or in gshadow (members and administrators), each name matched to every
// listed user who bears it.  gshadow is read through the name service and
// as a file, the way newgrp reads it; where it cannot be read (it is
// root's alone) it tells nothing.
//
// What the databases cannot be trusted to tell leaves a group unknown: a
// user or group listing that ends in an error (every group then), a name
// that no listed user bears, a group password with which anyone may join,
// in gshadow or in the group database itself, and a line of gshadow that
// newgrp may read otherwise than the index does.
//
// A listing tells who is in a group only where it is complete, and a
// listing that ends without an error is no proof of that: a directory
// service may list nobody, hide members, or stop at a size limit.  So
// nsswitch.conf decides.  Where every source of the passwd, group and
// initgroups lines lists all it serves (files, systemd) and no action can
// end a listing before its last source, the listing is the truth.
// Anywhere else any group may hold users that the listing does not show,
// and is unknown; the listing is then not read at all.  A group that the
// listing leaves out is unknown too.
#include "groups.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gshadow.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "failure.h"
#include "name_hash.h"
#include "pile.h"

namespace {

constexpr int32_t NONE = -1;

// Records of the listings; name is an offset into the index's names, read
// by the name tables' templates.
struct user_rec {
	uint32_t name; // cppcheck-suppress unusedStructMember
	uid_t uid;
	gid_t gid;
	int32_t next_of_name;
};

struct entry_rec {
	uint32_t name;
	gid_t gid;
	bool lets_anyone_in;
	int32_t next_of_name;
};

struct shadow_rec {
	uint32_t name;
	bool lets_anyone_in;
	uint32_t members_start; // in shadow_members, members and administrators
	uint32_t members_end;
};

struct listed_name {
	gid_t gid;
	uint32_t name;
};

struct member {
	gid_t gid;
	uid_t uid;
};

struct group_rec {
	gid_t gid;
	group_members members;
};

// A group that the listing left out, looked up by its id; each record
// stays where it is for the run.
struct unlisted_group {
	gid_t gid;
	group_rec *rec;
};

// Records of one kind by name: an open-addressed table of the first of
// each name, the rest chained through next_of_name.
struct name_table {
	int32_t *slots;
	size_t mask;
};

struct account_index {
	bool read;
	// nsswitch.conf names only sources that list all, both listings ended
	// as listings do, and newgrp joins no lines of gshadow.
	bool complete;
	pile<char> names;
	pile<user_rec> users;
	name_table users_by_name;
	pile<entry_rec> entries;
	name_table entries_by_name;
	pile<shadow_rec> shadows;
	pile<uint32_t> shadow_members;
	pile<listed_name> listed;
	pile<gid_t> unknown_gids;
	pile<member> members; // ascending, no two alike
	uid_t *uids;          // members' users, in the same order
	group_rec *groups;    // the listed groups, by ascending gid
	size_t ngroups;
	pile<unlisted_group> unlisted; // by ascending gid
};

account_index accounts;

const char *name_at(uint32_t at)
{
	return accounts.names.items + at;
}

uint32_t hash_of(const char *s, size_t len)
{
	return hash_bytes(NAME_HASH_START, s, len);
}

// The hash of the name at, kept just before it.
uint32_t hash_at(uint32_t at)
{
	uint32_t h;
	memcpy(&h, accounts.names.items + at - sizeof h, sizeof h);
	return h;
}

// Adds the len bytes of text, after their hash and before a NUL, to the
// names.
bool add_name(const char *text, size_t len, uint32_t &at)
{
	uint32_t h = hash_of(text, len);
	if (!reserve(accounts.names, sizeof h + len + 1))
		return false;
	char *p = accounts.names.items + accounts.names.count;
	memcpy(p, &h, sizeof h);
	memcpy(p + sizeof h, text, len);
	p[sizeof h + len] = '\0';
	at = static_cast<uint32_t>(accounts.names.count + sizeof h);
	accounts.names.count += sizeof h + len + 1;
	return true;
}

bool add_name(const char *text, uint32_t &at)
{
	return add_name(text, strlen(text), at);
}

template <typename T>
int32_t find_name(const name_table &t, const pile<T> &recs, const char *name)
{
	if (t.slots == nullptr)
		return NONE;
	uint32_t h = hash_of(name, strlen(name));
	for (size_t at = h & t.mask;; at = (at + 1) & t.mask) {
		int32_t i = t.slots[at] - 1;
		if (i == NONE || (hash_at(recs.items[i].name) == h &&
				  strcmp(name_at(recs.items[i].name), name) == 0))
			return i;
	}
}

template <typename T>
bool index_by_name(name_table &t, pile<T> &recs)
{
	size_t size = 16;
	while (size < 2 * recs.count)
		size *= 2;
	t.slots = static_cast<int32_t *>(calloc(size, sizeof *t.slots));
	if (t.slots == nullptr) {
		errno = ENOMEM;
		return false;
	}
	t.mask = size - 1;
	for (size_t i = 0; i < recs.count; i++) {
		uint32_t name = recs.items[i].name;
		uint32_t h = hash_at(name);
		size_t at = h & t.mask;
		for (; t.slots[at] != 0; at = (at + 1) & t.mask) {
			uint32_t other = recs.items[t.slots[at] - 1].name;
			if (hash_at(other) == h && strcmp(name_at(other), name_at(name)) == 0)
				break;
		}
		recs.items[i].next_of_name = t.slots[at] - 1;
		t.slots[at] = static_cast<int32_t>(i + 1);
	}
	return true;
}

void release_table(name_table &t)
{
	free(t.slots);
	t = {};
}

// Whether newgrp lets anyone who knows this password join: any text but
// none, a locked one, or the mark that it is kept in gshadow.
bool lets_anyone_in(const char *password)
{
	return password != nullptr && password[0] != '\0' && password[0] != '!' &&
	       password[0] != '*' && strcmp(password, "x") != 0;
}

// Where a listing stopped: false when for want of resources (errno set);
// at any other error it could not tell, and nothing is known.
bool listing_ended(bool added)
{
	int error = errno;
	if (!added || is_resource_error(error))
		return false;
	if (error != 0 && error != ENOENT)
		accounts.complete = false;
	return true;
}

// What ends a listing of gshadow other than its end says nothing: only
// root may read it.
bool shadow_listing_ended(bool added)
{
	return added && !is_resource_error(errno);
}

// Hands each record that next gives to add, to the end of the listing,
// and closes it with end.  Returns what ended says of how it stopped,
// with errno as the listing left it.
template <typename Next, typename Add, typename End>
bool read_listing(Next next, Add add, bool (*ended)(bool added), End end)
{
	bool added = true;
	for (;;) {
		errno = 0;
		const auto *record = next();
		if (record == nullptr || !(added = add(*record)))
			break;
	}
	int error = errno;
	bool stopped_well = ended(added);
	end();
	errno = error;
	return stopped_well;
}

bool add_user(const struct passwd &pw)
{
	uint32_t name;
	return add_name(pw.pw_name, name) &&
	       push(accounts.users, {name, pw.pw_uid, pw.pw_gid, NONE});
}

bool read_users()
{
	setpwent();
	return read_listing(getpwent, add_user, listing_ended, endpwent);
}

bool add_listed(gid_t gid, const char *member)
{
	uint32_t name;
	return add_name(member, name) && push(accounts.listed, {gid, name});
}

bool add_entry(const struct group &gr)
{
	uint32_t name;
	if (!add_name(gr.gr_name, name) ||
	    !push(accounts.entries, {name, gr.gr_gid, lets_anyone_in(gr.gr_passwd), NONE}))
		return false;
	for (char *const *m = gr.gr_mem; m != nullptr && *m != nullptr; m++)
		if (!add_listed(gr.gr_gid, *m))
			return false;
	return true;
}

bool read_groups()
{
	setgrent();
	return read_listing(getgrent, add_entry, listing_ended, endgrent);
}

bool add_shadow_names(char *const *names)
{
	for (; names != nullptr && *names != nullptr; names++) {
		uint32_t name;
		if (!add_name(*names, name) || !push(accounts.shadow_members, name))
			return false;
	}
	return true;
}

bool add_shadow(const struct sgrp &sg)
{
	shadow_rec rec = {0, lets_anyone_in(sg.sg_passwd),
			  static_cast<uint32_t>(accounts.shadow_members.count), 0};
	if (!add_name(sg.sg_namp, rec.name) || !add_shadow_names(sg.sg_mem) ||
	    !add_shadow_names(sg.sg_adm))
		return false;
	rec.members_end = static_cast<uint32_t>(accounts.shadow_members.count);
	return push(accounts.shadows, rec);
}

bool read_shadow_service()
{
	setsgent();
	return read_listing(getsgent, add_shadow, shadow_listing_ended, endsgent);
}

// The whole of a file, and a NUL after it.
bool read_whole(int fd, pile<char> &text)
{
	for (;;) {
		if (!reserve(text, 65536))
			return false;
		ssize_t n = read(fd, text.items + text.count, text.room - text.count - 1);
		if (n == 0) {
			text.items[text.count] = '\0';
			return true;
		}
		if (n > 0)
			text.count += static_cast<size_t>(n);
		else if (errno != EINTR)
			return false;
	}
}

// The file at path whole, with a NUL after it; false, with errno set,
// where it cannot be opened or read.
bool read_file(const char *path, pile<char> &text)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd == -1)
		return false;
	bool whole = read_whole(fd, text);
	int error = errno;
	(void)close(fd);
	errno = error;
	return whole;
}

const char *find_byte(const char *p, const char *end, char c)
{
	return static_cast<const char *>(memchr(p, c, static_cast<size_t>(end - p)));
}

// Where the line that starts at line ends: at its newline, or the text's end.
const char *line_end(const char *line, const char *end_of_text)
{
	const char *end = find_byte(line, end_of_text, '\n');
	return end != nullptr ? end : end_of_text;
}

// The names of a comma-separated list, [p, end), to the shadow members.
bool add_shadow_list(const char *p, const char *end)
{
	while (p < end) {
		const auto *comma =
			static_cast<const char *>(memchr(p, ',', static_cast<size_t>(end - p)));
		const char *stop = comma != nullptr ? comma : end;
		uint32_t name;
		if (stop > p && (!add_name(p, static_cast<size_t>(stop - p), name) ||
				 !push(accounts.shadow_members, name)))
			return false;
		p = stop + 1;
	}
	return true;
}

// Whether newgrp reads the line [line, end) on with the next: its reader
// takes a line that holds a NUL on from where the NUL stood, and one that
// ends in a backslash on after it.
bool newgrp_joins(const char *line, const char *end)
{
	return find_byte(line, end, '\0') != nullptr || (end > line && end[-1] == '\\');
}

// Whether newgrp reads the line [line, end) as the index does, alone: it
// stops at the first line that is not four fields, a comment or an empty
// line among them.
bool newgrp_reads_alone(const char *line, const char *end)
{
	if (newgrp_joins(line, end))
		return false;
	int colons = 0;
	for (const char *c = line; (c = find_byte(c, end, ':')) != nullptr; c++)
		colons++;
	return colons == 3;
}

// Whether the password field [p, end) lets anyone in, as lets_anyone_in
// judges such a text.
bool password_lets_anyone_in(const char *p, const char *end)
{
	if (p == end || *p == '!' || *p == '*')
		return false;
	return end - p != 1 || *p != 'x';
}

// A line of gshadow that newgrp reads as the index does,
// name:password:administrators:members.
bool add_shadow_line(const char *line, const char *end)
{
	const char *colon[3];
	const char *p = line;
	for (auto &c : colon) {
		c = find_byte(p, end, ':');
		p = c + 1;
	}
	shadow_rec rec = {0, password_lets_anyone_in(colon[0] + 1, colon[1]),
			  static_cast<uint32_t>(accounts.shadow_members.count), 0};
	if (!add_name(line, static_cast<size_t>(colon[0] - line), rec.name) ||
	    !add_shadow_list(colon[1] + 1, colon[2]) || !add_shadow_list(colon[2] + 1, end))
		return false;
	rec.members_end = static_cast<uint32_t>(accounts.shadow_members.count);
	return push(accounts.shadows, rec);
}

// A line that newgrp may read otherwise, or not at all: its group, named
// up to its first colon, is unknown, as if anyone might join it.
bool add_unread_shadow_line(const char *line, const char *end)
{
	const char *colon = find_byte(line, end, ':');
	const char *name_end = colon != nullptr ? colon : end;
	const char *nul = find_byte(line, name_end, '\0');
	if (nul != nullptr)
		name_end = nul;
	shadow_rec rec = {0, true, static_cast<uint32_t>(accounts.shadow_members.count),
			  static_cast<uint32_t>(accounts.shadow_members.count)};
	return name_end == line ||
	       (add_name(line, static_cast<size_t>(name_end - line), rec.name) &&
		push(accounts.shadows, rec));
}

// The file as newgrp reads it, whatever nsswitch.conf says, read here
// whole: the C library's reader asks for the file's position twice a line.
// From the first line that newgrp may read otherwise than the index on,
// every group that a line names is unknown, and where it joins two lines,
// every group.
bool read_shadow_file()
{
	pile<char> text = {};
	bool whole = read_file("/etc/gshadow", text);
	int error = errno;
	bool resources = !whole && is_resource_error(error);
	bool added = true;
	bool alike = true;
	const char *end_of_text = text.items + text.count;
	for (const char *line = text.items; whole && added && line < end_of_text;) {
		const char *end = line_end(line, end_of_text);
		alike = alike && newgrp_reads_alone(line, end);
		// The lines it joins may name a group that no line names alone.
		if (newgrp_joins(line, end))
			accounts.complete = false;
		added = alike ? add_shadow_line(line, end) : add_unread_shadow_line(line, end);
		line = end + 1;
	}
	release(text);
	if (resources)
		errno = error;
	return !resources && added;
}

// nsswitch.conf as the C library reads it: on each line, after any
// white space, a database's name up to white space or a colon, then any
// white space and colons, then its sources, each a service's name up to
// white space or a '[', optionally followed by actions in brackets,
// [STATUS=ACTION ...], a status perhaps negated with '!'.  Nothing marks a
// comment: a line that starts with '#' names no database, and a '#' later
// on is read as a service's name.  A database without a line, or a missing
// file, is served by files alone.

bool is_space(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

const char *skip_spaces(const char *p, const char *end)
{
	while (p < end && is_space(*p))
		p++;
	return p;
}

const char *word_end(const char *p, const char *end)
{
	while (p < end && !is_space(*p) && *p != '[' && *p != ']' && *p != '=')
		p++;
	return p;
}

// Keywords of actions are read whatever their case; services' names and
// databases' are not.
bool keyword_is(const char *p, const char *end, const char *word)
{
	size_t len = strlen(word);
	return static_cast<size_t>(end - p) == len && strncasecmp(p, word, len) == 0;
}

bool name_is(const char *p, const char *end, const char *word)
{
	size_t len = strlen(word);
	return static_cast<size_t>(end - p) == len && memcmp(p, word, len) == 0;
}

// The actions in brackets from p, just past the '['; where they end, past
// the ']', or null where they cannot be read.  early is set where one of
// them ends a listing before a source has listed all: a return on any
// status but success.
const char *read_actions(const char *p, const char *end, bool &early)
{
	for (;;) {
		p = skip_spaces(p, end);
		if (p < end && *p == ']')
			return p + 1;
		bool negated = p < end && *p == '!';
		const char *status = negated ? p + 1 : p;
		const char *status_end = word_end(status, end);
		p = skip_spaces(status_end, end);
		if (status == status_end || p == end || *p != '=')
			return nullptr;
		const char *action = skip_spaces(p + 1, end);
		const char *action_end = word_end(action, end);
		if (action == action_end)
			return nullptr;
		if (keyword_is(action, action_end, "return") &&
		    (negated || !keyword_is(status, status_end, "success")))
			early = true;
		p = action_end;
	}
}

// Whether the sources [p, end) of a line list all that they serve; a
// source of systemd is noted.
bool sources_list_all(const char *p, const char *end, bool &systemd)
{
	bool early = false;
	while ((p = skip_spaces(p, end)) < end) {
		if (*p == '[') {
			p = read_actions(p + 1, end, early);
			if (p == nullptr)
				return false;
			continue;
		}
		const char *name_end = word_end(p, end);
		bool is_systemd = name_is(p, name_end, "systemd");
		if (name_end == p || early || !(name_is(p, name_end, "files") || is_systemd))
			return false;
		systemd = systemd || is_systemd;
		p = name_end;
	}
	return true;
}

// Whether the line [line, end) is one of the databases that say who is in
// a group, and its sources list all they serve.  Databases' names are
// matched whatever their case, to be safe.
bool line_lists_all(const char *line, const char *end, bool &systemd)
{
	const char *name = skip_spaces(line, end);
	const char *name_end = name;
	while (name_end < end && !is_space(*name_end) && *name_end != ':')
		name_end++;
	if (name_end == name || name_end == end)
		return true;
	if (!keyword_is(name, name_end, "passwd") && !keyword_is(name, name_end, "group") &&
	    !keyword_is(name, name_end, "initgroups"))
		return true;
	const char *p = name_end;
	while (p < end && (is_space(*p) || *p == ':'))
		p++;
	return sources_list_all(p, end, systemd);
}

// systemd's user database gives the memberships of its drop-in records at
// login, and lists them only where it also lists the group: where there
// are any, its listing is no proof.
bool userdb_has_memberships()
{
	static const char *const dirs[] = {"/etc/userdb", "/run/userdb", "/run/host/userdb",
					   "/usr/local/lib/userdb", "/usr/lib/userdb"};
	for (const char *dir : dirs) {
		DIR *d = opendir(dir);
		if (d == nullptr)
			continue;
		bool found = false;
		const char suffix[] = ".membership";
		while (const struct dirent *e = readdir(d)) {
			size_t len = strlen(e->d_name);
			if (len > sizeof suffix - 1 &&
			    strcmp(e->d_name + len - (sizeof suffix - 1), suffix) == 0) {
				found = true;
				break;
			}
		}
		(void)closedir(d);
		if (found)
			return true;
	}
	return false;
}

// Whether nsswitch.conf lets the listings be the truth; false, with errno
// set, for want of resources.
bool read_switch(bool &lists_all)
{
	pile<char> text = {};
	bool whole = read_file("/etc/nsswitch.conf", text);
	int error = errno;
	lists_all = whole || error == ENOENT;
	bool systemd = false;
	const char *end_of_text = text.items + text.count;
	for (const char *line = text.items; whole && line < end_of_text;) {
		const char *end = line_end(line, end_of_text);
		lists_all = lists_all && line_lists_all(line, end, systemd);
		line = end + 1;
	}
	release(text);
	if (!whole && is_resource_error(error)) {
		errno = error;
		return false;
	}
	if (lists_all && systemd && userdb_has_memberships())
		lists_all = false;
	return true;
}

// Every entry that gshadow has a line for takes its members and password.
bool apply_shadows()
{
	for (size_t s = 0; s < accounts.shadows.count; s++) {
		const shadow_rec &sh = accounts.shadows.items[s];
		int32_t e = find_name(accounts.entries_by_name, accounts.entries, name_at(sh.name));
		for (; e != NONE; e = accounts.entries.items[e].next_of_name) {
			gid_t gid = accounts.entries.items[e].gid;
			if (sh.lets_anyone_in && !push(accounts.unknown_gids, gid))
				return false;
			for (uint32_t m = sh.members_start; m < sh.members_end; m++)
				if (!push(accounts.listed, {gid, accounts.shadow_members.items[m]}))
					return false;
		}
	}
	return true;
}

// Each listed name becomes every listed user who bears it.
bool match_listed_names()
{
	for (size_t i = 0; i < accounts.listed.count; i++) {
		const listed_name &l = accounts.listed.items[i];
		int32_t u = find_name(accounts.users_by_name, accounts.users, name_at(l.name));
		if (u == NONE && !push(accounts.unknown_gids, l.gid))
			return false;
		for (; u != NONE; u = accounts.users.items[u].next_of_name)
			if (!push(accounts.members, {l.gid, accounts.users.items[u].uid}))
				return false;
	}
	for (size_t i = 0; i < accounts.users.count; i++)
		if (!push(accounts.members,
			  {accounts.users.items[i].gid, accounts.users.items[i].uid}))
			return false;
	return true;
}

int compare_members(const void *a, const void *b)
{
	const auto *x = static_cast<const member *>(a);
	const auto *y = static_cast<const member *>(b);
	if (x->gid != y->gid)
		return x->gid < y->gid ? -1 : 1;
	if (x->uid != y->uid)
		return x->uid < y->uid ? -1 : 1;
	return 0;
}

int compare_gids(const void *a, const void *b)
{
	gid_t x = *static_cast<const gid_t *>(a);
	gid_t y = *static_cast<const gid_t *>(b);
	return x < y ? -1 : x > y ? 1 : 0;
}

// qsort, which may not be given the null items of an empty pile.
template <typename T>
void sort_pile(pile<T> &p, int (*compare)(const void *, const void *))
{
	if (p.count > 0)
		qsort(p.items, p.count, sizeof *p.items, compare);
}

// Sorts keys a byte a pass: tens of thousands of them, where qsort's
// calls would weigh.  spare has room for as many.
void radix_sort(uint64_t *keys, uint64_t *spare, size_t n)
{
	uint64_t *from = keys;
	uint64_t *to = spare;
	for (int shift = 0; shift < 64; shift += 8) {
		size_t counts[257] = {};
		for (size_t i = 0; i < n; i++)
			counts[((from[i] >> shift) & 0xff) + 1]++;
		for (size_t d = 1; d < 257; d++)
			counts[d] += counts[d - 1];
		for (size_t i = 0; i < n; i++)
			to[counts[(from[i] >> shift) & 0xff]++] = from[i];
		uint64_t *swap = from;
		from = to;
		to = swap;
	}
}

// Pairs of 32 bits, sorted by the first and then the second.
bool sort_pairs(uint64_t *keys, size_t n)
{
	auto *spare = static_cast<uint64_t *>(malloc((n + 1) * sizeof(uint64_t)));
	if (spare == nullptr) {
		errno = ENOMEM;
		return false;
	}
	radix_sort(keys, spare, n);
	free(spare);
	return true;
}

uint64_t pair_of(uint32_t high, uint32_t low)
{
	return (static_cast<uint64_t>(high) << 32) | low;
}

bool radix_sort_members()
{
	pile<member> &m = accounts.members;
	auto *keys = static_cast<uint64_t *>(malloc((m.count + 1) * sizeof(uint64_t)));
	if (keys == nullptr) {
		errno = ENOMEM;
		return false;
	}
	for (size_t i = 0; i < m.count; i++)
		keys[i] = pair_of(m.items[i].gid, m.items[i].uid);
	bool sorted = sort_pairs(keys, m.count);
	for (size_t i = 0; sorted && i < m.count; i++)
		m.items[i] = {static_cast<gid_t>(keys[i] >> 32), static_cast<uid_t>(keys[i])};
	free(keys);
	return sorted;
}

bool sort_members()
{
	pile<member> &m = accounts.members;
	if (m.count > 0 && !radix_sort_members())
		return false;
	size_t kept = 0;
	for (size_t i = 0; i < m.count; i++)
		if (kept == 0 || compare_members(&m.items[kept - 1], &m.items[i]) != 0)
			m.items[kept++] = m.items[i];
	m.count = kept;
	sort_pile(accounts.unknown_gids, compare_gids);
	return true;
}

// The first member of gid, or where it would be.
size_t members_from(gid_t gid)
{
	size_t lo = 0;
	size_t hi = accounts.members.count;
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		if (accounts.members.items[mid].gid < gid)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

group_members members_of(gid_t gid)
{
	size_t from = members_from(gid);
	size_t to = from;
	while (to < accounts.members.count && accounts.members.items[to].gid == gid)
		to++;
	bool unknown = accounts.unknown_gids.count > 0 &&
		       bsearch(&gid, accounts.unknown_gids.items, accounts.unknown_gids.count,
			       sizeof(gid_t), compare_gids) != nullptr;
	return {accounts.complete && !unknown, gid == 0, accounts.uids + from, to - from};
}

// Named after a user whose primary group it is, as getgrgid names it: by
// its first entry.
bool named_after_its_user(const entry_rec &first)
{
	int32_t u = find_name(accounts.users_by_name, accounts.users, name_at(first.name));
	for (; u != NONE; u = accounts.users.items[u].next_of_name)
		if (accounts.users.items[u].gid == first.gid)
			return true;
	return false;
}

group_rec *find_listed(gid_t gid)
{
	size_t lo = 0;
	size_t hi = accounts.ngroups;
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		if (accounts.groups[mid].gid == gid)
			return &accounts.groups[mid];
		if (accounts.groups[mid].gid < gid)
			lo = mid + 1;
		else
			hi = mid;
	}
	return nullptr;
}

// The entries by gid, each gid's in listing order: where the first of each
// lies in the listing.
bool order_entries(uint64_t *order)
{
	size_t n = accounts.entries.count;
	for (size_t e = 0; e < n; e++)
		order[e] = pair_of(accounts.entries.items[e].gid, static_cast<uint32_t>(e));
	return sort_pairs(order, n);
}

// One record for each gid of the listing, in order, named by its first
// entry; its members and whether it is known are found by walking the
// sorted members and unknown gids beside the entries sorted by gid.
void add_group_records(const uint64_t *order)
{
	const pile<member> &m = accounts.members;
	const pile<gid_t> &unknown = accounts.unknown_gids;
	size_t at_member = 0;
	size_t at_unknown = 0;
	for (size_t i = 0; i < accounts.entries.count; i++) {
		const entry_rec &first = accounts.entries.items[static_cast<uint32_t>(order[i])];
		gid_t gid = first.gid;
		if (accounts.ngroups > 0 && accounts.groups[accounts.ngroups - 1].gid == gid)
			continue;
		while (at_member < m.count && m.items[at_member].gid < gid)
			at_member++;
		size_t from = at_member;
		while (at_member < m.count && m.items[at_member].gid == gid)
			at_member++;
		while (at_unknown < unknown.count && unknown.items[at_unknown] < gid)
			at_unknown++;
		bool known = accounts.complete &&
			     (at_unknown == unknown.count || unknown.items[at_unknown] != gid);
		accounts.groups[accounts.ngroups++] = {gid,
						       {known,
							gid == 0 || named_after_its_user(first),
							accounts.uids + from, at_member - from}};
	}
}

bool make_group_records()
{
	for (size_t e = 0; e < accounts.entries.count; e++) {
		const entry_rec &entry = accounts.entries.items[e];
		if (entry.lets_anyone_in && !push(accounts.unknown_gids, entry.gid))
			return false;
	}
	if (!sort_members())
		return false;
	size_t n = accounts.entries.count;
	const pile<member> &m = accounts.members;
	accounts.ngroups = 0;
	accounts.uids = static_cast<uid_t *>(malloc((m.count + 1) * sizeof(uid_t)));
	accounts.groups = static_cast<group_rec *>(malloc((n + 1) * sizeof(group_rec)));
	auto *order = static_cast<uint64_t *>(malloc((n + 1) * sizeof(uint64_t)));
	bool made = accounts.uids != nullptr && accounts.groups != nullptr && order != nullptr &&
		    order_entries(order);
	if (made) {
		for (size_t i = 0; i < m.count; i++)
			accounts.uids[i] = m.items[i].uid;
		add_group_records(order);
	}
	free(order);
	if (!made)
		errno = ENOMEM;
	return made;
}

bool read_index()
{
	if (!read_switch(accounts.complete))
		return false;
	// Where the listing is no proof, no group is known from it, and it is
	// not worth its cost: a directory service may hold a great many.
	bool listed = !accounts.complete || (read_users() && read_groups() &&
					     read_shadow_service() && read_shadow_file());
	if (!listed || !index_by_name(accounts.users_by_name, accounts.users) ||
	    !index_by_name(accounts.entries_by_name, accounts.entries) || !apply_shadows() ||
	    !match_listed_names() || !make_group_records())
		return false;
	accounts.read = true;
	return true;
}

size_t unlisted_from(gid_t gid)
{
	size_t lo = 0;
	size_t hi = accounts.unlisted.count;
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		if (accounts.unlisted.items[mid].gid < gid)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

// Its record, unknown, with the listed users whose primary group it is,
// kept for the rest of the run: a group that the listing leaves out may
// hold anyone.
group_rec *add_unlisted(gid_t gid)
{
	group_members g = members_of(gid);
	auto *rec = static_cast<group_rec *>(malloc(sizeof(group_rec) + g.count * sizeof(uid_t)));
	if (rec == nullptr) {
		errno = ENOMEM;
		return nullptr;
	}
	auto *uids = reinterpret_cast<uid_t *>(rec + 1);
	if (g.count > 0)
		memcpy(uids, g.uids, g.count * sizeof(uid_t));
	*rec = {gid, {false, gid == 0, uids, g.count}};
	size_t at = unlisted_from(gid);
	if (!push(accounts.unlisted, {gid, rec})) {
		free(rec);
		return nullptr;
	}
	pile<unlisted_group> &u = accounts.unlisted;
	memmove(u.items + at + 1, u.items + at, (u.count - 1 - at) * sizeof *u.items);
	u.items[at] = {gid, rec};
	return rec;
}

} // namespace

const group_members *who_may_be_in(gid_t gid)
{
	if (!accounts.read && !read_index()) {
		forget_groups();
		return nullptr;
	}
	if (group_rec *g = find_listed(gid))
		return &g->members;
	size_t at = unlisted_from(gid);
	if (at < accounts.unlisted.count && accounts.unlisted.items[at].gid == gid)
		return &accounts.unlisted.items[at].rec->members;
	group_rec *rec = add_unlisted(gid);
	return rec != nullptr ? &rec->members : nullptr;
}

membership member_of(const group_members *g, uid_t uid)
{
	if (g == nullptr)
		return membership::maybe;
	size_t lo = 0;
	size_t hi = g->count;
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		if (g->uids[mid] == uid)
			return membership::yes;
		if (g->uids[mid] < uid)
			lo = mid + 1;
		else
			hi = mid;
	}
	return g->known ? membership::no : membership::maybe;
}

void forget_groups()
{
	int error = errno;
	release(accounts.names);
	release(accounts.users);
	release_table(accounts.users_by_name);
	release(accounts.entries);
	release_table(accounts.entries_by_name);
	release(accounts.shadows);
	release(accounts.shadow_members);
	release(accounts.listed);
	release(accounts.unknown_gids);
	release(accounts.members);
	free(accounts.uids);
	free(accounts.groups);
	for (size_t i = 0; i < accounts.unlisted.count; i++)
		free(accounts.unlisted.items[i].rec);
	release(accounts.unlisted);
	accounts = {};
	errno = error;
}
