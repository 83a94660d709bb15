// An inactive entry as the sweep hands it to an action, and the trust of
// the way that led to it.
#ifndef AGESWEEP_ENTRY_H
#define AGESWEEP_ENTRY_H

#include <stddef.h>

// Whether the way to an entry's directory can be trusted for a removal:
// nobody but root, the run's user and the owner of where each step led
// could have put each step there, or everyone who could have could have
// removed the entry herself.  Otherwise, the first untrusted step in the
// order that the walk took them.
enum class way_trust {
	trusted,
	untrusted_directory, // a directory that someone else could have moved in
	untrusted_link,      // a symbolic link that someone else could have put there
	untrusted_parent,    // a '..' that someone else could have redirected
};

// Who could have put the first untrusted step of a way there, as a
// refusal names them: anyone, or each user and group by id.
inline constexpr int NAMED_WRITERS_MAX = 8;

struct named_writer {
	bool group;
	unsigned id;
};

struct step_writers {
	bool anyone;
	unsigned char count;
	named_writer named[NAMED_WRITERS_MAX];
};

struct swept_entry {
	const char *path; // exactly as it stood on the command line
	int dir_fd;       // the directory in which it was judged
	// Its name there, trailing slashes kept: its last component, or where
	// the walk did not open its directory, that directory's name and the
	// last component (the directory before vouching for both).
	const char *name;
	way_trust way;
	// Of an untrusted way: its first untrusted step, as the first
	// step_len bytes of path name it, and who could have put it there.
	size_t step_len;
	step_writers step_by;
	bool receives_output; // it is a file that this run writes to
};

#endif
