// Paths as text: where a path's directory part ends, and its components.
#ifndef AGESWEEP_PATH_TEXT_H
#define AGESWEEP_PATH_TEXT_H

#include <stddef.h>

// Where the directory part of a path of len bytes ends: before its last
// component, whose trailing slashes belong to the name.  A path of slashes
// alone, or of one component, has none.
inline size_t directory_part_length(const char *path, size_t len)
{
	while (len > 0 && path[len - 1] == '/')
		len--;
	if (len == 0)
		return 0;
	while (len > 0 && path[len - 1] != '/')
		len--;
	return len;
}

struct component {
	const char *text;
	size_t len;
};

// Takes the next component of [*p, end) that changes where a lookup is:
// empty components (doubled slashes) and '.' are skipped.  Returns false
// at the end.
inline bool next_component(const char **p, const char *end, component *c)
{
	for (;;) {
		while (*p < end && **p == '/')
			++*p;
		if (*p == end)
			return false;
		const char *start = *p;
		while (*p < end && **p != '/')
			++*p;
		*c = {start, static_cast<size_t>(*p - start)};
		if (c->len != 1 || c->text[0] != '.')
			return true;
	}
}

inline bool is_dot_dot(const component &c)
{
	return c.len == 2 && c.text[0] == '.' && c.text[1] == '.';
}

inline bool same_component(const component &a, const component &b)
{
	if (a.len != b.len)
		return false;
	for (size_t i = 0; i < a.len; i++)
		if (a.text[i] != b.text[i])
			return false;
	return true;
}

// Where the directory part of path, dir_len bytes, goes on after the
// components of prefix, prefix_len bytes; null when it does not begin
// with them.
inline const char *after_components(const char *prefix, size_t prefix_len, const char *path,
				    size_t dir_len)
{
	if ((prefix[0] == '/') != (path[0] == '/'))
		return nullptr;
	const char *p = prefix;
	const char *q = path;
	component a;
	component b;
	while (next_component(&p, prefix + prefix_len, &a))
		if (!next_component(&q, path + dir_len, &b) || !same_component(a, b))
			return nullptr;
	return q;
}

#endif
