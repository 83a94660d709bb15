#include "purge.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "output.h"

namespace {

const char *refusal(const swept_entry &entry)
{
	switch (entry.way) {
	case way_trust::trusted:
		break;
	case way_trust::untrusted_directory:
		return "untrusted directory on the way";
	case way_trust::untrusted_link:
		return "untrusted symbolic link on the way";
	case way_trust::untrusted_parent:
		return "untrusted '..' on the way";
	}
	if (entry.receives_output)
		return "it receives this run's output";
	return nullptr;
}

// What remove(3) does, relative to the entry's own directory.
int remove_at(int dir_fd, const char *name)
{
	if (unlinkat(dir_fd, name, 0) == 0)
		return 0;
	if (errno != EISDIR)
		return -1;
	return unlinkat(dir_fd, name, AT_REMOVEDIR);
}

} // namespace

bool purge_entry(const swept_entry &entry)
{
	if (const char *reason = refusal(entry)) {
		report_path("cannot remove", entry.path, reason);
		return false;
	}
	// An entry that someone else removed after its status was read is
	// gone all the same: that is the outcome the caller asked for.
	if (remove_at(entry.dir_fd, entry.name) == 0 || errno == ENOENT)
		return true;
	report_path("cannot remove", entry.path, strerror(errno));
	return false;
}
