// What the tests share, a subject a header: the programs under test,
// fixture trees, temporary directories, runs and their streams, the other
// users, child processes, probes of what may be done here, mounts, the
// lying and the moved mounts, descriptor reports, ACLs and texts.
#ifndef AGESWEEP_TESTS_HARNESS_H
#define AGESWEEP_TESTS_HARNESS_H

#include "acl.h"
#include "built_tools.h"
#include "children.h"
#include "descriptor_report.h"
#include "fixture.h"
#include "lying_mount.h"
#include "mounts.h"
#include "moved_mount.h"
#include "probes.h"
#include "programs.h"
#include "run.h"
#include "temp_dir.h"
#include "texts.h"
#include "users.h"

#endif
