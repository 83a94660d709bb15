// Child processes that run beside a test, and what a child may do.
#ifndef AGESWEEP_TESTS_CHILDREN_H
#define AGESWEEP_TESTS_CHILDREN_H

#include <sys/types.h>

#include <functional>

// What a child of this process may do, tried in the child: its exit status
// is 0, or the errno that stopped it.
int error_in_child(const std::function<int()> &attempt);

// Starts body in a child process that runs as nobody; -1 when that cannot
// be done (cannot_become_nobody says why).  The caller ends it with stop_child.
pid_t start_as_nobody(const std::function<void()> &body);
void stop_child(pid_t pid);

// Starts a child process that makes mount namespaces and lets them go,
// over and over, as the runs of other tests do on a busy machine: each one
// changes the machine's table of mounts, which a lookup that the kernel
// makes without locks must then start again, with locks.  Returns once it
// has made one, or -1 when it cannot (no namespaces here).  The caller
// ends it with stop_child.
pid_t start_changing_mounts();

#endif
