#include "name_switch.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <strings.h>

#include "failure.h"
#include "pile.h"
#include "text_file.h"

namespace {

// nsswitch.conf as the C library reads it: on each line, after any
// white space, a database's name up to white space or a colon, then any
// white space and colons, then its sources, each a service's name up to
// white space or a '[', optionally followed by actions in brackets,
// [STATUS=ACTION ...], a status perhaps negated with '!'.  Nothing marks a
// comment: a line that starts with '#' names no database, and a '#' later
// on is read as a service's name.  A database without a line, or a missing
// file, is served by files alone; gshadow without one, as group is.  Of
// two lines of one database, the C library takes the last.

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

void add_source(source_list &s, source which)
{
	if (!lists(s, which))
		s.order[s.count++] = which;
}

// Whether the sources [p, end) of a line list all that they serve; s takes
// them in order, and its other is set where one is neither files nor
// systemd, or the actions cannot be read.
bool sources_list_all(const char *p, const char *end, source_list &s)
{
	bool early = false;
	bool all = true;
	while ((p = skip_spaces(p, end)) < end) {
		if (*p == '[') {
			p = read_actions(p + 1, end, early);
			if (p == nullptr) {
				s.other = true;
				return false;
			}
			continue;
		}
		const char *name_end = word_end(p, end);
		if (name_end == p) {
			s.other = true;
			return false;
		}
		if (name_is(p, name_end, "files"))
			add_source(s, source::files);
		else if (name_is(p, name_end, "systemd"))
			add_source(s, source::systemd);
		else
			s.other = true;
		all = all && !early && !s.other;
		p = name_end;
	}
	return all;
}

// A line's sources, from their start to the line's end.
struct sources_text {
	const char *from;
	const char *to;
};

// The lines that the index reads, as the C library names their databases.
struct switch_lines {
	sources_text passwd;
	sources_text group;
	sources_text gshadow;
};

// Whether the line [line, end) is one of the databases that say who is in
// a group, and its sources list all they serve; a source of systemd is
// noted.  Databases' names are matched whatever their case, to be safe.
// The line of each database that the index reads is noted in seen;
// at_newline tells whether a newline ends it, which ends its name for the
// C library.
bool line_lists_all(const char *line, const char *end, bool at_newline, switch_lines &seen,
		    bool &systemd)
{
	const char *name = skip_spaces(line, end);
	const char *name_end = name;
	while (name_end < end && !is_space(*name_end) && *name_end != ':')
		name_end++;
	if (name_end == name || (name_end == end && !at_newline))
		return true;
	const char *p = name_end;
	while (p < end && (is_space(*p) || *p == ':'))
		p++;
	if (name_is(name, name_end, "passwd"))
		seen.passwd = {p, end};
	else if (name_is(name, name_end, "group"))
		seen.group = {p, end};
	else if (name_is(name, name_end, "gshadow"))
		seen.gshadow = {p, end};
	if (name_end == end ||
	    (!keyword_is(name, name_end, "passwd") && !keyword_is(name, name_end, "group") &&
	     !keyword_is(name, name_end, "initgroups")))
		return true;
	source_list s = {};
	bool all = sources_list_all(p, end, s);
	systemd = systemd || lists(s, source::systemd);
	return all;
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

// The sources of a line, or files where there is none.
source_list sources_of(const sources_text &text)
{
	source_list s = {};
	if (text.from == nullptr)
		add_source(s, source::files);
	else
		(void)sources_list_all(text.from, text.to, s);
	return s;
}

} // namespace

bool lists(const source_list &s, source which)
{
	for (int i = 0; i < s.count; i++)
		if (s.order[i] == which)
			return true;
	return false;
}

// Whether nsswitch.conf lets the listings be the truth, and the sources of
// each listing; false, with errno set, for want of resources.
bool read_switch(switch_read &sw)
{
	pile<char> text = {};
	bool whole = read_file("/etc/nsswitch.conf", text);
	int error = errno;
	sw.lists_all = whole || error == ENOENT;
	switch_lines seen = {};
	bool systemd = false;
	const char *end_of_text = text.items + text.count;
	for (const char *line = text.items; whole && line < end_of_text;) {
		const char *end = line_end(line, end_of_text);
		sw.lists_all =
			line_lists_all(line, end, end < end_of_text, seen, systemd) && sw.lists_all;
		line = end + 1;
	}
	sw.passwd = sources_of(seen.passwd);
	sw.group = sources_of(seen.group);
	sw.gshadow = sources_of(seen.gshadow.from != nullptr ? seen.gshadow : seen.group);
	release(text);
	if (!whole && is_resource_error(error))
		return fail_with(error);
	if (sw.lists_all && systemd && userdb_has_memberships())
		sw.lists_all = false;
	return true;
}
