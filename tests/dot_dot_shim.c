/* A library for LD_PRELOAD that moves a directory at a chosen moment: on the
 * process's first opening of a path that is exactly "..", and before that
 * opening, it renames SHIM_MOVE_FROM to SHIM_MOVE_TO (both relative to the
 * current directory), once.  A program that walks down to a directory and
 * then opens its ".." finds it moved in between, as another user who owns
 * the directory could have moved it.  Where SHIM_OPENED is set, it moves
 * the directory instead just after the first successful opening of a path
 * that is exactly SHIM_OPENED: a program that has just opened a directory
 * finds it moved before its next call.
 *
 * It writes nothing unless the rename fails; then one line, "shim: ...", on
 * standard error. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "open_interposer.h"

static int moved;

static void complain(const char *from, const char *to)
{
	char line[8192];
	int n;
	if (from == NULL || to == NULL)
		n = snprintf(line, sizeof line,
			     "shim: SHIM_MOVE_FROM and SHIM_MOVE_TO must be set\n");
	else
		n = snprintf(line, sizeof line, "shim: cannot rename '%s' to '%s': %s\n", from, to,
			     strerror(errno));
	if (n > 0)
		(void)write(STDERR_FILENO, line, (size_t)n < sizeof line ? (size_t)n : sizeof line);
}

static void move(void)
{
	int saved = errno;
	const char *from = getenv("SHIM_MOVE_FROM");
	const char *to = getenv("SHIM_MOVE_TO");
	if (from == NULL || to == NULL || rename(from, to) == -1)
		complain(from, to);
	errno = saved;
}

void shim_before_open(const char *path)
{
	if (getenv("SHIM_OPENED") == NULL && strcmp(path, "..") == 0 &&
	    !__atomic_exchange_n(&moved, 1, __ATOMIC_SEQ_CST))
		move();
}

int shim_after_open(const char *path, int fd)
{
	const char *opened = getenv("SHIM_OPENED");
	if (fd != -1 && opened != NULL && strcmp(path, opened) == 0 &&
	    !__atomic_exchange_n(&moved, 1, __ATOMIC_SEQ_CST))
		move();
	return fd;
}
