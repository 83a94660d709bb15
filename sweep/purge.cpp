// The purge: its sweep, which judges each entry in the directory that the
// walk led to, and the removal there.
#include "purge.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "output.h"
#include "sweep.h"
#include "tally.h"
#include "walk.h"

namespace {

// The status of what path names, read in the directory that its way led
// to, and the way's trust.  A failure of the walk's own making is
// diagnosed; any other is stat's, and passed over in silence.
bool judge(ways &w, const char *path, const char *next, judged_entry &entry, int &status)
{
	if (judge_entry(w, path, next, entry))
		return true;
	if (is_resource_error(errno)) {
		diagnose_path("cannot examine", path, strerror(errno));
		status = EXIT_FAILURE;
	}
	return false;
}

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

// "user NAME" or "group NAME", by the number where the databases have no
// name for it, at the end of the note being written.
void add_writer_name(char *note, size_t room, const named_writer &n)
{
	size_t used = strlen(note);
	const char *name = nullptr;
	if (n.group) {
		const struct group *gr = getgrgid(n.id);
		name = gr != nullptr ? gr->gr_name : nullptr;
	} else {
		const struct passwd *pw = getpwuid(n.id);
		name = pw != nullptr ? pw->pw_name : nullptr;
	}
	const char *kind = n.group ? "group" : "user";
	if (name != nullptr)
		(void)snprintf(note + used, room - used, "%s %s", kind, name);
	else
		(void)snprintf(note + used, room - used, "%s %u", kind, n.id);
}

// Who could have put the way's first untrusted step there, as the
// refusal's note says it; false where nobody can be named.
bool describe_writers(const step_writers &by, char *note, size_t room)
{
	note[0] = '\0';
	if (by.anyone) {
		(void)snprintf(note, room, "that anyone could have put there");
		return true;
	}
	if (by.count == 0)
		return false;
	(void)snprintf(note, room, "that ");
	for (int i = 0; i < by.count; i++) {
		if (i > 0)
			(void)strncat(note, " or ", room - strlen(note) - 1);
		add_writer_name(note, room, by.named[i]);
	}
	(void)strncat(note, " could have put there", room - strlen(note) - 1);
	return true;
}

void refuse(const swept_entry &entry, const char *reason)
{
	if (entry.way == way_trust::trusted) {
		diagnose_path("cannot remove", entry.path, reason);
		return;
	}
	char note[NAMED_WRITERS_MAX * 300 + 64];
	bool named = describe_writers(entry.step_by, note, sizeof note);
	diagnose_step("cannot remove", entry.path, reason, entry.step_len, named ? note : nullptr);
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

int purge_paths_at(int argc, const char *const argv[], const sweep_profile &profile,
		   time_t start_time)
{
	time_t cutoff = inactive_before(start_time, profile.age_limit);
	int status = EXIT_SUCCESS;
	int inactive_count = 0;
	judged_entry judged;
	start_output();
	ways *w = start_ways();
	if (w == nullptr) {
		diagnose_path("cannot examine", nullptr, strerror(errno));
		return finish_sweep(inactive_count, EXIT_FAILURE);
	}
	for (int i = 1; i < argc; i++) {
		const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
		if (!judge(*w, argv[i], next, judged, status) || judged.st.st_mtime >= cutoff)
			continue;
		output_name(argv[i]);
		// No entry is acted on before its name line is with the
		// system; only a reader that has gone away stops the run,
		// since a purge must go on through a full disk.
		if (!deliver_output()) {
			status = EXIT_FAILURE;
			break;
		}
		swept_entry entry = {argv[i],
				     judged.dir_fd,
				     judged.name,
				     judged.way,
				     judged.step_len,
				     judged.step_by,
				     receives_run_output(judged.st)};
		if (!profile.inactive_action(entry))
			status = EXIT_FAILURE;
		forget_ways_through(*w, judged);
		inactive_count++;
	}
	end_ways(w);
	return finish_sweep(inactive_count, status);
}

bool purge_entry(const swept_entry &entry)
{
	if (const char *reason = refusal(entry)) {
		refuse(entry, reason);
		return false;
	}
	// An entry that someone else removed after its status was read is
	// gone all the same: that is the outcome the caller asked for.
	if (remove_at(entry.dir_fd, entry.name) == 0 || errno == ENOENT)
		return true;
	diagnose_path("cannot remove", entry.path, strerror(errno));
	return false;
}
