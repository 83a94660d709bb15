/* dot_dot_probe CALL DIR PATH...: opens DIR, then each PATH relative to it
 * through the C library's entry point CALL (openat, openat64, __openat_2
 * or __openat64_2) as a walk opens its next step, and writes
 * "PATH -> where it led" for each. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int __openat_2(int fd, const char *path, int flags);
int __openat64_2(int fd, const char *path, int flags);

static int open_through(const char *call, int dir, const char *path)
{
	int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
	if (strcmp(call, "openat") == 0)
		return openat(dir, path, flags);
	if (strcmp(call, "openat64") == 0)
		return openat64(dir, path, flags);
	if (strcmp(call, "__openat_2") == 0)
		return __openat_2(dir, path, flags);
	if (strcmp(call, "__openat64_2") == 0)
		return __openat64_2(dir, path, flags);
	errno = EINVAL;
	return -1;
}

static int show(const char *path, int fd)
{
	char link[64];
	char target[PATH_MAX];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, target, sizeof target);
	if (n < 0 || (size_t)n >= sizeof target) {
		perror("dot_dot_probe: readlink");
		return -1;
	}
	printf("%s -> %.*s\n", path, (int)n, target);
	return 0;
}

int main(int argc, char **argv)
{
	if (argc < 3) {
		fprintf(stderr, "usage: dot_dot_probe CALL DIR PATH...\n");
		return 2;
	}
	int dir = open(argv[2], O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (dir == -1) {
		perror("dot_dot_probe: open");
		return 1;
	}
	for (int i = 3; i < argc; i++) {
		int fd = open_through(argv[1], dir, argv[i]);
		if (fd == -1) {
			perror("dot_dot_probe: open");
			return 1;
		}
		if (show(argv[i], fd) == -1)
			return 1;
		close(fd);
	}
	return fflush(stdout) == 0 ? 0 : 1;
}
