// See walk_judge.cpp.
#ifndef AGESWEEP_WALK_JUDGE_H
#define AGESWEEP_WALK_JUDGE_H

#include "walk_state.h"

// The trust of an entry that an untrusted way led to, once its owner is
// known.
bool settle_trust(ways &w, judged_entry &e, const located &where);

#endif
