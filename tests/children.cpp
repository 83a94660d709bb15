/*
 * Forks children that leave by _exit, so that the test's exit handlers do not run in them. One is
 * waited for at once; the others run on until stop_child kills and reaps them.
 */
#include "children.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "probes.h"
#include "users.h"

int error_in_child(const std::function<int()> &attempt)
{
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0)
		_exit(attempt());
	int status = 0;
	if (pid == -1 || waitpid(pid, &status, 0) != pid)
		return errno;
	return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

pid_t start_as_nobody(const std::function<void()> &body)
{
	if (!cannot_become_nobody().empty())
		return -1;
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		if (!become_nobody())
			_exit(127);
		body();
		_exit(0);
	}
	return pid;
}

void stop_child(pid_t pid)
{
	// To kill, 0 means the caller's process group and -1 every process it may signal.
	if (pid <= 0)
		return;
	(void)kill(pid, SIGKILL);
	(void)waitpid(pid, nullptr, 0);
}

pid_t start_changing_mounts()
{
	int ready[2];
	if (pipe2(ready, O_CLOEXEC) == -1)
		return -1;
	// Taken before the fork, so that the child notices a parent that died before prctl took
	// effect.
	pid_t parent = getpid();
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		close(ready[0]);
		// It must not outlive a test that was killed.
		if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1 || getppid() != parent)
			_exit(1);
		// Without root, a user namespace of its own lets it make more.
		if (unshare(CLONE_NEWNS) == -1 && unshare(CLONE_NEWUSER | CLONE_NEWNS) == -1)
			_exit(1);
		(void)write(ready[1], "", 1);
		close(ready[1]);
		while (unshare(CLONE_NEWNS) == 0)
			;
		_exit(1);
	}
	// With this copy open, read would block forever if the child exited without writing.
	close(ready[1]);
	char made;
	bool started = pid != -1 && read(ready[0], &made, 1) == 1;
	close(ready[0]);
	if (started)
		return pid;
	stop_child(pid);
	return -1;
}
