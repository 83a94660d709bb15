// Failures of the tools' own making, as against answers about a path.
#ifndef AGESWEEP_FAILURE_H
#define AGESWEEP_FAILURE_H

#include <errno.h>

// Out of handles or memory: worth reporting, since the path itself may
// well be there.
inline bool is_resource_error(int error)
{
	return error == EMFILE || error == ENFILE || error == ENOMEM;
}

#endif
