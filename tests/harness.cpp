#include "harness.h"

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char **environ;

namespace {

std::string errno_text(const std::string &what)
{
	return what + ": " + strerror(errno);
}

std::string make_entry(const std::string &root, const entry &e)
{
	std::string path = root + "/" + e.path;
	switch (e.type) {
	case entry_type::file: {
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
		if (fd == -1)
			return errno_text("create " + e.path);
		close(fd);
		break;
	}
	case entry_type::dir:
		if (mkdir(path.c_str(), 0755) == -1)
			return errno_text("mkdir " + e.path);
		break;
	case entry_type::link:
		if (symlink(e.target.c_str(), path.c_str()) == -1)
			return errno_text("symlink " + e.path);
		break;
	case entry_type::hard_link:
		if (link((root + "/" + e.target).c_str(), path.c_str()) == -1)
			return errno_text("link " + e.path);
		break;
	}
	return {};
}

std::string set_age(const std::string &root, const entry &e, time_t now)
{
	std::string path = root + "/" + e.path;
	struct timespec times[2] = {{now - e.access_age.value_or(e.age), 0}, {now - e.age, 0}};
	int group = e.group != -1 ? e.group : e.owner;
	if ((e.owner != -1 || group != -1) &&
	    lchown(path.c_str(), static_cast<uid_t>(e.owner), static_cast<gid_t>(group)) == -1)
		return errno_text("chown " + e.path);
	if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == -1)
		return errno_text("set time of " + e.path);
	// The mode comes last, so that a directory closed to everyone has had
	// its contents made and its time set.
	if (e.mode != -1 && chmod(path.c_str(), static_cast<mode_t>(e.mode)) == -1)
		return errno_text("chmod " + e.path);
	return {};
}

std::string read_all_from(int fd)
{
	std::string text;
	char buf[4096];
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		text.append(buf, static_cast<size_t>(n));
	return text;
}

std::string read_all(int fd)
{
	(void)lseek(fd, 0, SEEK_SET);
	return read_all_from(fd);
}

// waitpid without WUNTRACED reports only an exit or a signal.
std::string describe(int wait_status)
{
	if (WIFEXITED(wait_status))
		return exited(WEXITSTATUS(wait_status));
	return killed(WTERMSIG(wait_status));
}

// Gives the owner back read, write and search permission on every
// directory below path, before reading it, so that a fixture closed to its
// own user can be listed and removed.
void open_up(const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) == -1 || !S_ISDIR(st.st_mode))
		return;
	(void)chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
	DIR *dir = opendir(path.c_str());
	if (dir == nullptr)
		return;
	while (const struct dirent *d = readdir(dir))
		if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
			open_up(path + "/" + d->d_name);
	closedir(dir);
}

int remove_one(const char *path, const struct stat *, int, struct FTW *)
{
	(void)remove(path);
	return 0;
}

bool become_nobody()
{
	if (geteuid() != 0)
		return true;
	return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
}

bool open_onto(const char *path, int flags, int fd)
{
	int opened = open(path, flags, 0644);
	return opened != -1 && dup2(opened, fd) != -1;
}

// Points standard output where the options say; the capture file is
// already there.
bool redirect_output(const run_options &options, int pipe_fd)
{
	switch (options.out) {
	case output_to::capture:
		return true;
	case output_to::closed:
		return close(STDOUT_FILENO) == 0;
	case output_to::pipe_without_reader:
	case output_to::nonblocking_pipe:
	case output_to::nonblocking_socket:
		return dup2(pipe_fd, STDOUT_FILENO) != -1;
	case output_to::dev_full:
		return open_onto("/dev/full", O_WRONLY, STDOUT_FILENO);
	case output_to::append_to_file:
		return open_onto(options.out_file.c_str(), O_WRONLY | O_APPEND | O_CREAT,
				 STDOUT_FILENO);
	}
	return false;
}

// The limit makes a write beyond it fail with EFBIG, as a full disk
// would fail it, without killing the writer.
bool limit_file_size(long limit)
{
	if (limit < 0)
		return true;
	struct rlimit size = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
	return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &size) == 0;
}

bool limit_open_files(long limit)
{
	if (limit < 0)
		return true;
	struct rlimit files = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
	return setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// The parent's half of a pipe whose reader pauses, then reads everything
// or closes its end.
std::string read_after_pause(int read_fd, const run_options &options)
{
	(void)usleep(static_cast<useconds_t>(options.reader_pause_ms) * 1000);
	std::string text;
	if (!options.reader_closes)
		text = read_all_from(read_fd);
	close(read_fd);
	return text;
}

// Puts the variable "NAME=value" in env, in place of one of that name.
void set_variable(std::vector<std::string> &env, const std::string &variable)
{
	std::string name = variable.substr(0, variable.find('=') + 1);
	std::erase_if(env, [&](const std::string &e) { return e.starts_with(name); });
	env.push_back(variable);
}

std::string variable_value(const std::vector<std::string> &env, const std::string &name)
{
	for (const std::string &e : env)
		if (e.starts_with(name + "="))
			return e.substr(name.size() + 1);
	return {};
}

// The inherited environment with the options' variables.  AddressSanitizer
// refuses to start when a preloaded library comes before its runtime.
std::vector<std::string> run_environment(const run_options &options)
{
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++)
		env.emplace_back(*e);
	for (const std::string &variable : options.env)
		set_variable(env, variable);
	if (!options.preload.empty()) {
		set_variable(env, "LD_PRELOAD=" + options.preload);
		std::string asan = variable_value(env, "ASAN_OPTIONS");
		set_variable(env, "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") +
					  "verify_asan_link_order=0");
	}
	return env;
}

// The child's half of run_program, after run_in_child has redirected its
// output and entered its directory; returns only when exec failed.
int exec_child(const std::string &program, const std::vector<char *> &argv, char *const *envp,
	       const run_options &options, int pipe_fd)
{
	if (!redirect_output(options, pipe_fd) || !limit_file_size(options.file_size_limit) ||
	    !limit_open_files(options.open_files_limit)) {
		perror("harness: redirect output");
		return 127;
	}
	if (options.errors_to_file &&
	    !open_onto(options.out_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, STDERR_FILENO)) {
		perror("harness: redirect errors");
		return 127;
	}
	if (options.ignore_sigpipe)
		signal(SIGPIPE, SIG_IGN);
	if (options.unprivileged && !become_nobody()) {
		perror("harness: drop privileges");
		return 127;
	}
	// The program starts with standard input, output and error alone, so
	// that a limit on open files means the same in every run.
	closefrom(3);
	execve(program.c_str(), argv.data(), envp);
	perror("harness: exec");
	return 127;
}

bool copy_file(const std::string &from, const std::string &to)
{
	int in = open(from.c_str(), O_RDONLY);
	int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
	bool ok = in != -1 && out != -1;
	char buf[65536];
	for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;)
		ok = n > 0 && write(out, buf, static_cast<size_t>(n)) == n;
	if (in != -1)
		close(in);
	if (out != -1)
		ok = close(out) == 0 && ok;
	return ok;
}

} // namespace

temp_dir::temp_dir()
{
	const char *base = getenv("TMPDIR");
	std::string templ = std::string(base && *base ? base : "/tmp") + "/agesweep-test.XXXXXX";
	if (mkdtemp(templ.data()) == nullptr || chmod(templ.c_str(), 0755) == -1) {
		perror("harness: temporary directory");
		abort();
	}
	path = templ;
}

temp_dir::~temp_dir()
{
	open_up(path);
	(void)nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

std::string build_fixture(const std::string &root, const std::vector<entry> &entries, time_t now)
{
	for (const entry &e : entries)
		if (std::string err = make_entry(root, e); !err.empty())
			return err;
	for (auto e = entries.rbegin(); e != entries.rend(); ++e)
		if (std::string err = set_age(root, *e, now); !err.empty())
			return err;
	return {};
}

bool sets_owners(const std::vector<entry> &entries)
{
	return std::any_of(entries.begin(), entries.end(),
			   [](const entry &e) { return e.owner != -1 || e.group != -1; });
}

namespace {
std::vector<tree_entry> walked;
std::string walk_root;

int note_entry(const char *path, const struct stat *st, int type, struct FTW *)
{
	std::string rel = path + walk_root.size();
	if (rel.empty())
		return 0;
	rel.erase(0, 1);
	if (type == FTW_D || type == FTW_DNR)
		rel += "/";
	walked.push_back({rel, st->st_mode, st->st_size, st->st_uid,
			  st->st_mtim.tv_sec * 1000000000LL + st->st_mtim.tv_nsec});
	return 0;
}

std::vector<tree_entry> walk(const std::string &root)
{
	walked.clear();
	walk_root = root;
	(void)nftw(root.c_str(), note_entry, 16, FTW_PHYS);
	std::sort(walked.begin(), walked.end(),
		  [](const tree_entry &a, const tree_entry &b) { return a.path < b.path; });
	return walked;
}
} // namespace

std::vector<std::string> list_tree(const std::string &root)
{
	open_up(root);
	std::vector<std::string> names;
	for (const tree_entry &e : walk(root))
		names.push_back(e.path);
	return names;
}

void PrintTo(const tree_entry &e, std::ostream *os)
{
	*os << e.path << " mode " << std::oct << e.mode << std::dec << " size " << e.size
	    << " owner " << e.owner << " mtime " << e.mtime_ns;
}

std::vector<tree_entry> snapshot_tree(const std::string &root)
{
	return walk(root);
}

std::string runnable_by_anyone(const std::string &path)
{
	static temp_dir copies;
	std::string copy = copies.path + "/" + path.substr(path.rfind('/') + 1);
	if (access(copy.c_str(), X_OK) != 0 && !copy_file(path, copy))
		perror(("harness: copy " + path).c_str());
	return copy;
}

std::string exited(int code)
{
	return "exit " + std::to_string(code);
}

std::string killed(int sig)
{
	return std::string("killed by SIG") + sigabbrev_np(sig);
}

run_result run_program(const std::string &program, const std::string &name,
		       const std::vector<std::string> &args, const run_options &options)
{
	std::vector<std::string> strings = {name};
	strings.insert(strings.end(), args.begin(), args.end());
	std::vector<char *> argv;
	if (!options.empty_argv)
		for (std::string &s : strings)
			argv.push_back(s.data());
	argv.push_back(nullptr);
	// Runs without variables of their own get the environment as it is.
	std::vector<std::string> env_strings;
	std::vector<char *> envp;
	if (!options.env.empty() || !options.preload.empty()) {
		env_strings = run_environment(options);
		for (std::string &s : env_strings)
			envp.push_back(s.data());
		envp.push_back(nullptr);
	}
	char *const *env = envp.empty() ? environ : envp.data();

	int pipe_fds[2] = {-1, -1};
	bool socket = options.out == output_to::nonblocking_socket;
	bool nonblocking = options.out == output_to::nonblocking_pipe || socket;
	if (options.out == output_to::pipe_without_reader || nonblocking) {
		int send_buffer = 4096;
		if ((socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_fds)
			    : pipe2(pipe_fds, O_CLOEXEC)) == -1 ||
		    (socket && setsockopt(pipe_fds[1], SOL_SOCKET, SO_SNDBUF, &send_buffer,
					  sizeof send_buffer) == -1) ||
		    (nonblocking && fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK) == -1))
			return {"", errno_text("harness: pipe"), "not run"};
	}
	// Without a reader, the reader's end is closed before the child starts.
	if (options.out == output_to::pipe_without_reader)
		close(pipe_fds[0]);
	std::function<std::string()> reader;
	if (nonblocking)
		reader = [&] {
			close(pipe_fds[1]);
			pipe_fds[1] = -1;
			return read_after_pause(pipe_fds[0], options);
		};
	run_result result = run_in_child(
		options.cwd, [&] { return exec_child(program, argv, env, options, pipe_fds[1]); },
		reader);
	if (pipe_fds[1] != -1)
		close(pipe_fds[1]);
	return result;
}

run_result run_in_child(const std::string &cwd, const std::function<int()> &body,
			const std::function<std::string()> &while_running)
{
	FILE *out_file = tmpfile();
	FILE *err_file = tmpfile();
	if (out_file == nullptr || err_file == nullptr)
		return {"", errno_text("harness: capture files"), "not run"};

	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fileno(out_file), STDOUT_FILENO);
		dup2(fileno(err_file), STDERR_FILENO);
		if (chdir(cwd.c_str()) == -1) {
			perror("harness: chdir");
			_exit(127);
		}
		int status = body();
		fflush(stdout);
		_exit(status);
	}
	std::string read_meanwhile;
	if (pid != -1 && while_running)
		read_meanwhile = while_running();
	int wait_status = 0;
	if (pid == -1 || waitpid(pid, &wait_status, 0) == -1)
		return {"", errno_text("harness: fork"), "not run"};

	run_result result = {read_meanwhile + read_all(fileno(out_file)),
			     read_all(fileno(err_file)), describe(wait_status)};
	fclose(out_file);
	fclose(err_file);
	return result;
}

pid_t start_as_nobody(const std::function<void()> &body)
{
	if (geteuid() != 0)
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
	if (pid <= 0)
		return;
	(void)kill(pid, SIGKILL);
	(void)waitpid(pid, nullptr, 0);
}

const char *const DOT_DOT_SHIM = DOT_DOT_SHIM_PATH;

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
			lying.server = -1;
			std::string said = read_all(fileno(log));
			while (!said.empty() && said.back() == '\n')
				said.pop_back();
			return "cannot mount the lying file system: its server ended with " +
			       describe(status) + (said.empty() ? "" : ": " + said);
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
		return "she cannot make a user and mount namespace (user namespaces disabled?)";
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
	her_report report = {step, error};
	(void)write(fd, &report, sizeof report);
}

her_report hear(int fd)
{
	her_report report = {her_step::ready, 0};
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
		close(go[1]);
		her_side(report[1], go[0], m, listed);
		_exit(0);
	}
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

namespace {

// The kernel's form of an access ACL: a version, then entries sorted by tag
// and, among named users, by id.
struct acl_xattr_entry {
	uint16_t tag;
	uint16_t perm;
	uint32_t id;
};

constexpr uint32_t ACL_XATTR_VERSION = 2;
constexpr uint16_t ACL_USER_OBJ = 0x01;
constexpr uint16_t ACL_USER = 0x02;
constexpr uint16_t ACL_GROUP_OBJ = 0x04;
constexpr uint16_t ACL_MASK = 0x10;
constexpr uint16_t ACL_OTHER = 0x20;
constexpr uint32_t ACL_NO_ID = 0xffffffff;

void append_entry(std::string &acl, uint16_t tag, unsigned perm, uint32_t id)
{
	acl_xattr_entry e = {htole16(tag), htole16(static_cast<uint16_t>(perm & 7)), htole32(id)};
	acl.append(reinterpret_cast<const char *>(&e), sizeof e);
}

} // namespace

acl_outcome grant_nobody_rwx(const std::string &path)
{
	struct stat st;
	if (stat(path.c_str(), &st) == -1)
		return {false, errno_text("stat " + path)};
	uint32_t version = htole32(ACL_XATTR_VERSION);
	std::string acl(reinterpret_cast<const char *>(&version), sizeof version);
	append_entry(acl, ACL_USER_OBJ, st.st_mode >> 6, ACL_NO_ID);
	append_entry(acl, ACL_USER, 7, NOBODY);
	append_entry(acl, ACL_GROUP_OBJ, st.st_mode >> 3, ACL_NO_ID);
	append_entry(acl, ACL_MASK, 7, ACL_NO_ID);
	append_entry(acl, ACL_OTHER, st.st_mode, ACL_NO_ID);
	if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0)
		return {};
	return {errno == EOPNOTSUPP, errno_text("cannot set an ACL on " + path)};
}
