/* The opens that a library for LD_PRELOAD stands in front of, each passed
 * on between the library's hooks; see open_interposer.h. */
#define _GNU_SOURCE
#include "open_interposer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The types match the real functions, variadic or not, because a call through an incompatible
   function type is undefined in C. */
typedef int open_call(int, const char *, int, ...);
typedef int fortified_open_call(int, const char *, int);

/* The fortified entry points, not declared without _FORTIFY_SOURCE. */
int __openat_2(int fd, const char *path, int flags);
int __openat64_2(int fd, const char *path, int flags);

void *find_next(const char *name)
{
	/* RTLD_NEXT searches the objects loaded after this one; a plain lookup could find the
	   library's own openat, which would then call itself. */
	void *call = dlsym(RTLD_NEXT, name);
	if (call == NULL) {
		static const char text[] = "shim: a call has no next definition\n";
		(void)write(STDERR_FILENO, text, sizeof text - 1);
		abort();
	}
	return call;
}

static open_call *next_open(const char *name)
{
	void *found = find_next(name);
	open_call *call;
	/* ISO C defines no conversion from an object pointer to a function pointer, so the bytes are
	   copied instead. */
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
	/* O_TMPFILE includes the O_DIRECTORY bit, so all its bits are compared: O_DIRECTORY alone must
	   not lead to reading an argument that was not passed. */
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
	shim_before_open(path);
	/* The next definition runs first, as an argument, and shim_after_open then decides what the
	   caller gets. */
	return shim_after_open(path, next_open("openat")(fd, path, flags, mode));
}

int openat64(int fd, const char *path, int flags, ...)
{
	va_list args;
	va_start(args, flags);
	mode_t mode = mode_argument(flags, args);
	va_end(args);
	shim_before_open(path);
	return shim_after_open(path, next_open("openat64")(fd, path, flags, mode));
}

int __openat_2(int fd, const char *path, int flags)
{
	shim_before_open(path);
	/* No mode is passed on, as this entry point takes none. */
	return shim_after_open(path, next_fortified_open("__openat_2")(fd, path, flags));
}

int __openat64_2(int fd, const char *path, int flags)
{
	shim_before_open(path);
	return shim_after_open(path, next_fortified_open("__openat64_2")(fd, path, flags));
}
