// Whether nsswitch.conf lets the user and group listings be the truth of
// who is in a group, and which sources each listing is read from.
#ifndef AGESWEEP_NAME_SWITCH_H
#define AGESWEEP_NAME_SWITCH_H

#include <stdint.h>

// The sources that a database's listing is read from, in the order the
// name service asks them: files and systemd, and whether it names any
// other.
enum class source : uint8_t { files, systemd };

struct source_list {
	source order[2];
	int count;
	bool other;
};

bool lists(const source_list &s, source which);

struct switch_read {
	bool lists_all;
	source_list passwd;
	source_list group;
	source_list gshadow;
};

// Whether nsswitch.conf lets the listings be the truth, and the sources of
// each listing; false, with errno set, for want of resources.
bool read_switch(switch_read &sw);

#endif
