/* lying_fs OUT_TARGET MOUNTPOINT: a read-only FUSE file system, served in
 * the foreground until it is unmounted or killed, that says root owns
 * everything in it, as whoever serves a FUSE mount may say.  It holds:
 *
 *   /        directory, 0755
 *   /d       directory, 0755
 *   /out     symbolic link to OUT_TARGET (absolute, anywhere)
 *   /d/up    symbolic link to ../.., which leads out of the mount
 *   /empty   symbolic link with an empty target, which no other file
 *            system can hold
 *   /nnn...  directory whose name is 300 bytes long, more than NAME_MAX,
 *            holding a directory d
 *   /broken  symbolic link whose target cannot be read, for want of
 *            memory (ENOMEM)
 *
 * every one with user and group 0, and modified 400 days before the
 * server started. */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#define TEN_N "nnnnnnnnnn"
#define LONG_NAME                                                                                  \
	TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N  \
		TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N TEN_N      \
			TEN_N TEN_N

struct lie {
	const char *path;
	const char *parent; /* NULL for the root */
	const char *name;
	mode_t mode;
	nlink_t links;
	const char *target; /* of a link; NULL for out, whose target is given */
	int readlink_error;
};

static const struct lie lies[] = {
	{"/", NULL, NULL, S_IFDIR | 0755, 3, NULL, 0},
	{"/d", "/", "d", S_IFDIR | 0755, 2, NULL, 0},
	{"/out", "/", "out", S_IFLNK | 0777, 1, NULL, 0},
	{"/d/up", "/d", "up", S_IFLNK | 0777, 1, "../..", 0},
	{"/empty", "/", "empty", S_IFLNK | 0777, 1, "", 0},
	{"/broken", "/", "broken", S_IFLNK | 0777, 1, "unreadable", ENOMEM},
	{"/" LONG_NAME, "/", LONG_NAME, S_IFDIR | 0755, 3, NULL, 0},
	{"/" LONG_NAME "/d", "/" LONG_NAME, "d", S_IFDIR | 0755, 2, NULL, 0},
};

static const char *out_target;
static time_t started;

static const struct lie *find(const char *path)
{
	for (size_t i = 0; i < sizeof lies / sizeof lies[0]; i++)
		if (strcmp(lies[i].path, path) == 0)
			return &lies[i];
	return NULL;
}

static const char *target_of(const struct lie *l)
{
	return l->target != NULL ? l->target : out_target;
}

static int lie_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
	(void)fi;
	const struct lie *l = find(path);
	if (l == NULL)
		return -ENOENT;
	memset(st, 0, sizeof *st);
	st->st_mode = l->mode;
	st->st_nlink = l->links;
	st->st_uid = 0;
	st->st_gid = 0;
	if (S_ISLNK(l->mode))
		st->st_size = (off_t)strlen(target_of(l));
	st->st_atime = st->st_mtime = st->st_ctime = started - 400 * 86400;
	return 0;
}

/* Truncated to fit, as the kernel wants it, with the terminating null. */
static int lie_readlink(const char *path, char *buf, size_t size)
{
	const struct lie *l = find(path);
	if (l == NULL)
		return -ENOENT;
	if (!S_ISLNK(l->mode))
		return -EINVAL;
	if (l->readlink_error != 0)
		return -l->readlink_error;
	if (size == 0)
		return -EINVAL;
	(void)snprintf(buf, size, "%s", target_of(l));
	return 0;
}

static int lie_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t offset,
		       struct fuse_file_info *fi, enum fuse_readdir_flags flags)
{
	(void)offset;
	(void)fi;
	(void)flags;
	const struct lie *dir = find(path);
	if (dir == NULL)
		return -ENOENT;
	if (!S_ISDIR(dir->mode))
		return -ENOTDIR;
	fill(buf, ".", NULL, 0, 0);
	fill(buf, "..", NULL, 0, 0);
	for (size_t i = 0; i < sizeof lies / sizeof lies[0]; i++)
		if (lies[i].parent != NULL && strcmp(lies[i].parent, path) == 0)
			fill(buf, lies[i].name, NULL, 0, 0);
	return 0;
}

static const struct fuse_operations operations = {
	.getattr = lie_getattr,
	.readlink = lie_readlink,
	.readdir = lie_readdir,
};

int main(int argc, char **argv)
{
	if (argc != 3 || argv[1][0] != '/') {
		fprintf(stderr, "usage: lying_fs /OUT_TARGET MOUNTPOINT\n");
		return 2;
	}
	out_target = argv[1];
	started = time(NULL);
	/* In the foreground, one thread, read-only. */
	char *args[] = {argv[0], "-f", "-s", "-o", "ro,fsname=lying_fs", argv[2], NULL};
	return fuse_main(6, args, &operations, NULL);
}
