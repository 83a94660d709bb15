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
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "open_interposer.h"

typedef int stat_call(int, const char *, struct stat *, int);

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

static stat_call *next_stat(const char *name)
{
	void *found = find_next(name);
	stat_call *call;
	memcpy(&call, &found, sizeof call);
	return call;
}

void shim_before_open(const char *path)
{
	(void)path;
}

int shim_after_open(const char *path, int fd)
{
	(void)path;
	note();
	return fd;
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
