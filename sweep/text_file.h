// The database files and nsswitch.conf as text: read whole, and taken a
// line at a time.
#ifndef AGESWEEP_TEXT_FILE_H
#define AGESWEEP_TEXT_FILE_H

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "pile.h"

inline const char *find_byte(const char *p, const char *end, char c)
{
	return static_cast<const char *>(memchr(p, c, static_cast<size_t>(end - p)));
}

// Where the line that starts at line ends: at its newline, or the text's end.
inline const char *line_end(const char *line, const char *end_of_text)
{
	const char *end = find_byte(line, end_of_text, '\n');
	return end != nullptr ? end : end_of_text;
}

// The whole of a file, and a NUL after it.
inline bool read_whole(int fd, pile<char> &text)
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
inline bool read_file(const char *path, pile<char> &text)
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

#endif
