/*
 * Stages a bind mount that another user renames away, with two processes that take turns over two
 * pipes. The forked child becomes nobody, enters her own namespaces and reports ready; the parent
 * then mounts and sends one byte; the child renames the directory and reports again. Each report
 * carries a step and an errno, and an end without a report shows up as end of file. moved.at
 * records where the mount is, which is what detach_moved_mount needs after a failure.
 */
#include "moved_mount.h"

#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "children.h"
#include "texts.h"
#include "users.h"

namespace {

// What nobody's side of bind_then_move_away tells root: how far she got,
// and the error that stopped her.
enum class her_step {
	ready,
	dropping_privileges,
	unsharing,
	making_private,
	renaming,
	renamed,
	gone, // ended without a word
};

struct her_report {
	her_step step;
	int error;
};

const char *step_failed(her_step step)
{
	switch (step) {
	case her_step::dropping_privileges:
		return "she cannot become nobody";
	case her_step::unsharing:
		return "she cannot make a user and mount namespace (user namespaces disabled, or a "
		       "chroot?)";
	case her_step::making_private:
		return "she cannot make her mounts private";
	case her_step::renaming:
		return "she cannot rename the directory";
	case her_step::gone:
		return "she ended before she told what she did";
	case her_step::ready:
	case her_step::renamed:
		break;
	}
	return "";
}

void tell(int fd, her_step step, int error)
{
	// A report is far smaller than PIPE_BUF, so the pipe takes it in one piece and hear can read
	// it with one call.
	her_report report = {step, error};
	(void)write(fd, &report, sizeof report);
}

her_report hear(int fd)
{
	her_report report = {her_step::ready, 0};
	// If she dies without reporting, read returns 0 at end of file, which becomes gone with EPIPE.
	if (read(fd, &report, sizeof report) != sizeof report)
		return {her_step::gone, EPIPE};
	return report;
}

// Her namespace is made before root's mount exists; with her mounts
// private, nothing root mounts later shows in it, and m is no mount point
// there.  Private, not merely a slave: a mount namespace made by a user
// namespace receives what root mounts below a shared mount.
void her_side(int report_fd, int go_fd, const std::string &m, const std::string &listed)
{
	if (!become_nobody())
		return tell(report_fd, her_step::dropping_privileges, errno);
	if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == -1)
		return tell(report_fd, her_step::unsharing, errno);
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1)
		return tell(report_fd, her_step::making_private, errno);
	tell(report_fd, her_step::ready, 0);
	char go = 0;
	// Blocks until root has mounted. End of file means that root gave up and closed the pipe, so
	// she leaves the directory alone.
	if (read(go_fd, &go, 1) != 1)
		return;
	if (rename(m.c_str(), listed.c_str()) == -1)
		return tell(report_fd, her_step::renaming, errno);
	tell(report_fd, her_step::renamed, 0);
}

std::string what_stopped_her(her_report report)
{
	std::string text = std::string(step_failed(report.step)) + ": " + strerror(report.error);
	if (report.step == her_step::renaming && report.error == EBUSY)
		text += " (root's mount showed in her namespace)";
	return text;
}

bool is_mount_root(const std::string &path)
{
	struct statx stx;
	// The mask bit tells whether the attribute is supported here at all; where it is not, the
	// answer is false.
	return statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &stx) == 0 &&
	       (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
	       (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// Root's side, once she is ready: the bind mount, then her rename.
std::string mount_and_let_her_move(const std::string &source, const std::string &m,
				   const std::string &listed, int report_fd, int go_fd,
				   moved_mount &moved)
{
	her_report report = hear(report_fd);
	if (report.step != her_step::ready)
		return what_stopped_her(report);
	if (mount(source.c_str(), m.c_str(), nullptr, MS_BIND, nullptr) == -1)
		return errno_text("cannot bind-mount " + source + " onto " + m);
	// Recorded as soon as the mount exists, so that a failure before the rename detaches it from
	// m.
	moved.at = m;
	if (write(go_fd, "g", 1) != 1)
		return errno_text("cannot tell her to rename");
	report = hear(report_fd);
	if (report.step != her_step::renamed)
		return what_stopped_her(report);
	moved.at = listed;
	if (!is_mount_root(listed))
		return "the mount does not show at " + listed + " in root's namespace";
	return {};
}

} // namespace

std::string bind_then_move_away(const std::string &source, const std::string &m,
				const std::string &listed, moved_mount &moved)
{
	if (geteuid() != 0)
		return "only root may bind-mount";
	int report[2] = {-1, -1};
	int go[2] = {-1, -1};
	if (pipe2(report, O_CLOEXEC) == -1)
		return errno_text("moved mount: pipe");
	if (pipe2(go, O_CLOEXEC) == -1) {
		std::string failed = errno_text("moved mount: pipe");
		close(report[0]);
		close(report[1]);
		return failed;
	}
	fflush(nullptr);
	pid_t her = fork();
	if (her == 0) {
		close(report[0]);
		// She must not hold the write end of go herself, or her read would never see end of file
		// when root closes its own.
		close(go[1]);
		her_side(report[1], go[0], m, listed);
		_exit(0);
	}
	// With root's copy closed, hers is the only write end left, so her death ends the read in
	// hear.
	close(report[1]);
	close(go[0]);
	moved = {};
	std::string failed =
		her == -1 ? errno_text("moved mount: fork")
			  : mount_and_let_her_move(source, m, listed, report[0], go[1], moved);
	close(report[0]);
	close(go[1]);
	stop_child(her);
	if (!failed.empty())
		detach_moved_mount(moved);
	return failed;
}

void detach_moved_mount(moved_mount &moved)
{
	if (!moved.at.empty())
		(void)umount2(moved.at.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
	moved = {};
}
