// An inactive entry as the sweep hands it to an action, and the trust of
// the way that led to it.
#ifndef AGESWEEP_ENTRY_H
#define AGESWEEP_ENTRY_H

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

struct swept_entry {
	const char *path; // exactly as it stood on the command line
	int dir_fd;       // the directory in which it was judged
	// Its name there, trailing slashes kept: its last component, or where
	// the walk did not open its directory, that directory's name and the
	// last component (the directory before vouching for both).
	const char *name;
	way_trust way;
	bool receives_output; // it is a file that this run writes to
};

#endif
