/*
 * Makes a directory under TMPDIR, or /tmp when that is unset or empty, and deletes its whole tree
 * when the object is destroyed. The destructor passes an open handle to empty_directory, which
 * recurses depth first and closes the handles it is given, and then removes the emptied directory
 * by path. Program copies share one such directory, kept until the process exits normally.
 */
#include "temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Removes everything in the directory that fd is a handle of, relative to
// handles, so that a tree deeper than a path may name goes too; gives each
// directory below its owner's permissions back first.  Closes fd.
void empty_directory(int fd)
{
	// On success the stream owns fd, which stays usable for the calls below until closedir closes
	// it.
	DIR *dir = fdopendir(fd);
	if (dir == nullptr) {
		close(fd);
		return;
	}
	// Names are gathered before anything is removed, so that deletions cannot disturb readdir's
	// walk.
	std::vector<std::string> names;
	while (const struct dirent *d = readdir(dir))
		if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
			names.emplace_back(d->d_name);
	for (const std::string &name : names) {
		struct stat st;
		if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISDIR(st.st_mode)) {
			(void)fchmodat(fd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
			int sub = openat(fd, name.c_str(),
					 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (sub != -1)
				empty_directory(sub);
			(void)unlinkat(fd, name.c_str(), AT_REMOVEDIR);
		} else {
			(void)unlinkat(fd, name.c_str(), 0);
		}
	}
	closedir(dir);
}

bool copy_file(const std::string &from, const std::string &to)
{
	int in = open(from.c_str(), O_RDONLY);
	int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
	bool ok = in != -1 && out != -1;
	char buf[65536];
	for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;)
		ok = n > 0 && write(out, buf, static_cast<size_t>(n)) == n;
	if (in != -1)
		close(in);
	// A write error may surface only at close, so its result counts too.
	if (out != -1)
		ok = close(out) == 0 && ok;
	return ok;
}

} // namespace

temp_dir::temp_dir()
{
	const char *base = getenv("TMPDIR");
	std::string templ = std::string(base && *base ? base : "/tmp") + "/agesweep-test.XXXXXX";
	if (mkdtemp(templ.data()) == nullptr || chmod(templ.c_str(), 0755) == -1) {
		perror("harness: temporary directory");
		abort();
	}
	path = templ;
}

temp_dir::~temp_dir()
{
	(void)chmod(path.c_str(), 0700);
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd != -1)
		empty_directory(fd);
	(void)rmdir(path.c_str());
}

std::string runnable_by_anyone(const std::string &path)
{
	static temp_dir copies;
	std::string copy = copies.path + "/" + path.substr(path.rfind('/') + 1);
	// An executable copy under the same last path component is reused as it is.
	if (access(copy.c_str(), X_OK) != 0 && !copy_file(path, copy))
		perror(("harness: copy " + path).c_str());
	return copy;
}
