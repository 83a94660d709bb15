// Who may be in each group, from the user and group databases.  A group's
// users are those whose primary group it is, and those whom any entry of its
// id names as a member, in the group database or in gshadow (members and
// administrators), each name matched to every listed user who bears it.
// gshadow is read through the name service and as a file, the way newgrp
// reads it; where it cannot be read (it is root's alone) it tells nothing.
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
//
// The listing is the name service's, source by source in the order of the
// database's line, the last of its name as for the C library, but read at
// a cost that hardly grows with the databases.  The source files is the C
// library's own reading of /etc/passwd, /etc/group and /etc/gshadow, the
// parser that fgetpwent_r, fgetgrent_r and fgetsgent_r share with it, run
// on the text in memory and only on the lines that can matter: each file
// is read whole once, the first time the rule asks, and its lines indexed
// by the id or the name that the text shows beyond doubt, fields split at
// colons and an id in canonical decimal.  A line that the parser may read
// otherwise (white space or a sign in front, a NUL, any other id) goes to
// the parser whatever is asked.  A group is worked out the first time it is
// asked for, and kept for the run.  What the source systemd serves (dynamic
// users, userdb records) is listed once a run through the name service's
// module for it, as the name service lists it; gshadow's sources, where
// they are others than files and systemd, are listed whole.
#include "groups.h"

#include <ctype.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gshadow.h>
#include <nss.h>
#include <pwd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "failure.h"
#include "name_hash.h"
#include "name_switch.h"
#include "pile.h"
#include "text_file.h"

namespace {

constexpr uint32_t NONE = UINT32_MAX;

// Where key belongs among the count items, ascending by key_of.
template <typename T, typename Key, typename KeyOf>
size_t first_not_below(const T *items, size_t count, Key key, KeyOf key_of)
{
	size_t lo = 0;
	size_t hi = count;
	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		if (key_of(items[mid]) < key)
			lo = mid + 1;
		else
			hi = mid;
	}
	return lo;
}

uint32_t hash_of(const char *s, size_t len)
{
	return hash_bytes(NAME_HASH_START, s, len);
}

// Whether newgrp lets anyone who knows the password of len bytes at p join:
// any text but none, a locked one, or the mark that it is kept in gshadow.
bool lets_anyone_in(const char *p, size_t len)
{
	return len > 0 && p[0] != '!' && p[0] != '*' && (len != 1 || p[0] != 'x');
}

size_t length_of(const char *s)
{
	return s != nullptr ? strlen(s) : 0;
}

// Memory for a database file's text and the lines indexed in it: one
// mapping, handed out in order, given back whole at the end of the run.
// Where it comes to a megabyte or more it is asked for in huge pages: a
// page fault for each 4 KiB of it costs more than reading the text, tens
// of microseconds each on some virtual machines.
struct arena {
	void *map;
	size_t map_size;
	char *base;
	size_t size;
	size_t used;
};

constexpr size_t HUGE_PAGE = size_t{2} << 20;
constexpr size_t ALIGN = 16;

size_t aligned(size_t n)
{
	return (n + ALIGN - 1) & ~(ALIGN - 1);
}

bool open_arena(arena &a, size_t size, bool huge)
{
	size_t map_size = size + (huge ? HUGE_PAGE : 0);
	void *map = mmap(nullptr, map_size, PROT_READ | PROT_WRITE,
			 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (map == MAP_FAILED)
		return fail_with(ENOMEM);
	char *base = static_cast<char *>(map);
	if (huge) {
		base += (HUGE_PAGE - reinterpret_cast<uintptr_t>(base) % HUGE_PAGE) % HUGE_PAGE;
		// A hint: without huge pages the memory is only slower to touch.
		(void)madvise(base, map_size - static_cast<size_t>(base - static_cast<char *>(map)),
			      MADV_HUGEPAGE);
	}
	a = {map, map_size, base, size, 0};
	return true;
}

// n bytes of the arena; null where it has no more.
void *take(arena &a, size_t n)
{
	if (aligned(n) > a.size - a.used)
		return nullptr;
	void *p = a.base + a.used;
	a.used += aligned(n);
	return p;
}

// Keeps only the first n bytes of p, the arena's last piece.
void keep_only(arena &a, const void *p, size_t n)
{
	a.used = static_cast<size_t>(static_cast<const char *>(p) - a.base) + aligned(n);
}

void close_arena(arena &a)
{
	if (a.map != nullptr)
		(void)munmap(a.map, a.map_size);
	a = {};
}

// A line of a database file that may give an entry: where it starts, how
// it is read (the flags below), and its key (an id, or a name's hash) with
// the next line of the same key's chain.
struct line_rec {
	uint32_t start;
	uint32_t flags;
	uint32_t key;
	uint32_t next;
};

// Flags of a line.  The parser reads its fields otherwise than they stand
// in the text: the line starts with white space, which it takes off, or a
// sign, or a NUL cuts it short; or the id field is no canonical decimal.
constexpr uint32_t ODD_START = 1;
constexpr uint32_t ODD_ID = 2;
// gshadow's lines: newgrp reads the line alone, as the index reads it, or
// otherwise, or not at all, and then its group is unknown; the parser
// reads the line's name, up to its first colon, as the text has it.
constexpr uint32_t NEWGRP_ALIKE = 4;
constexpr uint32_t NEWGRP_UNREAD = 8;
constexpr uint32_t PARSER_PLAIN = 16;

// Lines by key: the first line of each chain in a table of mask + 1 slots,
// each chain in the file's order; and the lines whose key the text leaves
// in doubt, in order, handed over whatever the key.
struct line_index {
	uint32_t *heads;
	uint32_t mask;
	pile<uint32_t> odd;
};

uint32_t slot_of(uint32_t key, uint32_t mask)
{
	uint32_t h = key * 2654435761U;
	return (h ^ (h >> 16)) & mask;
}

struct db_file {
	arena memory;
	char *text; // whole, with a NUL after it
	uint32_t size;
	line_rec *lines;
	uint32_t nlines;
	line_index by_key; // passwd's and group's by gid, gshadow's by name
	// passwd's by name: made the first time a name is looked up.
	uint32_t *name_keys;
	uint32_t *name_next;
	line_index by_name;
	bool names_indexed;
	// The text as a stream for the parser, and where it stands (-1 where
	// that is not known).
	FILE *stream;
	off_t at;
};

// The most lines that may give an entry in size bytes: every line but the
// last ends in a newline, and an empty one is passed over.
size_t most_lines(size_t size)
{
	return size / 2 + 1;
}

// The chains' heads for n lines: a slot or two for each.
uint32_t heads_for(uint32_t n)
{
	uint32_t slots = 16;
	while (slots < n)
		slots *= 2;
	return slots;
}

// Chains the lines of f for which in_chain holds by key_of, and lists those
// for which is_odd holds.
template <typename InChain, typename KeyOf, typename SetNext, typename IsOdd>
bool make_index(arena &a, const db_file &f, line_index &x, InChain in_chain, KeyOf key_of,
		SetNext set_next, IsOdd is_odd)
{
	uint32_t slots = heads_for(f.nlines);
	x.heads = static_cast<uint32_t *>(take(a, size_t{slots} * sizeof(uint32_t)));
	if (x.heads == nullptr)
		return fail_with(ENOMEM);
	x.mask = slots - 1;
	memset(x.heads, 0xff, size_t{slots} * sizeof(uint32_t));
	for (uint32_t i = f.nlines; i-- > 0;)
		if (in_chain(i)) {
			uint32_t &head = x.heads[slot_of(key_of(i), x.mask)];
			set_next(i, head);
			head = i;
		}
	for (uint32_t i = 0; i < f.nlines; i++)
		if (is_odd(i) && !push(x.odd, i))
			return false;
	return true;
}

// Hands each line of x that may bear key to visit, in the file's order:
// those of its chain that bear it, with odd false, and those in doubt,
// with odd true.  Stops where visit returns false.
template <typename KeyOf, typename NextOf, typename Visit>
bool each_line_of(const line_index &x, uint32_t key, KeyOf key_of, NextOf next_of, Visit visit)
{
	uint32_t c = x.heads != nullptr ? x.heads[slot_of(key, x.mask)] : NONE;
	size_t at_odd = 0;
	for (;;) {
		while (c != NONE && key_of(c) != key)
			c = next_of(c);
		uint32_t odd = at_odd < x.odd.count ? x.odd.items[at_odd] : NONE;
		if (c == NONE && odd == NONE)
			return true;
		bool is_odd = odd < c;
		uint32_t line = is_odd ? odd : c;
		if (is_odd)
			at_odd++;
		else
			c = next_of(c);
		if (!visit(line, is_odd))
			return false;
	}
}

// How the C library's parser takes a line of a database file: it passes
// over an empty line and a comment (PASSED_OVER); where white space or a
// sign leads, or a NUL cuts the line, its fields are not the text's
// (ODD_START).
constexpr uint32_t PASSED_OVER = UINT32_MAX;

uint32_t start_flags(const char *line, const char *end, bool has_nul)
{
	if (line == end || *line == '#')
		return PASSED_OVER;
	auto c = static_cast<unsigned char>(*line);
	if (isspace(c) != 0 || c == '+' || c == '-' ||
	    (has_nul && find_byte(line, end, '\0') != nullptr))
		return ODD_START;
	return 0;
}

// The id of the field after colons colons of [line, end), where it is
// canonical decimal (digits, no leading zero, no more than 32 bits), which
// strtoul reads back exactly.
bool canonical_id(const char *line, const char *end, int colons, uint32_t &id)
{
	const char *p = line;
	for (int seen = 0; seen < colons; p++) {
		if (p == end)
			return false;
		if (*p == ':')
			seen++;
	}
	const char *digits = p;
	uint64_t value = 0;
	for (; p < end && *p != ':'; p++) {
		if (*p < '0' || *p > '9' || p - digits == 10)
			return false;
		value = value * 10 + static_cast<uint64_t>(*p - '0');
	}
	if (p == digits || (*digits == '0' && p - digits > 1) || value > UINT32_MAX)
		return false;
	id = static_cast<uint32_t>(value);
	return true;
}

uint32_t offset_in(const db_file &f, const char *p)
{
	return static_cast<uint32_t>(p - f.text);
}

// The lines of f that may give an entry, each with its flags and, where
// flags_of can tell, its key; flags_of returns a line's further flags.
template <typename FlagsOf>
bool list_lines(arena &a, db_file &f, FlagsOf flags_of)
{
	const char *end_of_text = f.text + f.size;
	bool has_nul = find_byte(f.text, end_of_text, '\0') != nullptr;
	f.lines = static_cast<line_rec *>(take(a, most_lines(f.size) * sizeof(line_rec)));
	if (f.lines == nullptr)
		return fail_with(ENOMEM);
	uint32_t n = 0;
	for (const char *line = f.text; line < end_of_text;) {
		const char *end = line_end(line, end_of_text);
		uint32_t flags = start_flags(line, end, has_nul);
		if (flags != PASSED_OVER) {
			line_rec &rec = f.lines[n++];
			rec = {offset_in(f, line), flags, 0, NONE};
			rec.flags |= flags_of(line, end, rec);
		}
		line = end + 1;
	}
	f.nlines = n;
	keep_only(a, f.lines, n * sizeof(line_rec));
	return true;
}

// passwd's and group's lines by the gid in the field after colons colons.
bool index_by_gid(arena &a, db_file &f, int colons)
{
	auto id_flags = [colons](const char *line, const char *end, line_rec &rec) {
		return (rec.flags & ODD_START) == 0 && !canonical_id(line, end, colons, rec.key)
			       ? ODD_ID
			       : 0;
	};
	auto plain = [&f](uint32_t i) { return (f.lines[i].flags & (ODD_START | ODD_ID)) == 0; };
	return list_lines(a, f, id_flags) &&
	       make_index(
		       a, f, f.by_key, plain, [&f](uint32_t i) { return f.lines[i].key; },
		       [&f](uint32_t i, uint32_t next) { f.lines[i].next = next; },
		       [&plain](uint32_t i) { return !plain(i); });
}

// The name of a line of gshadow as newgrp reads it, and as the parser does
// where the line is plain: up to its first colon or NUL.
const char *name_end_of(const char *line, const char *end)
{
	const char *colon = find_byte(line, end, ':');
	const char *name_end = colon != nullptr ? colon : end;
	const char *nul = find_byte(line, name_end, '\0');
	return nul != nullptr ? nul : name_end;
}

// How many colons the line [line, end) holds, and where the first is, or
// its end.
int colons_in(const char *line, const char *end, const char *&first)
{
	int colons = 0;
	first = end;
	for (const char *c = line; c < end; c++)
		if (*c == ':' && colons++ == 0)
			first = c;
	return colons;
}

// gshadow's lines by name, for newgrp's reading, whatever nsswitch.conf
// says, and for the parser's.  From the first line that newgrp may read
// otherwise than the index on, every group that a line names is unknown,
// and where it joins two lines, every group: complete is cleared.
bool index_shadow_file(arena &a, db_file &f, bool &complete)
{
	const char *end_of_text = f.text + f.size;
	bool has_nul = find_byte(f.text, end_of_text, '\0') != nullptr;
	f.lines = static_cast<line_rec *>(take(a, most_lines(f.size) * sizeof(line_rec)));
	if (f.lines == nullptr)
		return fail_with(ENOMEM);
	bool alike = true;
	uint32_t n = 0;
	for (const char *line = f.text; line < end_of_text;) {
		const char *end = line_end(line, end_of_text);
		bool nul = has_nul && find_byte(line, end, '\0') != nullptr;
		const char *first_colon;
		int colons = colons_in(line, end, first_colon);
		// newgrp's reader takes a line that holds a NUL on from where the
		// NUL stood, and one that ends in a backslash on after it: the
		// lines it joins may name a group that no line names alone.  It
		// stops at the first line that is not four fields, a comment or an
		// empty line among them.
		bool joins = nul || (end > line && end[-1] == '\\');
		if (joins)
			complete = false;
		alike = alike && !joins && colons == 3;
		const char *name_end = nul ? name_end_of(line, end) : first_colon;
		uint32_t flags = alike ? NEWGRP_ALIKE : name_end > line ? NEWGRP_UNREAD : 0;
		uint32_t start = start_flags(line, end, has_nul);
		if (start == 0)
			flags |= PARSER_PLAIN;
		else if (start == ODD_START)
			flags |= ODD_START;
		if (flags != 0)
			f.lines[n++] = {offset_in(f, line), flags,
					hash_of(line, static_cast<size_t>(name_end - line)), NONE};
		line = end + 1;
	}
	f.nlines = n;
	keep_only(a, f.lines, n * sizeof(line_rec));
	return make_index(
		a, f, f.by_key,
		[&f](uint32_t i) {
			return (f.lines[i].flags & (NEWGRP_ALIKE | NEWGRP_UNREAD | PARSER_PLAIN)) !=
			       0;
		},
		[&f](uint32_t i) { return f.lines[i].key; },
		[&f](uint32_t i, uint32_t next) { f.lines[i].next = next; },
		[&f](uint32_t i) { return (f.lines[i].flags & ODD_START) != 0; });
}

// The first field of the line at start, up to its first colon.
uint32_t name_key_at(const db_file &f, uint32_t start)
{
	const char *line = f.text + start;
	const char *end = line_end(line, f.text + f.size);
	const char *colon = find_byte(line, end, ':');
	return hash_of(line, static_cast<size_t>((colon != nullptr ? colon : end) - line));
}

// passwd's lines by name, the first time one is looked up.
bool index_by_name(arena &a, db_file &f)
{
	if (f.names_indexed)
		return true;
	f.name_keys = static_cast<uint32_t *>(take(a, size_t{f.nlines} * sizeof(uint32_t)));
	f.name_next = static_cast<uint32_t *>(take(a, size_t{f.nlines} * sizeof(uint32_t)));
	if (f.name_keys == nullptr || f.name_next == nullptr)
		return fail_with(ENOMEM);
	for (uint32_t i = 0; i < f.nlines; i++)
		f.name_keys[i] =
			(f.lines[i].flags & ODD_START) == 0 ? name_key_at(f, f.lines[i].start) : 0;
	auto plain = [&f](uint32_t i) { return (f.lines[i].flags & ODD_START) == 0; };
	f.names_indexed = make_index(
		a, f, f.by_name, plain, [&f](uint32_t i) { return f.name_keys[i]; },
		[&f](uint32_t i, uint32_t next) { f.name_next[i] = next; },
		[&plain](uint32_t i) { return !plain(i); });
	return f.names_indexed;
}

// What the parser made of a line.
enum class parsed { nothing, entry, doubt };

// The entry that the C library's parser reads from the line i of f, read as
// the name service reads the file: parse is fgetpwent_r, fgetgrent_r or
// fgetsgent_r, and entry's strings stand in buffer until the next line.
// The parser passes over a line that gives no entry and reads on, so the
// entry is the line's only where the stream then stands just past it.
// False, with errno set, for want of resources.
template <typename Entry>
bool parse_line(db_file &f, uint32_t i, int (*parse)(FILE *, Entry *, char *, size_t, Entry **),
		pile<char> &buffer, Entry &entry, parsed &outcome)
{
	outcome = parsed::nothing;
	if (f.stream == nullptr) {
		f.stream = fmemopen(f.text, f.size, "r");
		if (f.stream == nullptr)
			return false;
		f.at = 0;
	}
	const char *line = f.text + f.lines[i].start;
	const char *end = line_end(line, f.text + f.size);
	off_t past = static_cast<off_t>(offset_in(f, end)) + (end < f.text + f.size ? 1 : 0);
	auto start = static_cast<off_t>(f.lines[i].start);
	if (buffer.room == 0 && !reserve(buffer, 1024))
		return false;
	for (;;) {
		if (f.at != start && fseeko(f.stream, start, SEEK_SET) != 0) {
			f.at = -1;
			outcome = parsed::doubt;
			return true;
		}
		Entry *result = nullptr;
		int error = parse(f.stream, &entry, buffer.items, buffer.room, &result);
		f.at = ftello(f.stream);
		if (error == ERANGE) {
			if (!reserve(buffer, buffer.room + 1))
				return false;
			f.at = -1;
			continue;
		}
		if (error == 0 && result != nullptr && f.at == past)
			outcome = parsed::entry;
		else if (is_resource_error(error))
			return fail_with(error);
		else if (error != 0 && error != ENOENT)
			outcome = parsed::doubt;
		return true;
	}
}

// Records that the name service gave: the users and groups that systemd
// serves, and the gshadow entries that a source other than files gives.
// name is an offset into the index's served names.
struct served_user {
	uint32_t name;
	uid_t uid;
	gid_t gid;
};

struct served_group {
	uint32_t name;
	gid_t gid;
	bool lets_anyone_in;
	uint32_t members_start; // in served_members
	uint32_t members_end;
};

struct group_rec {
	gid_t gid;
	group_members members; // its uids just after it
};

// A group asked for, its record staying where it is for the run.
struct kept_group {
	gid_t gid;
	group_rec *rec;
};

// What a group's lookup gathers before it becomes a record: names each
// followed by a NUL.
struct gathering {
	pile<uid_t> uids;
	pile<char> entry_names; // of its entries, each once, the first entry's first
	pile<char> listed;      // names of users who may be in it
	bool listed_group;
	bool unknown;
	bool named;
};

struct account_index {
	bool read;
	// nsswitch.conf names only sources that list all, both listings ended
	// as listings do, and newgrp joins no lines of gshadow.
	bool complete;
	switch_read sw;
	// gshadow's source files is read here, with the parser; else the name
	// service gives all of its listing.
	bool shadow_parsed;
	db_file passwd;
	db_file group;
	db_file gshadow;
	pile<char> buffer; // for the parser
	pile<char> served_names;
	pile<served_user> served_users;
	pile<served_group> served_entries;
	pile<served_group> served_shadows;
	pile<uint32_t> served_members;
	gathering g;
	pile<kept_group> groups; // by ascending gid
};

account_index accounts;

const char *served_name(uint32_t at)
{
	return accounts.served_names.items + at;
}

bool add_name(pile<char> &names, const char *name, size_t len)
{
	if (!reserve(names, len + 1))
		return false;
	memcpy(names.items + names.count, name, len);
	names.items[names.count + len] = '\0';
	names.count += len + 1;
	return true;
}

bool add_served_name(const char *name, uint32_t &at)
{
	at = static_cast<uint32_t>(accounts.served_names.count);
	return add_name(accounts.served_names, name, strlen(name));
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

bool add_served_user(const struct passwd &pw)
{
	served_user u = {0, pw.pw_uid, pw.pw_gid};
	return add_served_name(pw.pw_name, u.name) && push(accounts.served_users, u);
}

bool add_served_members(char *const *names, served_group &rec)
{
	for (; names != nullptr && *names != nullptr; names++) {
		uint32_t name;
		if (!add_served_name(*names, name) || !push(accounts.served_members, name))
			return false;
	}
	rec.members_end = static_cast<uint32_t>(accounts.served_members.count);
	return true;
}

bool add_served_entry(const struct group &gr)
{
	served_group rec = {0, gr.gr_gid, lets_anyone_in(gr.gr_passwd, length_of(gr.gr_passwd)),
			    static_cast<uint32_t>(accounts.served_members.count), 0};
	return add_served_name(gr.gr_name, rec.name) && add_served_members(gr.gr_mem, rec) &&
	       push(accounts.served_entries, rec);
}

bool add_served_shadow(const struct sgrp &sg)
{
	served_group rec = {0, 0, lets_anyone_in(sg.sg_passwd, length_of(sg.sg_passwd)),
			    static_cast<uint32_t>(accounts.served_members.count), 0};
	return add_served_name(sg.sg_namp, rec.name) && add_served_members(sg.sg_mem, rec) &&
	       add_served_members(sg.sg_adm, rec) && push(accounts.served_shadows, rec);
}

// Lists what the source systemd serves of a database, through the
// functions of the name service's module for it, named for the database
// by kind (pwent, grent, sgent), as the name service lists it in its turn:
// a source whose listing cannot start lists nothing, and one that stops
// otherwise than at its end ends the listing with its error, which ended
// judges.  The module is loaded as the C library loads it, and stays, as
// its modules do.
template <typename Entry, typename Add>
bool list_systemd(const char *kind, Add add, bool (*ended)(bool added))
{
	void *module = dlopen("libnss_systemd.so.2", RTLD_LAZY);
	if (module == nullptr)
		return true;
	char name[64];
	(void)snprintf(name, sizeof name, "_nss_systemd_set%s", kind);
	auto *set = reinterpret_cast<enum nss_status (*)(int)>(dlsym(module, name));
	(void)snprintf(name, sizeof name, "_nss_systemd_get%s_r", kind);
	auto *get = reinterpret_cast<enum nss_status (*)(Entry *, char *, size_t, int *)>(
		dlsym(module, name));
	(void)snprintf(name, sizeof name, "_nss_systemd_end%s", kind);
	auto *end = reinterpret_cast<enum nss_status (*)()>(dlsym(module, name));
	if (set == nullptr || get == nullptr || end == nullptr)
		return true;
	pile<char> &buffer = accounts.buffer;
	enum nss_status status = set(0);
	int error = 0;
	bool added = true;
	while (status == NSS_STATUS_SUCCESS) {
		if (!reserve(buffer, buffer.room == 0 ? 1024 : 0)) {
			added = false;
			break;
		}
		Entry entry = {};
		error = 0;
		status = get(&entry, buffer.items, buffer.room, &error);
		if (status == NSS_STATUS_TRYAGAIN && error == ERANGE) {
			added = reserve(buffer, buffer.room + 1);
			status = added ? NSS_STATUS_SUCCESS : NSS_STATUS_UNAVAIL;
		} else if (status == NSS_STATUS_SUCCESS) {
			added = add(entry);
			status = added ? NSS_STATUS_SUCCESS : NSS_STATUS_UNAVAIL;
		} else if (status == NSS_STATUS_NOTFOUND) {
			error = 0;
		}
	}
	int why = errno;
	(void)end();
	if (!added)
		return fail_with(why);
	errno = error;
	return ended(true);
}

bool read_served_shadows()
{
	setsgent();
	return read_listing(getsgent, add_served_shadow, shadow_listing_ended, endsgent);
}

// What the name service serves beside the files that are read here.
bool read_served()
{
	const switch_read &sw = accounts.sw;
	if (lists(sw.passwd, source::systemd) &&
	    !list_systemd<struct passwd>("pwent", add_served_user, listing_ended))
		return false;
	if (lists(sw.group, source::systemd) &&
	    !list_systemd<struct group>("grent", add_served_entry, listing_ended))
		return false;
	if (!accounts.shadow_parsed)
		return read_served_shadows();
	return !lists(sw.gshadow, source::systemd) ||
	       list_systemd<struct sgrp>("sgent", add_served_shadow, shadow_listing_ended);
}

// The arena's room for a file of size bytes and its lines: the text, and
// for each line that it may hold its record, a slot or two of its chains'
// heads and the keys and links of passwd's index by name.
size_t room_for(size_t size)
{
	size_t lines = most_lines(size);
	return aligned(size + 1) + aligned(lines * sizeof(line_rec)) +
	       2 * aligned(size_t{heads_for(static_cast<uint32_t>(lines))} * sizeof(uint32_t)) +
	       2 * aligned(lines * sizeof(uint32_t));
}

// Reads the file at path whole into f, in an arena of its own, in one read:
// of a regular file, a read gives less than was asked only at its end.
// Where it cannot be read, error tells why; false, with errno set, for
// want of resources.
bool read_db(const char *path, db_file &f, int &error)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	struct stat st = {};
	error = fd == -1 || fstat(fd, &st) != 0 ? errno : 0;
	if (error == 0 &&
	    (!S_ISREG(st.st_mode) || st.st_size >= static_cast<off_t>(UINT32_MAX / 2)))
		error = EFBIG;
	auto size = static_cast<size_t>(st.st_size);
	size_t room = error == 0 ? room_for(size) : 0;
	if (error == 0 && !open_arena(f.memory, room, room >= HUGE_PAGE / 2))
		error = errno;
	if (error == 0) {
		f.text = static_cast<char *>(take(f.memory, size + 1));
		ssize_t n;
		do
			n = read(fd, f.text, size + 1);
		while (n == -1 && errno == EINTR);
		// Grown since it was measured, it is being written.
		error = n == -1 ? errno : static_cast<size_t>(n) > size ? EAGAIN : 0;
		f.size = error == 0 ? static_cast<uint32_t>(n) : 0;
		f.text[f.size] = '\0';
	}
	if (fd != -1)
		(void)close(fd);
	if (error != 0)
		f.text = nullptr;
	return !is_resource_error(error) || fail_with(error);
}

// The reading of a files source that failed: a missing file lists nothing;
// what else stops it leaves nothing known.
void listed_nothing(int error)
{
	if (error != 0 && error != ENOENT)
		accounts.complete = false;
}

bool read_files()
{
	const switch_read &sw = accounts.sw;
	db_file &passwd = accounts.passwd;
	db_file &group = accounts.group;
	db_file &gshadow = accounts.gshadow;
	int error = 0;
	if (lists(sw.passwd, source::files)) {
		if (!read_db("/etc/passwd", passwd, error))
			return false;
		listed_nothing(error);
	}
	if (lists(sw.group, source::files)) {
		if (!read_db("/etc/group", group, error))
			return false;
		listed_nothing(error);
	}
	if (!read_db("/etc/gshadow", gshadow, error))
		return false;
	// gshadow unread tells nothing, unless it was being written or is
	// none that can be read here (too large, no regular file).
	if (error == EFBIG || error == EAGAIN)
		accounts.complete = false;
	return (passwd.text == nullptr || index_by_gid(passwd.memory, passwd, 3)) &&
	       (group.text == nullptr || index_by_gid(group.memory, group, 2)) &&
	       (gshadow.text == nullptr ||
		index_shadow_file(gshadow.memory, gshadow, accounts.complete));
}

bool read_index()
{
	if (!read_switch(accounts.sw))
		return false;
	accounts.complete = accounts.sw.lists_all;
	// Where the listing is no proof, no group is known from it, and it is
	// not worth its cost: a directory service may hold a great many.
	if (accounts.complete) {
		const source_list &shadow = accounts.sw.gshadow;
		accounts.shadow_parsed = !shadow.other;
		if (!read_files() || !read_served())
			return false;
	}
	accounts.read = true;
	return true;
}

// Gathering a group.

bool has_name(const pile<char> &names, const char *name, size_t len)
{
	for (size_t at = 0; at < names.count; at += strlen(names.items + at) + 1)
		if (strlen(names.items + at) == len && memcmp(names.items + at, name, len) == 0)
			return true;
	return false;
}

bool add_listed(const char *name, size_t len)
{
	return add_name(accounts.g.listed, name, len);
}

bool add_listed_all(char *const *names)
{
	for (; names != nullptr && *names != nullptr; names++)
		if (!add_listed(*names, strlen(*names)))
			return false;
	return true;
}

bool add_entry(const char *name, bool anyone)
{
	gathering &g = accounts.g;
	g.listed_group = true;
	g.unknown = g.unknown || anyone;
	size_t len = strlen(name);
	return has_name(g.entry_names, name, len) || add_name(g.entry_names, name, len);
}

bool gather_file_entries(gid_t gid)
{
	db_file &f = accounts.group;
	auto visit = [&f, gid](uint32_t i, bool) {
		struct group gr = {};
		parsed outcome;
		if (!parse_line(f, i, fgetgrent_r, accounts.buffer, gr, outcome))
			return false;
		accounts.g.unknown = accounts.g.unknown || outcome == parsed::doubt;
		return outcome != parsed::entry || gr.gr_gid != gid ||
		       (add_entry(gr.gr_name,
				  lets_anyone_in(gr.gr_passwd, length_of(gr.gr_passwd))) &&
			add_listed_all(gr.gr_mem));
	};
	return each_line_of(
		f.by_key, gid, [&f](uint32_t i) { return f.lines[i].key; },
		[&f](uint32_t i) { return f.lines[i].next; }, visit);
}

bool add_served_listed(const served_group &rec)
{
	for (uint32_t m = rec.members_start; m < rec.members_end; m++) {
		const char *name = served_name(accounts.served_members.items[m]);
		if (!add_listed(name, strlen(name)))
			return false;
	}
	return true;
}

bool gather_served_entries(gid_t gid)
{
	for (size_t i = 0; i < accounts.served_entries.count; i++) {
		const served_group &rec = accounts.served_entries.items[i];
		if (rec.gid == gid && !(add_entry(served_name(rec.name), rec.lets_anyone_in) &&
					add_served_listed(rec)))
			return false;
	}
	return true;
}

// The names of a comma-separated list, [p, end), that newgrp reads.
bool add_listed_text(const char *p, const char *end)
{
	while (p < end) {
		const char *comma = find_byte(p, end, ',');
		const char *stop = comma != nullptr ? comma : end;
		if (stop > p && !add_listed(p, static_cast<size_t>(stop - p)))
			return false;
		p = stop + 1;
	}
	return true;
}

// A line of gshadow that newgrp reads as the index does,
// name:password:administrators:members.
bool add_newgrp_line(const char *line, const char *end)
{
	const char *colon[3];
	const char *p = line;
	for (auto &c : colon) {
		c = find_byte(p, end, ':');
		p = c + 1;
	}
	gathering &g = accounts.g;
	g.unknown = g.unknown ||
		    lets_anyone_in(colon[0] + 1, static_cast<size_t>(colon[1] - colon[0] - 1));
	return add_listed_text(colon[1] + 1, colon[2]) && add_listed_text(colon[2] + 1, end);
}

// gshadow's lines for the entry name of len bytes: as newgrp reads them,
// and as the parser does where the source files is read here.
bool gather_shadow_lines(const char *name, size_t len)
{
	db_file &f = accounts.gshadow;
	auto newgrp = [&f, name, len](uint32_t i) {
		const char *line = f.text + f.lines[i].start;
		const char *end = line_end(line, f.text + f.size);
		if (static_cast<size_t>(name_end_of(line, end) - line) != len ||
		    memcmp(line, name, len) != 0)
			return true;
		if ((f.lines[i].flags & NEWGRP_UNREAD) != 0)
			accounts.g.unknown = true;
		return (f.lines[i].flags & NEWGRP_ALIKE) == 0 || add_newgrp_line(line, end);
	};
	auto parser = [&f, name](uint32_t i) {
		struct sgrp sg = {};
		parsed outcome;
		if (!parse_line(f, i, fgetsgent_r, accounts.buffer, sg, outcome))
			return false;
		gathering &g = accounts.g;
		g.unknown = g.unknown || outcome == parsed::doubt;
		if (outcome != parsed::entry || strcmp(sg.sg_namp, name) != 0)
			return true;
		g.unknown = g.unknown || lets_anyone_in(sg.sg_passwd, length_of(sg.sg_passwd));
		return add_listed_all(sg.sg_mem) && add_listed_all(sg.sg_adm);
	};
	auto visit = [&f, &newgrp, &parser](uint32_t i, bool odd) {
		uint32_t flags = f.lines[i].flags;
		bool parsed_here = accounts.shadow_parsed && (odd || (flags & PARSER_PLAIN) != 0);
		return (odd || newgrp(i)) && (!parsed_here || parser(i));
	};
	return each_line_of(
		f.by_key, hash_of(name, len), [&f](uint32_t i) { return f.lines[i].key; },
		[&f](uint32_t i) { return f.lines[i].next; }, visit);
}

// Every entry of the group that gshadow has a line for takes its members
// and password.
bool gather_shadows()
{
	const pile<char> &names = accounts.g.entry_names;
	for (size_t at = 0; at < names.count;) {
		const char *name = names.items + at;
		size_t len = strlen(name);
		if (!gather_shadow_lines(name, len))
			return false;
		for (size_t i = 0; i < accounts.served_shadows.count; i++) {
			const served_group &rec = accounts.served_shadows.items[i];
			if (strcmp(served_name(rec.name), name) != 0)
				continue;
			accounts.g.unknown = accounts.g.unknown || rec.lets_anyone_in;
			if (!add_served_listed(rec))
				return false;
		}
		at += len + 1;
	}
	return true;
}

// A user whose primary group it is; the group is named after her where its
// first entry bears her name.
bool add_primary_user(uid_t uid, const char *name)
{
	gathering &g = accounts.g;
	if (g.listed_group && strcmp(name, g.entry_names.items) == 0)
		g.named = true;
	return push(g.uids, uid);
}

bool gather_primary_users(gid_t gid)
{
	db_file &f = accounts.passwd;
	auto visit = [&f, gid](uint32_t i, bool) {
		struct passwd pw = {};
		parsed outcome;
		if (!parse_line(f, i, fgetpwent_r, accounts.buffer, pw, outcome))
			return false;
		accounts.g.unknown = accounts.g.unknown || outcome == parsed::doubt;
		return outcome != parsed::entry || pw.pw_gid != gid ||
		       add_primary_user(pw.pw_uid, pw.pw_name);
	};
	if (!each_line_of(
		    f.by_key, gid, [&f](uint32_t i) { return f.lines[i].key; },
		    [&f](uint32_t i) { return f.lines[i].next; }, visit))
		return false;
	for (size_t i = 0; i < accounts.served_users.count; i++) {
		const served_user &u = accounts.served_users.items[i];
		if (u.gid == gid && !add_primary_user(u.uid, served_name(u.name)))
			return false;
	}
	return true;
}

// Every listed user who bears the name; none leaves the group unknown.
bool gather_users_named(const char *name)
{
	db_file &f = accounts.passwd;
	bool found = false;
	auto visit = [&f, name, &found](uint32_t i, bool) {
		struct passwd pw = {};
		parsed outcome;
		if (!parse_line(f, i, fgetpwent_r, accounts.buffer, pw, outcome))
			return false;
		accounts.g.unknown = accounts.g.unknown || outcome == parsed::doubt;
		if (outcome != parsed::entry || strcmp(pw.pw_name, name) != 0)
			return true;
		found = true;
		return push(accounts.g.uids, pw.pw_uid);
	};
	if (f.nlines > 0 && !(index_by_name(f.memory, f) &&
			      each_line_of(
				      f.by_name, hash_of(name, strlen(name)),
				      [&f](uint32_t i) { return f.name_keys[i]; },
				      [&f](uint32_t i) { return f.name_next[i]; }, visit)))
		return false;
	for (size_t i = 0; i < accounts.served_users.count; i++) {
		const served_user &u = accounts.served_users.items[i];
		if (strcmp(served_name(u.name), name) != 0)
			continue;
		found = true;
		if (!push(accounts.g.uids, u.uid))
			return false;
	}
	accounts.g.unknown = accounts.g.unknown || !found;
	return true;
}

// Who may be in the group, gathered in accounts.g.
bool gather(gid_t gid)
{
	gathering &g = accounts.g;
	g.uids.count = 0;
	g.entry_names.count = 0;
	g.listed.count = 0;
	g.listed_group = g.unknown = g.named = false;
	const source_list &s = accounts.sw.group;
	for (int i = 0; i < s.count; i++)
		if (!(s.order[i] == source::files ? gather_file_entries(gid)
						  : gather_served_entries(gid)))
			return false;
	if (!gather_shadows() || !gather_primary_users(gid))
		return false;
	for (size_t at = 0; at < g.listed.count; at += strlen(g.listed.items + at) + 1)
		if (!gather_users_named(g.listed.items + at))
			return false;
	return true;
}

int compare_uids(const void *a, const void *b)
{
	uid_t x = *static_cast<const uid_t *>(a);
	uid_t y = *static_cast<const uid_t *>(b);
	return x < y ? -1 : x > y ? 1 : 0;
}

gid_t gid_of(const kept_group &k)
{
	return k.gid;
}

// The group's record, made from what gather found and kept for the run:
// where the listing leaves the group out it may hold anyone.
group_rec *add_group(gid_t gid, size_t at)
{
	gathering &g = accounts.g;
	if (g.uids.count > 0)
		qsort(g.uids.items, g.uids.count, sizeof(uid_t), compare_uids);
	size_t n = 0;
	for (size_t i = 0; i < g.uids.count; i++)
		if (n == 0 || g.uids.items[n - 1] != g.uids.items[i])
			g.uids.items[n++] = g.uids.items[i];
	auto *rec = static_cast<group_rec *>(malloc(sizeof(group_rec) + n * sizeof(uid_t)));
	if (rec == nullptr) {
		errno = ENOMEM;
		return nullptr;
	}
	auto *uids = reinterpret_cast<uid_t *>(rec + 1);
	if (n > 0)
		memcpy(uids, g.uids.items, n * sizeof(uid_t));
	bool known = accounts.complete && g.listed_group && !g.unknown;
	*rec = {gid, {known, gid == 0 || g.named, uids, n}};
	pile<kept_group> &groups = accounts.groups;
	if (!push(groups, {gid, rec})) {
		free(rec);
		return nullptr;
	}
	memmove(groups.items + at + 1, groups.items + at,
		(groups.count - 1 - at) * sizeof *groups.items);
	groups.items[at] = {gid, rec};
	return rec;
}

void close_db(db_file &f)
{
	if (f.stream != nullptr)
		(void)fclose(f.stream);
	release(f.by_key.odd);
	release(f.by_name.odd);
	close_arena(f.memory);
	f = {};
}

} // namespace

const group_members *who_may_be_in(gid_t gid)
{
	if (!accounts.read && !read_index()) {
		forget_groups();
		return nullptr;
	}
	pile<kept_group> &groups = accounts.groups;
	size_t at = first_not_below(groups.items, groups.count, gid, gid_of);
	if (at < groups.count && groups.items[at].gid == gid)
		return &groups.items[at].rec->members;
	group_rec *rec = gather(gid) ? add_group(gid, at) : nullptr;
	return rec != nullptr ? &rec->members : nullptr;
}

membership member_of(const group_members *g, uid_t uid)
{
	if (g == nullptr)
		return membership::maybe;
	size_t at = first_not_below(g->uids, g->count, uid, [](uid_t u) { return u; });
	if (at < g->count && g->uids[at] == uid)
		return membership::yes;
	return g->known ? membership::no : membership::maybe;
}

void forget_groups()
{
	// The failure that made a lookup forget stays in errno.
	int error = errno;
	close_db(accounts.passwd);
	close_db(accounts.group);
	close_db(accounts.gshadow);
	release(accounts.buffer);
	release(accounts.served_names);
	release(accounts.served_users);
	release(accounts.served_entries);
	release(accounts.served_shadows);
	release(accounts.served_members);
	release(accounts.g.uids);
	release(accounts.g.entry_names);
	release(accounts.g.listed);
	for (size_t i = 0; i < accounts.groups.count; i++)
		free(accounts.groups.items[i].rec);
	release(accounts.groups);
	accounts = {};
	errno = error;
}
