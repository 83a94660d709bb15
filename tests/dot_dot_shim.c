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
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int open_call(int, const char *, int, ...);
typedef int fortified_open_call(int, const char *, int);

/* The fortified entry points that glibc's headers call when the flags are
 * not known at compile time; not declared without _FORTIFY_SOURCE. */
int __openat_2(int fd, const char *path, int flags);
int __openat64_2(int fd, const char *path, int flags);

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

static void move_before(const char *path)
{
	if (getenv("SHIM_OPENED") == NULL && strcmp(path, "..") == 0 &&
	    !__atomic_exchange_n(&moved, 1, __ATOMIC_SEQ_CST))
		move();
}

static int move_after(const char *path, int fd)
{
	const char *opened = getenv("SHIM_OPENED");
	if (fd != -1 && opened != NULL && strcmp(path, opened) == 0 &&
	    !__atomic_exchange_n(&moved, 1, __ATOMIC_SEQ_CST))
		move();
	return fd;
}

/* The definition that this library hides: the C library's, or a
 * sanitizer's in front of it. */
static void *find_next(const char *name)
{
	void *call = dlsym(RTLD_NEXT, name);
	if (call == NULL) {
		static const char text[] = "shim: no next definition of an open call\n";
		(void)write(STDERR_FILENO, text, sizeof text - 1);
		abort();
	}
	return call;
}

static open_call *next_open(const char *name)
{
	void *found = find_next(name);
	open_call *call;
	memcpy(&call, &found, sizeof call);
	return call;
}

static fortified_open_call *next_fortified_open(const char *name)
{
	void *found = find_next(name);
	fortified_open_call *call;
	memcpy(&call, &found, sizeof call);
	return call;
}

/* The mode argument is there only for flags that create. */
static mode_t mode_argument(int flags, va_list args)
{
	if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE)
		return (mode_t)va_arg(args, int);
	return 0;
}

int openat(int fd, const char *path, int flags, ...)
{
	va_list args;
	va_start(args, flags);
	mode_t mode = mode_argument(flags, args);
	va_end(args);
	move_before(path);
	return move_after(path, next_open("openat")(fd, path, flags, mode));
}

int openat64(int fd, const char *path, int flags, ...)
{
	va_list args;
	va_start(args, flags);
	mode_t mode = mode_argument(flags, args);
	va_end(args);
	move_before(path);
	return move_after(path, next_open("openat64")(fd, path, flags, mode));
}

int __openat_2(int fd, const char *path, int flags)
{
	move_before(path);
	return move_after(path, next_fortified_open("__openat_2")(fd, path, flags));
}

int __openat64_2(int fd, const char *path, int flags)
{
	move_before(path);
	return move_after(path, next_fortified_open("__openat64_2")(fd, path, flags));
}
