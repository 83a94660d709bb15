/* A library for LD_PRELOAD that counts the descriptors that a program has
 * open: when it starts, after each openat and at each fstatat (a tool's
 * walk opens its way with the one and judges with the other), and when it
 * exits.  It writes the counts to the file that DESCRIPTOR_REPORT names,
 * opened when the program starts and so counted from the start, as three
 * lines: "start N", "most N" and "end N".
 *
 * Where the limit on open files leaves no descriptor to read /proc/self/fd
 * through, every one below the limit is open: the limit is the count. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

typedef int stat_call(int, const char *, struct stat *, int);
typedef int open_call(int, const char *, int, ...);
typedef int fortified_open_call(int, const char *, int);

/* The fortified entry points that glibc's headers call when the flags are
 * not known at compile time; not declared without _FORTIFY_SOURCE. */
int __openat_2(int fd, const char *path, int flags);
int __openat64_2(int fd, const char *path, int flags);

static int report_fd = -1;
static long at_start = -1;
static long most;

static long open_limit(void)
{
	struct rlimit limit;
	return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? (long)limit.rlim_cur : -1;
}

/* Raw calls, so that nothing of the program's is counted twice or
 * called again from here. */
static long count_open(void)
{
	int saved = errno;
	long dir =
		syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir == -1) {
		long count = errno == EMFILE ? open_limit() : -1;
		errno = saved;
		return count;
	}
	long count = -1; /* the directory's own descriptor */
	char buf[4096];
	for (long n; (n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0;)
		for (long at = 0; at < n;) {
			struct dirent64 *d = (struct dirent64 *)(buf + at);
			if (d->d_name[0] != '.')
				count++;
			at += d->d_reclen;
		}
	(void)syscall(SYS_close, dir);
	errno = saved;
	return count;
}

static void note(void)
{
	long count = count_open();
	if (count > most)
		most = count;
}

__attribute__((constructor)) static void count_at_start(void)
{
	const char *report = getenv("DESCRIPTOR_REPORT");
	if (report != NULL)
		report_fd = (int)syscall(SYS_openat, AT_FDCWD, report,
					 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	at_start = count_open();
	most = at_start;
}

__attribute__((destructor)) static void count_at_end(void)
{
	long at_end = count_open();
	char text[128];
	int n = snprintf(text, sizeof text, "start %ld\nmost %ld\nend %ld\n", at_start, most,
			 at_end);
	if (report_fd != -1 && n > 0)
		(void)write(report_fd, text, (size_t)n);
}

/* The definition that this library hides: the C library's, or a
 * sanitizer's in front of it. */
static void *find_next(const char *name)
{
	void *call = dlsym(RTLD_NEXT, name);
	if (call == NULL) {
		static const char text[] = "shim: a call has no next definition\n";
		(void)write(STDERR_FILENO, text, sizeof text - 1);
		abort();
	}
	return call;
}

static stat_call *next_stat(const char *name)
{
	void *found = find_next(name);
	stat_call *call;
	memcpy(&call, &found, sizeof call);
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

static int noted(int fd)
{
	note();
	return fd;
}

int openat(int fd, const char *path, int flags, ...)
{
	va_list args;
	va_start(args, flags);
	mode_t mode = mode_argument(flags, args);
	va_end(args);
	return noted(next_open("openat")(fd, path, flags, mode));
}

int openat64(int fd, const char *path, int flags, ...)
{
	va_list args;
	va_start(args, flags);
	mode_t mode = mode_argument(flags, args);
	va_end(args);
	return noted(next_open("openat64")(fd, path, flags, mode));
}

int __openat_2(int fd, const char *path, int flags)
{
	return noted(next_fortified_open("__openat_2")(fd, path, flags));
}

int __openat64_2(int fd, const char *path, int flags)
{
	return noted(next_fortified_open("__openat64_2")(fd, path, flags));
}

int fstatat(int fd, const char *path, struct stat *st, int flags)
{
	note();
	return next_stat("fstatat")(fd, path, st, flags);
}

int fstatat64(int fd, const char *path, struct stat64 *st, int flags)
{
	note();
	return next_stat("fstatat64")(fd, path, (struct stat *)st, flags);
}
