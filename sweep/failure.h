// Failures of the tools' own making, as against answers about a path.
#ifndef AGESWEEP_FAILURE_H
#define AGESWEEP_FAILURE_H

#include <errno.h>
#include <unistd.h>

// Out of handles or memory: worth reporting, since the path itself may
// well be there.
inline bool is_resource_error(int error)
{
	return error == EMFILE || error == ENFILE || error == ENOMEM;
}

inline bool fail_with(int error)
{
	errno = error;
	return false;
}

inline bool fail_closing(int fd, int error)
{
	(void)close(fd);
	return fail_with(error);
}

// Makes attempt, and where it failed for want of handles, makes it once
// more after give_way has closed some of those the run keeps; false when
// give_way had none to close.  The run keeps handles only to save work,
// so they give way to whatever needs one.
template <typename Attempt, typename GiveWay>
bool with_handles_to_spare(Attempt attempt, GiveWay give_way)
{
	if (attempt())
		return true;
	if ((errno != EMFILE && errno != ENFILE) || !give_way())
		return false;
	return attempt();
}

#endif
