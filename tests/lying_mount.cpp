/*
 * Mounts the file system by forking a server program and polling the directory until statfs
 * reports a FUSE magic number. The caller's lying_mount carries the directory and the server's pid
 * from mounting to unmounting, and a failed start is torn down through the same unmount_lying_fs.
 * The server writes to a temporary file, which is read back if it exits early, so that the
 * returned text can say why.
 */
#include "lying_mount.h"

#include <stdio.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "children.h"
#include "run.h"
#include "texts.h"

namespace {

constexpr __fsword_t FUSE_SUPER_MAGIC = 0x65735546;
constexpr int MOUNT_WAIT_MS = 10000;

bool is_fuse(const std::string &dir)
{
	struct statfs st;
	return statfs(dir.c_str(), &st) == 0 && st.f_type == FUSE_SUPER_MAGIC;
}

// The server's output goes to log, for the reason when it fails.
pid_t start_server(const std::string &dir, const std::string &out_target, FILE *log)
{
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fileno(log), STDOUT_FILENO);
		dup2(fileno(log), STDERR_FILENO);
		execl(LYING_FS_PATH, "lying_fs", out_target.c_str(), dir.c_str(),
		      static_cast<char *>(nullptr));
		perror("exec");
		// _exit leaves the stdio buffers copied from the parent unwritten and skips its exit
		// handlers.
		_exit(127);
	}
	return pid;
}

// Polls until the mount answers, or the server has gone, or the wait is
// over; returns what went wrong.
std::string wait_for_mount(lying_mount &lying, FILE *log)
{
	for (int waited_ms = 0; !is_fuse(lying.dir); waited_ms += 10) {
		int status = 0;
		if (waitpid(lying.server, &status, WNOHANG) == lying.server) {
			// waitpid has reaped the server, so its pid may be reused; -1 keeps unmount_lying_fs
			// from passing the old one to stop_child.
			lying.server = -1;
			std::string said = read_all(fileno(log));
			while (!said.empty() && said.back() == '\n')
				said.pop_back();
			return "cannot mount the lying file system: its server ended with " +
			       wait_status_text(status) + (said.empty() ? "" : ": " + said);
		}
		if (waited_ms >= MOUNT_WAIT_MS)
			return "the lying file system did not come up in " +
			       std::to_string(MOUNT_WAIT_MS / 1000) + " seconds";
		(void)usleep(10000);
	}
	return {};
}

} // namespace

std::string mount_lying_fs(const std::string &dir, const std::string &out_target,
			   lying_mount &lying)
{
	if (*LYING_FS_PATH == '\0')
		return "the lying file system was not built: no libfuse3 found";
	if (access("/dev/fuse", R_OK | W_OK) != 0)
		return errno_text("cannot use /dev/fuse");
	FILE *log = tmpfile();
	if (log == nullptr)
		return errno_text("lying file system: log file");
	// Filled in before the wait, so that the failure path below knows what to detach and stop.
	lying = {dir, start_server(dir, out_target, log)};
	std::string failed = lying.server == -1 ? errno_text("lying file system: fork")
						: wait_for_mount(lying, log);
	fclose(log);
	if (!failed.empty())
		unmount_lying_fs(lying);
	return failed;
}

void unmount_lying_fs(lying_mount &lying)
{
	if (!lying.dir.empty())
		(void)umount2(lying.dir.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
	stop_child(lying.server);
	lying = {};
}
