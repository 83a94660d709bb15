/*
 * Builds a tree of files, directories and links below a root directory, and reads such a tree back
 * as a sorted list. Building takes two passes over the entries: a forward one creates them, so a
 * parent must be listed before what it holds, and a backward one sets owners, times and modes. The
 * first failure ends the build and comes back as text. Reading goes through one nftw walk, whose
 * callback collects into variables shared by the whole file, so two walks must not overlap.
 */
#include "fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "texts.h"

namespace {

std::string make_entry(const std::string &root, const entry &e)
{
	std::string path = root + "/" + e.path;
	switch (e.type) {
	case entry_type::file: {
		// O_EXCL makes a path that is listed twice an error, where it would otherwise pass
		// unnoticed.
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
		if (fd == -1)
			return errno_text("create " + e.path);
		close(fd);
		break;
	}
	case entry_type::dir:
		if (mkdir(path.c_str(), 0755) == -1)
			return errno_text("mkdir " + e.path);
		break;
	case entry_type::link:
		if (symlink(e.target.c_str(), path.c_str()) == -1)
			return errno_text("symlink " + e.path);
		break;
	case entry_type::hard_link:
		// Both names are joined to root here, while a symbolic link's target above is stored
		// exactly as given.
		if (link((root + "/" + e.target).c_str(), path.c_str()) == -1)
			return errno_text("link " + e.path);
		break;
	}
	return {};
}

std::string set_age(const std::string &root, const entry &e, time_t now)
{
	std::string path = root + "/" + e.path;
	struct timespec times[2] = {{now - e.access_age.value_or(e.age), 0}, {now - e.age, 0}};
	// An ID left at -1 tells lchown to keep the present one, so an entry with only a group set
	// keeps its owner.
	int group = e.group != -1 ? e.group : e.owner;
	if ((e.owner != -1 || group != -1) &&
	    lchown(path.c_str(), static_cast<uid_t>(e.owner), static_cast<gid_t>(group)) == -1)
		return errno_text("chown " + e.path);
	if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == -1)
		return errno_text("set time of " + e.path);
	// The mode comes last, so that a directory closed to everyone has had
	// its contents made and its time set.
	if (e.mode != -1 && chmod(path.c_str(), static_cast<mode_t>(e.mode)) == -1)
		return errno_text("chmod " + e.path);
	return {};
}

// Gives the owner back read, write and search permission on every
// directory below path, before reading it, so that a fixture closed to its
// own user can be listed and removed.
void open_up(const std::string &path)
{
	struct stat st;
	// lstat keeps the descent inside the tree: a link to a directory is not followed, nor is its
	// target's mode changed.
	if (lstat(path.c_str(), &st) == -1 || !S_ISDIR(st.st_mode))
		return;
	(void)chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
	DIR *dir = opendir(path.c_str());
	if (dir == nullptr)
		return;
	while (const struct dirent *d = readdir(dir))
		if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
			open_up(path + "/" + d->d_name);
	closedir(dir);
}

std::vector<tree_entry> walked;
std::string walk_root;

int note_entry(const char *path, const struct stat *st, int type, struct FTW *)
{
	// With root /tmp/x, the path /tmp/x/a/b leaves /a/b here and a/b once the slash is erased;
	// root itself leaves nothing and is skipped.
	std::string rel = path + walk_root.size();
	if (rel.empty())
		return 0;
	rel.erase(0, 1);
	if (type == FTW_D || type == FTW_DNR)
		rel += "/";
	walked.push_back({rel, st->st_mode, st->st_size, st->st_uid,
			  st->st_mtim.tv_sec * 1000000000LL + st->st_mtim.tv_nsec});
	return 0;
}

std::vector<tree_entry> walk(const std::string &root)
{
	walked.clear();
	walk_root = root;
	(void)nftw(root.c_str(), note_entry, 16, FTW_PHYS);
	std::sort(walked.begin(), walked.end(),
		  [](const tree_entry &a, const tree_entry &b) { return a.path < b.path; });
	return walked;
}

} // namespace

std::string build_fixture(const std::string &root, const std::vector<entry> &entries, time_t now)
{
	for (const entry &e : entries)
		if (std::string err = make_entry(root, e); !err.empty())
			return err;
	// Going backward also means that a directory loses its permissions only after the entries
	// below it have been reached by path.
	for (auto e = entries.rbegin(); e != entries.rend(); ++e)
		if (std::string err = set_age(root, *e, now); !err.empty())
			return err;
	return {};
}

bool sets_owners(const std::vector<entry> &entries)
{
	return std::any_of(entries.begin(), entries.end(),
			   [](const entry &e) { return e.owner != -1 || e.group != -1; });
}

entry as(uid_t owner, entry e)
{
	e.owner = static_cast<int>(owner);
	return e;
}

entry in_group(gid_t group, entry e)
{
	e.group = static_cast<int>(group);
	return e;
}

std::vector<std::string> list_tree(const std::string &root)
{
	open_up(root);
	std::vector<std::string> names;
	for (const tree_entry &e : walk(root))
		names.push_back(e.path);
	return names;
}

void PrintTo(const tree_entry &e, std::ostream *os)
{
	*os << e.path << " mode " << std::oct << e.mode << std::dec << " size " << e.size
	    << " owner " << e.owner << " mtime " << e.mtime_ns;
}

std::vector<tree_entry> snapshot_tree(const std::string &root)
{
	// Unlike list_tree, this opens nothing up, so the modes are recorded as they stand.
	return walk(root);
}

bool write_text(const std::string &path, const std::string &text)
{
	FILE *f = fopen(path.c_str(), "w");
	bool ok = f != nullptr && fwrite(text.data(), 1, text.size(), f) == text.size();
	// Buffered text may fail to reach the file until fclose, so its result counts too; it comes
	// first in the expression so that the file is closed even after a short write.
	if (f != nullptr)
		ok = fclose(f) == 0 && ok;
	return ok;
}
