// Fixture trees: their entries as a test lists them, built below a
// directory with their ages, and read back.
#ifndef AGESWEEP_TESTS_FIXTURE_H
#define AGESWEEP_TESTS_FIXTURE_H

#include <sys/types.h>
#include <time.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

enum class entry_type { file, dir, link, hard_link };

// One entry of a fixture tree.  Ages are in seconds before the fixture's
// instant; for a link they set the link's own time, which stat does not see.
struct entry {
	std::string path;
	entry_type type;
	time_t age;
	std::string target = {}; // of a link; of a hard link, relative to the root
	int mode = -1;           // -1: the default for the type
	int owner = -1;          // user, and group unless set; -1: whoever builds the fixture
	std::optional<time_t> access_age = std::nullopt; // none: the age
	int group = -1;                                  // -1: as the owner
};

constexpr time_t days(time_t n)
{
	return n * 86400;
}

// Creates the entries below root, then sets their times against now, the
// last-listed first so that a directory's own time is set after its
// contents are made.  Returns what went wrong, or an empty string.
std::string build_fixture(const std::string &root, const std::vector<entry> &entries, time_t now);

// Whether the fixture sets owners, which only root may do.
bool sets_owners(const std::vector<entry> &entries);

// A fixture's entry owned by owner, and in group.
entry as(uid_t owner, entry e);
entry in_group(gid_t group, entry e);

// Every entry below root, relative, sorted; directories end in a slash.
// Permissions below root are opened up first.
std::vector<std::string> list_tree(const std::string &root);

// One entry below root as a snapshot records it.
struct tree_entry {
	std::string path; // as list_tree gives it
	unsigned mode;
	long long size;
	unsigned owner;
	long long mtime_ns;
	bool operator==(const tree_entry &) const = default;
};

void PrintTo(const tree_entry &e, std::ostream *os);

// Every entry below root with its type, mode, size, owner and
// modification time, in list_tree's order.
std::vector<tree_entry> snapshot_tree(const std::string &root);

// Writes text, every byte of it, to the file path.
bool write_text(const std::string &path, const std::string &text);

#endif
