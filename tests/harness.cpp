/*
 * Runs programs in forked children under chosen outputs, limits, mounts and privileges, builds and
 * lists the directory trees they act on, and serves small file systems that fail on request.
 * run_program opens the stream ends, then gives run_in_child a body that sets up the child and
 * execs, and a reader that drains the streams while the child runs; the texts and the way the
 * child ended come back together. Many helpers report failure as a text, with an empty one for
 * success. Stdio is flushed before each fork, so that a child cannot write the parent's buffered
 * text a second time.
 */
#include "harness.h"

#include <dirent.h>
#include <endian.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <linux/fuse.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

extern char **environ;

const program monthscan = {"monthscan", MONTHSCAN, false, ""};
const program yearpurge = {"yearpurge", YEARPURGE, true, ""};
const program monthpurge = {"monthpurge", MONTHPURGE, true, "gone....\n"};
const program monthpurge_notice = {"monthpurge", MONTHPURGE_NOTICE, true,
				   "gone....\nMoved to inactive status\n"};
const char *const strace_path = "/usr/bin/strace";

void PrintTo(const program &p, std::ostream *os)
{
	*os << p.name;
}

namespace {

// Reads errno when called, so nothing that may change errno, such as a close, can come between the
// failing call and this one.
std::string errno_text(const std::string &what)
{
	return what + ": " + strerror(errno);
}

// Makes one entry without its owner, age or mode, which set_age gives it later. Parents are not
// created, so a directory must be listed before what it holds. A name that exists already is an
// error for every type.
std::string make_entry(const std::string &root, const entry &e)
{
	std::string path = root + "/" + e.path;
	switch (e.type) {
	case entry_type::file: {
		// O_EXCL makes a file listed twice fail with EEXIST instead of passing as one file.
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
		// The target is stored as written and need not exist, so a fixture can hold relative or
		// dangling links.
		if (symlink(e.target.c_str(), path.c_str()) == -1)
			return errno_text("symlink " + e.path);
		break;
	case entry_type::hard_link:
		// Unlike a symlink's, this target is taken below root, and an earlier entry must have made
		// it.
		if (link((root + "/" + e.target).c_str(), path.c_str()) == -1)
			return errno_text("link " + e.path);
		break;
	}
	return {};
}

// Sets owner, times and mode in that order; a chown may clear set-user-ID and set-group-ID bits,
// so the mode has to follow it. Ages are seconds before now: with now 1000000 and age 86400 the
// modification time is 913600, and the access time is the same unless access_age has a value.
std::string set_age(const std::string &root, const entry &e, time_t now)
{
	std::string path = root + "/" + e.path;
	struct timespec times[2] = {{now - e.access_age.value_or(e.age), 0}, {now - e.age, 0}};
	// Owner 65534 without a group gives group 65534 too. Group 5 without an owner changes the
	// group alone, since an id of -1 tells lchown to leave that one as it is.
	int group = e.group != -1 ? e.group : e.owner;
	if ((e.owner != -1 || group != -1) &&
	    lchown(path.c_str(), static_cast<uid_t>(e.owner), static_cast<gid_t>(group)) == -1)
		return errno_text("chown " + e.path);
	// NOFOLLOW dates a link itself; otherwise the age would land on its target, or fail where the
	// link dangles.
	if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == -1)
		return errno_text("set time of " + e.path);
	// The mode comes last, so that a directory closed to everyone has had
	// its contents made and its time set.
	if (e.mode != -1 && chmod(path.c_str(), static_cast<mode_t>(e.mode)) == -1)
		return errno_text("chmod " + e.path);
	return {};
}

// Reads from the current offset to the end. A read error ends it as well, and the text got so far
// is returned.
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
	// The rewind is needed because a child that inherited this descriptor shares its offset, which
	// its writes have moved to the end.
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
	// lstat, so that a link to a directory outside the tree is neither given new permissions nor
	// entered.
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

// Removes everything in the directory that fd is a handle of, relative to
// handles, so that a tree deeper than a path may name goes too; gives each
// directory below its owner's permissions back first.  Closes fd.
void empty_directory(int fd)
{
	// On success the stream owns fd, and closedir closes it; on failure fd is still this
	// function's to close.
	DIR *dir = fdopendir(fd);
	if (dir == nullptr) {
		close(fd);
		return;
	}
	// The names are gathered before anything is removed, because removing entries while reading a
	// directory may change what readdir returns next.
	std::vector<std::string> names;
	while (const struct dirent *d = readdir(dir))
		if (strcmp(d->d_name, ".") != 0 && strcmp(d->d_name, "..") != 0)
			names.emplace_back(d->d_name);
	for (const std::string &name : names) {
		struct stat st;
		if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISDIR(st.st_mode)) {
			(void)fchmodat(fd, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0);
			// O_NOFOLLOW keeps the descent inside the tree. The call below closes this handle,
			// after which the directory is empty and can be removed by name. One descriptor stays
			// open for each level of depth.
			int sub = openat(fd, name.c_str(),
					 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
			if (sub != -1)
				empty_directory(sub);
			(void)unlinkat(fd, name.c_str(), AT_REMOVEDIR);
		} else {
			(void)unlinkat(fd, name.c_str(), 0);
		}
	}
	closedir(dir);
}

// Makes root into nobody for good, and leaves any other user as he is while still reporting
// success. The user id goes last: once it is given up, the process may no longer change its
// groups.
bool become_nobody()
{
	if (geteuid() != 0)
		return true;
	// On failure errno tells which step was refused, and callers report it; the steps before it
	// have already taken effect.
	return setgroups(0, nullptr) == 0 && setgid(NOBODY) == 0 && setuid(NOBODY) == 0;
}

// dup2 does not copy the close-on-exec flag, so fd survives an exec while the descriptor opened
// here does not. The mode counts only when flags hold O_CREAT.
bool open_onto(const char *path, int flags, int fd)
{
	int opened = open(path, flags | O_CLOEXEC, 0644);
	return opened != -1 && dup2(opened, fd) != -1;
}

// Where one of the program's streams goes: the program's end, and the
// reader's end in this process.
struct stream_ends {
	// -1 stands for no descriptor, in both ends; close_ends and run_program rely on it to close
	// just what was opened.
	int program = -1;
	int reader = -1;
	bool messages = false;     // each read takes one write of the program
	std::string terminal = {}; // the program opens this as its terminal
};

bool set_buffer(int fd, int option, int size)
{
	return setsockopt(fd, SOL_SOCKET, option, &size, sizeof size) == 0;
}

// A buffer this small fills after little output, so that a writer soon has to wait for its reader,
// or gets EAGAIN when nonblocking.
bool set_small_buffer(int fd, int option)
{
	return set_buffer(fd, option, 4096);
}

// Room for the longest diagnostic as one message, and far less than the
// output of the tests that fill it.
constexpr int MESSAGE_BUFFER = 16384;

// Makes both ends of a loopback connection in one thread. That works because the kernel completes
// the connection into the listener's queue, so connect returns before accept4 is called. On
// failure, ends may hold a descriptor that the caller has to close.
bool open_tcp(stream_ends &ends)
{
	struct sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	auto *any = reinterpret_cast<struct sockaddr *>(&addr);
	socklen_t len = sizeof addr;
	int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	// The accepted socket inherits the receive buffer, so it is set before listen. bind with port
	// 0 lets the kernel choose a free port, and getsockname writes it into addr for connect to
	// use.
	bool ok = listener != -1 && set_small_buffer(listener, SO_RCVBUF) &&
		  bind(listener, any, sizeof addr) == 0 && listen(listener, 1) == 0 &&
		  getsockname(listener, any, &len) == 0;
	if (ok) {
		ends.program = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		ok = ends.program != -1 && set_small_buffer(ends.program, SO_SNDBUF) &&
		     connect(ends.program, any, sizeof addr) == 0;
	}
	if (ok)
		ends.reader = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
	if (listener != -1)
		close(listener);
	return ok && ends.reader != -1;
}

// Raw, so that the reader gets every byte as it was written.
bool open_terminal(stream_ends &ends)
{
	char name[64];
	// O_NOCTTY keeps the new terminal from becoming this process's own controlling terminal; the
	// child takes it later, in take_terminal.
	ends.reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (ends.reader == -1 || grantpt(ends.reader) != 0 || unlockpt(ends.reader) != 0 ||
	    ptsname_r(ends.reader, name, sizeof name) != 0)
		return false;
	ends.terminal = name;
	// The terminal is opened briefly just to set its modes. They stay with it while the reader's
	// end is open, so the program finds them when it opens the terminal by name.
	int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
	struct termios raw;
	bool ok = slave != -1 && tcgetattr(slave, &raw) == 0;
	if (ok) {
		cfmakeraw(&raw);
		ok = tcsetattr(slave, TCSANOW, &raw) == 0;
	}
	if (slave != -1)
		close(slave);
	return ok;
}

// Makes a socket pair for AF_UNIX and a pipe for any other domain, where type is ignored. A pipe
// is read at fds[0] and written at fds[1]; a socket pair works either way round, so one assignment
// serves both.
bool open_pair(int domain, int type, stream_ends &ends)
{
	int fds[2];
	if ((domain == AF_UNIX ? socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds)
			       : pipe2(fds, O_CLOEXEC)) == -1)
		return false;
	ends.reader = fds[0];
	ends.program = fds[1];
	// Pipes and stream sockets run successive writes together, so their reads say nothing about
	// single writes.
	ends.messages = domain == AF_UNIX && type != SOCK_STREAM;
	return true;
}

// Opens the ends for the outputs that this process must read or prepare. The others, such as a
// file or /dev/full, are opened in the child by redirect_output and leave ends as it was. On
// failure the caller closes what ends holds.
bool open_ends(output_to to, stream_ends &ends)
{
	switch (to) {
	case output_to::pipe_without_reader:
		// The reader's end is closed before the program starts.
		if (!open_pair(AF_UNSPEC, 0, ends))
			return false;
		// With no reader left, the program's first write raises SIGPIPE, or fails with EPIPE where
		// that signal is ignored.
		close(ends.reader);
		ends.reader = -1;
		return true;
	case output_to::nonblocking_pipe:
		// The flag belongs to the open pipe and not to the descriptor number, so it still holds
		// after dup2 puts the pipe on standard output.
		return open_pair(AF_UNSPEC, 0, ends) &&
		       fcntl(ends.program, F_SETFL, O_NONBLOCK) == 0;
	case output_to::nonblocking_socket:
		return open_pair(AF_UNIX, SOCK_STREAM, ends) &&
		       set_small_buffer(ends.program, SO_SNDBUF) &&
		       fcntl(ends.program, F_SETFL, O_NONBLOCK) == 0;
	case output_to::tcp_socket:
		return open_tcp(ends);
	case output_to::seqpacket_socket:
		return open_pair(AF_UNIX, SOCK_SEQPACKET, ends) &&
		       set_buffer(ends.program, SO_SNDBUF, MESSAGE_BUFFER);
	case output_to::datagram_socket:
		return open_pair(AF_UNIX, SOCK_DGRAM, ends) &&
		       set_buffer(ends.program, SO_SNDBUF, MESSAGE_BUFFER);
	case output_to::terminal:
		return open_terminal(ends);
	default:
		return true;
	}
}

// Each descriptor is set to -1 once closed, so a second call does nothing and cannot close a
// number that has since been reused.
void close_ends(stream_ends &ends)
{
	for (int *fd : {&ends.program, &ends.reader})
		if (*fd != -1) {
			close(*fd);
			*fd = -1;
		}
}

// The session's own terminal, as a login shell has it.
bool take_terminal(const std::string &name)
{
	// A session leader without a terminal gets the first one it opens without O_NOCTTY as its
	// controlling terminal, which is why setsid comes before the open. setsid works here because a
	// freshly forked child leads no process group.
	if (setsid() == -1)
		return false;
	int fd = open(name.c_str(), O_RDWR);
	return fd != -1 && dup2(fd, STDOUT_FILENO) != -1 && close(fd) == 0;
}

// Points standard output where the options say; the capture file is
// already there.
bool redirect_output(const run_options &options, const stream_ends &out)
{
	switch (options.out) {
	case output_to::capture:
		return true;
	case output_to::closed:
		return close(STDOUT_FILENO) == 0;
	case output_to::terminal:
		return take_terminal(out.terminal);
	case output_to::dev_full:
		return open_onto("/dev/full", O_WRONLY, STDOUT_FILENO);
	case output_to::append_to_file:
		return open_onto(options.out_file.c_str(), O_WRONLY | O_APPEND | O_CREAT,
				 STDOUT_FILENO);
	default:
		// The kinds left are those for which open_ends made a program's end.
		return dup2(out.program, STDOUT_FILENO) != -1;
	}
}

// Messages win when both options are set; with neither, errors stay in the capture file. The file
// is opened for appending, as output sent to it is, so the two streams can share it without
// overwriting each other.
bool redirect_errors(const run_options &options, const stream_ends &err)
{
	if (options.errors_to_messages)
		return dup2(err.program, STDERR_FILENO) != -1;
	if (options.errors_to_file)
		return open_onto(options.out_file.c_str(), O_WRONLY | O_APPEND | O_CREAT,
				 STDERR_FILENO);
	return true;
}

// The limit makes a write beyond it fail with EFBIG, as a full disk
// would fail it, without killing the writer.
bool limit_file_size(long limit)
{
	// A negative limit means none. Zero is a real limit.
	if (limit < 0)
		return true;
	struct rlimit size = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
	// An ignored signal stays ignored across exec, so this still holds in the program that is run.
	return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &size) == 0;
}

// The limit is one more than the highest descriptor allowed. With 5, a program that starts with 0,
// 1 and 2 may have 3 and 4 open besides. A negative limit means none.
bool limit_open_files(long limit)
{
	if (limit < 0)
		return true;
	struct rlimit files = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
	return setrlimit(RLIMIT_NOFILE, &files) == 0;
}

// The reader's side of one stream.
struct stream_read {
	int fd;
	bool messages;
	long takes; // -1: to the end
	std::string text = {};
	// Filled for message streams only, one element for each read; text holds the same bytes
	// joined.
	std::vector<std::string> records = {};
};

// Reads once from s; false when s is done with: at its end (a terminal
// that the program has left reads EIO), or when it has taken enough.
bool read_some(stream_read &s)
{
	// Larger than MESSAGE_BUFFER, so that a diagnostic arrives whole; a message socket discards
	// what does not fit in the read. The buffer is shared between calls, and its bytes are copied
	// out before each return.
	static char buf[1 << 17];
	size_t want = sizeof buf;
	// With takes at 100 and 60 bytes read, at most 40 more are asked for, so the total never
	// passes takes. A message stream asks for the full buffer, as a shorter read would cut a
	// message.
	if (!s.messages && s.takes >= 0)
		want = std::min(want, static_cast<size_t>(s.takes) - s.text.size());
	ssize_t n = read(s.fd, buf, want);
	// Nothing was lost, so the stream is kept and polled again.
	if (n == -1 && (errno == EINTR || errno == EAGAIN))
		return true;
	if (n <= 0)
		return false;
	s.text.append(buf, static_cast<size_t>(n));
	if (s.messages)
		s.records.emplace_back(buf, static_cast<size_t>(n));
	return s.takes < 0 || s.text.size() < static_cast<size_t>(s.takes);
}

// The -1 is the mark by which read_streams drops the stream from its list.
void finish_reading(stream_read &s)
{
	close(s.fd);
	s.fd = -1;
}

// Reads every stream until it is done with, after the pause.  Once the
// child has exited, what is still queued is read and nothing more waited
// for: a datagram socket never reads an end.
void read_streams(std::vector<stream_read *> streams, pid_t child, int pause_ms)
{
	(void)usleep(static_cast<useconds_t>(pause_ms) * 1000);
	// A stream that takes nothing is closed unread after the pause, so that the program finds its
	// reader gone.
	for (stream_read *s : streams)
		if (s->takes == 0)
			finish_reading(*s);
	std::erase_if(streams, [](const stream_read *s) { return s->fd == -1; });
	// A pidfd becomes readable when the child exits, so one poll can wait for output and exit
	// together. The child is not reaped by this; run_in_child still waits for it.
	int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
	bool exited = exit_fd == -1;
	while (!streams.empty()) {
		std::vector<struct pollfd> fds;
		for (const stream_read *s : streams)
			fds.push_back({s->fd, POLLIN, 0});
		if (!exited)
			fds.push_back({exit_fd, POLLIN, 0});
		// While the child runs, the poll waits without limit. After its exit the timeout is 0, so
		// a result of 0 means that nothing is queued any more, and the loop ends.
		int ready = poll(fds.data(), fds.size(), exited ? 0 : -1);
		if (ready == -1 && errno == EINTR)
			continue;
		if (ready <= 0)
			break;
		// fds[i] belongs to streams[i] because both are in the same order, so finished streams are
		// erased only after this loop. Any event leads to a read, as a hangup is seen there as the
		// end.
		for (size_t i = 0; i < streams.size(); i++)
			if (fds[i].revents != 0 && !read_some(*streams[i]))
				finish_reading(*streams[i]);
		// The last element is the child's descriptor only while exited is false; the short circuit
		// keeps a stream's events from being taken for it.
		exited = exited || fds.back().revents != 0;
		std::erase_if(streams, [](const stream_read *s) { return s->fd == -1; });
	}
	// What is left here never showed an end, as with a datagram socket whose writer has exited.
	for (stream_read *s : streams)
		finish_reading(*s);
	if (exit_fd != -1)
		close(exit_fd);
}

// Puts the variable "NAME=value" in env, in place of one of that name.
void set_variable(std::vector<std::string> &env, const std::string &variable)
{
	// The name keeps its "=", so that setting "PATH=/bin" replaces "PATH=" but not "PATHEXT=". The
	// variable must contain one: without it the prefix would be empty and match every entry.
	std::string name = variable.substr(0, variable.find('=') + 1);
	std::erase_if(env, [&](const std::string &e) { return e.starts_with(name); });
	env.push_back(variable);
}

// An absent variable and an empty one both give an empty text.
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
		// Read after the options' variables are in place, so that an ASAN_OPTIONS given there is
		// extended and not lost: "detect_leaks=0" becomes
		// "detect_leaks=0:verify_asan_link_order=0".
		std::string asan = variable_value(env, "ASAN_OPTIONS");
		set_variable(env, "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") +
					  "verify_asan_link_order=0");
	}
	return env;
}

// Runs in the child, so the process that started it keeps its own view of the mounts. Without
// binds or a hidden /proc it does nothing, and such runs need no privilege.
bool enter_own_mounts(const run_options &options)
{
	if (options.binds.empty() && !options.without_proc)
		return true;
	// A new namespace starts with copies of the old mounts that may still pass changes to each
	// other. Making them private first keeps the mounts below from showing outside.
	if (unshare(CLONE_NEWNS) == -1 ||
	    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1)
		return false;
	for (const auto &[from, onto] : options.binds)
		if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == -1)
			return false;
	// The empty tmpfs covers /proc last, so a bind whose source lies below /proc still finds it.
	return !options.without_proc || mount("empty", "/proc", "tmpfs", 0, nullptr) == 0;
}

// The child's half of run_program, after run_in_child has redirected its
// output and entered its directory; returns only when exec failed.
int exec_child(const std::string &program, const std::vector<char *> &argv, char *const *envp,
	       const run_options &options, const stream_ends &out, const stream_ends &err)
{
	// A failed step prints its reason and returns 127, which run_in_child turns into the exit
	// status. The reason goes to wherever standard error points at that moment.
	if (!redirect_output(options, out) || !limit_file_size(options.file_size_limit) ||
	    !limit_open_files(options.open_files_limit)) {
		perror("harness: redirect output");
		return 127;
	}
	if (!redirect_errors(options, err)) {
		perror("harness: redirect errors");
		return 127;
	}
	if (!enter_own_mounts(options)) {
		perror("harness: mount namespace");
		return 127;
	}
	// Ignored signals stay ignored across exec; a handler would be reset.
	if (options.ignore_sigpipe)
		signal(SIGPIPE, SIG_IGN);
	if (options.ignore_sighup)
		signal(SIGHUP, SIG_IGN);
	// Dropped only after the mounts are made, since unshare and mount need root.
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

// Copies from into to, executable by all as far as the umask allows. A short write counts as a
// failure, and so does an error that only close reports.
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
	// close is called before ok is looked at, so that the descriptor is closed even after a failed
	// copy.
	if (out != -1)
		ok = close(out) == 0 && ok;
	return ok;
}

} // namespace

temp_dir::temp_dir()
{
	const char *base = getenv("TMPDIR");
	std::string templ = std::string(base && *base ? base : "/tmp") + "/agesweep-test.XXXXXX";
	// mkdtemp writes the chosen name over the six X's in place and makes the directory for its
	// owner alone; 0755 lets a program run as nobody pass through it. Without a directory no test
	// could go on, hence the abort.
	if (mkdtemp(templ.data()) == nullptr || chmod(templ.c_str(), 0755) == -1) {
		perror("harness: temporary directory");
		abort();
	}
	path = templ;
}

// The directory's own permissions come back first, since a test may have closed it. The contents
// then go by handle, and last the directory itself. Failures are ignored, and what could not be
// removed stays behind.
temp_dir::~temp_dir()
{
	(void)chmod(path.c_str(), 0700);
	int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd != -1)
		empty_directory(fd);
	(void)rmdir(path.c_str());
}

// Works in two passes, because making an entry changes the modification time of its directory. The
// first error ends it and leaves the part built so far.
std::string build_fixture(const std::string &root, const std::vector<entry> &entries, time_t now)
{
	for (const entry &e : entries)
		if (std::string err = make_entry(root, e); !err.empty())
			return err;
	// Backwards, so that contents are finished before their directory: for "d" and "d/f", the age
	// and mode of "d/f" are set while "d" can still be searched.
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
// nftw hands no data of the caller's to its callback, so the walk's result and root live here.
// Each walk replaces them, and two walks must not run at once.
std::vector<tree_entry> walked;
std::string walk_root;

int note_entry(const char *path, const struct stat *st, int type, struct FTW *)
{
	// For root "/tmp/t" and path "/tmp/t/a/b" this leaves "/a/b", and the slash goes below. The
	// root itself leaves nothing and is not listed. The root is expected without a trailing slash.
	std::string rel = path + walk_root.size();
	if (rel.empty())
		return 0;
	rel.erase(0, 1);
	// A directory that cannot be read is still marked as one; only its contents are missing.
	if (type == FTW_D || type == FTW_DNR)
		rel += "/";
	walked.push_back({rel, st->st_mode, st->st_size, st->st_uid,
			  st->st_mtim.tv_sec * 1000000000LL + st->st_mtim.tv_nsec});
	return 0;
}

// FTW_PHYS reports links themselves and does not follow them. The result is sorted by path because
// directories are read in no fixed order, and two lists could not be compared otherwise.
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

// Changes the tree: every directory gets its owner's permissions back so that all of it can be
// listed. Where modes matter, call snapshot_tree first.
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

// Leaves permissions alone, since the mode is part of what it records. A directory closed to the
// caller therefore appears without its contents.
std::vector<tree_entry> snapshot_tree(const std::string &root)
{
	return walk(root);
}

// Gives a copy in a directory that every user can search, as the original may lie below one that
// is closed to nobody.
std::string runnable_by_anyone(const std::string &path)
{
	// One directory serves the whole process and is removed when it exits.
	static temp_dir copies;
	// "/build/x/prog" is copied as "prog". Only the last component counts and an existing copy is
	// used again, so programs from different directories must differ in name.
	std::string copy = copies.path + "/" + path.substr(path.rfind('/') + 1);
	if (access(copy.c_str(), X_OK) != 0 && !copy_file(path, copy))
		perror(("harness: copy " + path).c_str());
	return copy;
}

std::string exited(int code)
{
	return "exit " + std::to_string(code);
}

// Signal 9 gives "killed by SIGKILL". Results from describe have this form, so a test can compare
// an outcome with killed(SIGKILL) or exited(0).
std::string killed(int sig)
{
	return std::string("killed by SIG") + sigabbrev_np(sig);
}

run_result run_program(const std::string &program, const std::string &name,
		       const std::vector<std::string> &args, const run_options &options)
{
	// name becomes argv[0] and may differ from the path that is executed. argv points into these
	// strings, so the vector must not change once the pointers are taken.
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
	// An empty envp means that no list was made, as a made one holds at least its closing null.
	char *const *env = envp.empty() ? environ : envp.data();

	stream_ends out;
	stream_ends err;
	if (!open_ends(options.out, out) ||
	    (options.errors_to_messages && !open_ends(output_to::seqpacket_socket, err))) {
		// The reason is taken from errno before the ends are closed, since close may change it.
		run_result broken = {"", errno_text("harness: output"), "not run"};
		close_ends(out);
		close_ends(err);
		return broken;
	}
	stream_read out_read = {out.reader, out.messages, options.reader_takes};
	stream_read err_read = {err.reader, err.messages, -1};
	// Stays empty when no stream has a reader here; run_in_child then goes straight to waiting for
	// the child.
	std::function<std::string(pid_t)> reader;
	if (out.reader != -1 || err.reader != -1)
		reader = [&](pid_t child) {
			// The program's ends are its own now, so that the reader
			// sees them close.
			for (int *fd : {&out.program, &err.program})
				if (*fd != -1) {
					close(*fd);
					*fd = -1;
				}
			std::vector<stream_read *> streams;
			for (stream_read *s : {&out_read, &err_read})
				if (s->fd != -1)
					streams.push_back(s);
			read_streams(streams, child, options.reader_pause_ms);
			return out_read.text;
		};
	// The body runs in the child and returns only if the program could not be started; the reader
	// runs in this process, after the fork.
	run_result result = run_in_child(
		options.cwd, [&] { return exec_child(program, argv, env, options, out, err); },
		reader);
	// Still open when the reader did not run, as with a pipe without a reader.
	if (out.program != -1)
		close(out.program);
	if (err.program != -1)
		close(err.program);
	// The program's errors went to the socket and not to the capture file, so the text read from
	// there takes its place.
	if (options.errors_to_messages)
		result.err = err_read.text;
	result.out_messages = out_read.records;
	result.err_messages = err_read.records;
	return result;
}

// Output is captured in unnamed files and not in pipes, so a child can write any amount without
// waiting for a reader. Any output that while_running returns is put before the text of the
// capture file. "not run" in the result tells a failure of the harness from an end of the child.
run_result run_in_child(const std::string &cwd, const std::function<int()> &body,
			const std::function<std::string(pid_t)> &while_running)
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
		// _exit does not flush stdio, so what the body printed would be lost without this. _exit
		// itself is needed because exit would run the parent's static destructors here, and the
		// child would remove the parent's temporary directories.
		fflush(stdout);
		_exit(status);
	}
	std::string read_meanwhile;
	// Comes before waitpid: a child that has exited keeps its pid until it is reaped, so the
	// callback can still name it.
	if (pid != -1 && while_running)
		read_meanwhile = while_running(pid);
	int wait_status = 0;
	if (pid == -1 || waitpid(pid, &wait_status, 0) == -1)
		return {"", errno_text("harness: fork"), "not run"};

	run_result result = {read_meanwhile + read_all(fileno(out_file)),
			     read_all(fileno(err_file)), describe(wait_status)};
	fclose(out_file);
	fclose(err_file);
	return result;
}

namespace {

// What a child of this process may do, tried in the child: its exit status
// is 0, or the errno that stopped it.
int error_in_child(const std::function<int()> &attempt)
{
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0)
		_exit(attempt());
	int status = 0;
	if (pid == -1 || waitpid(pid, &status, 0) != pid)
		return errno;
	// An exit status has eight bits, enough for an errno. A child killed by a signal leaves none,
	// and EINTR takes its place so that the attempt does not pass as a success.
	return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

// Whether a range of the user namespace's map (uid_map or gid_map) holds
// id: as an id in this namespace, or as the machine's id outside it.
// Where the map cannot be read, there is no namespace to ask.
bool maps(const char *map, unsigned id, bool outside)
{
	FILE *f = fopen(map, "re");
	if (f == nullptr)
		return true;
	bool found = false;
	unsigned inside_first = 0, outside_first = 0, count = 0;
	while (!found && fscanf(f, "%u %u %u", &inside_first, &outside_first, &count) == 3) {
		unsigned first = outside ? outside_first : inside_first;
		// Subtracting avoids the overflow that first + count could have. With the line "0 100000
		// 65536", id 65534 is found inside, as 65534 < 65536; asked as an outside id it is below
		// 100000 and not found.
		found = id >= first && id - first < count;
	}
	fclose(f);
	return found;
}

bool nobody_has_an_id()
{
	return maps("/proc/self/uid_map", NOBODY, false);
}

std::string owner_refused(const char *what, int id)
{
	std::string text = std::string("cannot give an entry to ") + what + " " +
			   std::to_string(id) + " here: " + strerror(errno);
	if (errno == EINVAL)
		text += " (it has no id in this user namespace)";
	return text;
}

// Why a mount namespace of one's own, with its mounts private, cannot be
// had: the namespace refused, or the step that makes its mounts private,
// which fails where the root directory is no mount point (a chroot).
std::string own_mounts_refusal(bool making_private, int error)
{
	if (!making_private)
		return std::string("cannot have a mount namespace of its own here: ") +
		       strerror(error);
	return std::string("cannot make the mounts of its own mount namespace private here: ") +
	       strerror(error) +
	       (error == EINVAL ? " (the root directory is no mount point, as in a chroot)" : "");
}

} // namespace

// The runs bind files and mount over /proc in a namespace whose mounts
// are private, so that none shows outside it; tried in a child.
std::string own_mounts_refused()
{
	// Worked out at the first call and kept for the life of the process, so later calls fork
	// nothing.
	static const std::string refused = [] {
		// The step that failed shows in the status, beside its errno.
		constexpr int MAKING_PRIVATE = 128;
		int error = error_in_child([] {
			if (unshare(CLONE_NEWNS) == -1)
				return errno;
			if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1)
				return MAKING_PRIVATE + errno;
			return 0;
		});
		if (error == 0)
			return std::string();
		// EPERM (1) from unshare arrives as 1. EINVAL (22) from the second step arrives as 150,
		// from which 128 is taken off again.
		return error < MAKING_PRIVATE ? own_mounts_refusal(false, error)
					      : own_mounts_refusal(true, error - MAKING_PRIVATE);
	}();
	return refused;
}

bool can_have_own_mounts()
{
	return own_mounts_refused().empty();
}

// Tries each owner and group on a scratch file before any fixture is built, and returns the first
// refusal. Entries without owners need no privilege and pass at once.
std::string cannot_set_owners(const std::vector<entry> &entries)
{
	if (!sets_owners(entries))
		return {};
	if (geteuid() != 0)
		return "only root may build a fixture of several owners";
	temp_dir scratch;
	std::string probe = scratch.path + "/owner";
	int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	if (fd == -1)
		return errno_text("cannot make " + probe);
	close(fd);
	for (const entry &e : entries) {
		// The same fallback as in set_age, so that the ids tried are those the fixture will use.
		int group = e.group != -1 ? e.group : e.owner;
		// User and group are changed in separate calls, so that the text can say which of them was
		// refused.
		if (e.owner != -1 && lchown(probe.c_str(), static_cast<uid_t>(e.owner),
					    static_cast<gid_t>(-1)) == -1)
			return owner_refused("user", e.owner);
		if (group != -1 &&
		    lchown(probe.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(group)) == -1)
			return owner_refused("group", group);
	}
	return {};
}

std::string cannot_become_nobody()
{
	if (geteuid() != 0)
		return "only root may run a program as nobody";
	// Tried in a child because the change cannot be undone; this process stays root. The answer is
	// kept, while the user id above is checked anew at each call.
	static const int error = error_in_child([] { return become_nobody() ? 0 : errno; });
	if (error == 0)
		return {};
	return std::string("root here cannot become user 65534: ") + strerror(error) +
	       (nobody_has_an_id() ? "" : " (she has no id in this user namespace)");
}

std::string cannot_act_as_nobody()
{
	std::string why = cannot_set_owners(
		{{"hers", entry_type::file, 0, "", -1, static_cast<int>(NOBODY)}});
	return why.empty() ? cannot_become_nobody() : why;
}

// Checks each directory above path, up to "/", but not path itself: for "/a/b/c" these are "/a/b",
// "/a" and "/". It returns the first that another user owns or may write to. A relative or empty
// path is not checked and gives an empty text.
std::string way_not_roots(const std::string &path)
{
	if (path.empty() || path[0] != '/')
		return {};
	for (std::string way = path; way != "/";) {
		size_t slash = way.rfind('/');
		// A slash at position 0 is kept, so that the last step leaves "/", which ends the loop,
		// and not an empty string.
		way.erase(slash == 0 ? 1 : slash);
		struct stat st;
		if (stat(way.c_str(), &st) == -1)
			return errno_text("stat " + way);
		if (st.st_uid != 0)
			return way + " on the way to " + path + " belongs to user " +
			       std::to_string(st.st_uid) + " here, not to root" +
			       (maps("/proc/self/uid_map", 0, true)
					? ""
					: " (the machine's root has no id in this user namespace)");
		// A sticky directory may be writable by all, as /tmp is, since there a user cannot rename
		// or remove the entries of others. Group write is accepted where the group is 0.
		bool sticky = (st.st_mode & S_ISVTX) != 0;
		if (!sticky && ((st.st_mode & S_IWOTH) != 0 ||
				((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0)))
			return way + " on the way to " + path + " may be written by others";
	}
	return {};
}

// Returns -1 both when nobody cannot be had and when the fork fails. Otherwise the caller owns the
// child and has to reap it, for which stop_child serves.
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
	// Needed for more than failed forks: kill with -1 would signal every process it may, and with
	// 0 the caller's own process group. A pid that was already reaped must not be passed, as it
	// may belong to another process by then.
	if (pid <= 0)
		return;
	(void)kill(pid, SIGKILL);
	(void)waitpid(pid, nullptr, 0);
}

// Starts a child that makes one mount namespace after another until it is killed. It returns only
// once the first was made, which the child reports with a byte through the pipe; the caller ends
// it with stop_child.
pid_t start_changing_mounts()
{
	int ready[2];
	if (pipe2(ready, O_CLOEXEC) == -1)
		return -1;
	// Taken before the fork. Should the parent die before the child's prctl takes effect, no
	// signal would come, and the changed parent pid shows it.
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
	// With this copy closed, a child that exits without writing makes the read below return 0 and
	// not wait for ever.
	close(ready[1]);
	char made;
	bool started = pid != -1 && read(ready[0], &made, 1) == 1;
	close(ready[0]);
	if (started)
		return pid;
	// Reaps a child that gave up; after a failed fork pid is -1 and nothing is done.
	stop_child(pid);
	return -1;
}

const char *const DOT_DOT_SHIM = DOT_DOT_SHIM_PATH;
const char *const DESCRIPTOR_COUNT_SHIM = DESCRIPTOR_COUNT_SHIM_PATH;
const char *const NSS_UNLISTED_DIRECTORY = NSS_UNLISTED_DIR;
const char *const UNLISTED_PROBE = UNLISTED_PROBE_PATH;

// A text such as "start 3 most 7 end 3" gives the three counts. A file that is missing or holds
// fewer numbers gives the counts' defaults; they are reset because fscanf may have filled some of
// them.
descriptor_counts read_descriptor_report(const std::string &path)
{
	descriptor_counts counts;
	FILE *f = fopen(path.c_str(), "re");
	if (f == nullptr)
		return counts;
	if (fscanf(f, "start %ld most %ld end %ld", &counts.start, &counts.most, &counts.end) != 3)
		counts = {};
	fclose(f);
	return counts;
}

namespace {

constexpr __fsword_t FUSE_SUPER_MAGIC = 0x65735546;
constexpr int MOUNT_WAIT_MS = 10000;

// Before the mount is up, statfs answers for the file system that dir lies on, so false also means
// not yet.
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
	// The time is counted in sleeps of 10 ms, about 1000 of them at most, so the real wait can be
	// somewhat longer than the limit.
	for (int waited_ms = 0; !is_fuse(lying.dir); waited_ms += 10) {
		int status = 0;
		if (waitpid(lying.server, &status, WNOHANG) == lying.server) {
			// waitpid has reaped the server, so its pid is forgotten; unmount_lying_fs would
			// otherwise signal a number that may be in use again.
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

// Returns an empty text once the file system answers at dir, and the caller then ends it with
// unmount_lying_fs. On failure the mount and the server are cleared away here.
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

// Detaches even a mount in use, then ends the server. lying is reset, so a second call finds no
// directory and no pid and does nothing.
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

// Sent through the pipe as raw bytes, which works because both ends are forks of one program. It
// is far smaller than PIPE_BUF, so the pipe never splits it.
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
	her_report report = {step, error};
	(void)write(fd, &report, sizeof report);
}

her_report hear(int fd)
{
	her_report report = {her_step::ready, 0};
	// A short read means that she closed her end without a report, which root sees only because it
	// closed its own copy of the writing end after the fork.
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
	// As nobody she may not mount, but a user namespace of her own gives her that right inside it,
	// so both namespaces are made together.
	if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == -1)
		return tell(report_fd, her_step::unsharing, errno);
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1)
		return tell(report_fd, her_step::making_private, errno);
	tell(report_fd, her_step::ready, 0);
	char go = 0;
	// She waits until root has mounted. If root gives up, it closes the pipe, the read returns 0
	// and she leaves without renaming.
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

// The mask tells whether the kernel reports this attribute at all; where it does not, the answer
// is false.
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
	// Recorded as soon as the mount exists, so that a later failure still lets bind_then_move_away
	// detach it.
	moved.at = m;
	if (write(go_fd, "g", 1) != 1)
		return errno_text("cannot tell her to rename");
	report = hear(report_fd);
	if (report.step != her_step::renamed)
		return what_stopped_her(report);
	// A mount stays attached to its directory when that is renamed, so from here on it has to be
	// detached at the new path.
	moved.at = listed;
	if (!is_mount_root(listed))
		return "the mount does not show at " + listed + " in root's namespace";
	return {};
}

} // namespace

// Leaves a mount whose mount point was renamed after mounting, by a process that does not see the
// mount. Root and a child as nobody take turns through two pipes: she reports ready, root mounts
// and says go, she renames and reports. On success the caller detaches the mount with
// detach_moved_mount.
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
	// Each side keeps only the ends it uses, so that when one of them ends the other reads an end
	// of file.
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

// Only the low three bits of perm count, so callers can pass a shifted mode: for 0100754, shifting
// by 6, 3 and 0 gives 7, 5 and 4. Fields are little-endian whatever the machine is.
void append_entry(std::string &acl, uint16_t tag, unsigned perm, uint32_t id)
{
	acl_xattr_entry e = {htole16(tag), htole16(static_cast<uint16_t>(perm & 7)), htole32(id)};
	acl.append(reinterpret_cast<const char *>(&e), sizeof e);
}

} // namespace

acl_outcome grant_nobody_rwx(const std::string &path)
{
	return give_nobody(path, 7);
}

// Gives nobody an entry of her own and takes the owner's, group's and others' bits from the
// present mode. The outcome's flag is set where the ACL cannot be had here, for want of an id or
// of support, and clear for other errors.
acl_outcome give_nobody(const std::string &path, unsigned perm)
{
	if (!nobody_has_an_id())
		return {true, "cannot name user 65534 in an ACL here: she has no id in this user "
			      "namespace"};
	struct stat st;
	if (stat(path.c_str(), &st) == -1)
		return {false, errno_text("stat " + path)};
	// The entries follow in ascending order of tag, as the kernel demands. With mode 0640 and perm
	// 4 the mask is 4 and the mode still reads 0640; with perm 7 the mask is 7 and it reads 0670.
	uint32_t version = htole32(ACL_XATTR_VERSION);
	std::string acl(reinterpret_cast<const char *>(&version), sizeof version);
	append_entry(acl, ACL_USER_OBJ, st.st_mode >> 6, ACL_NO_ID);
	append_entry(acl, ACL_USER, perm, NOBODY);
	append_entry(acl, ACL_GROUP_OBJ, st.st_mode >> 3, ACL_NO_ID);
	// The mask lets the group's own bits stand, so that the mode reads
	// as before unless nobody's entry grants more.
	append_entry(acl, ACL_MASK, perm | ((st.st_mode >> 3) & 7), ACL_NO_ID);
	append_entry(acl, ACL_OTHER, st.st_mode, ACL_NO_ID);
	if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0)
		return {};
	return {errno == EOPNOTSUPP, errno_text("cannot set an ACL on " + path)};
}

// Unlike own_mounts_refused, this moves the calling process itself into a new mount namespace, for
// the rest of its life. Mounts it makes afterwards do not show outside, and children forked later
// share them. It is done once; later calls return the first result.
std::string private_mounts_refused()
{
	static const std::string refused = [] {
		if (unshare(CLONE_NEWNS) == -1)
			return own_mounts_refusal(false, errno);
		if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1)
			return own_mounts_refusal(true, errno);
		return std::string();
	}();
	return refused;
}

bool private_mounts()
{
	return private_mounts_refused().empty();
}

// An empty why_not means mounted, and the destructor unmounts only then. The size of one mebibyte
// lets a test fill the file system with little output.
tmpfs_mount::tmpfs_mount(const std::string &dir) : path(dir)
{
	if (mount("agesweep-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == -1)
		why_not = errno_text("mount tmpfs on " + path);
}

tmpfs_mount::~tmpfs_mount()
{
	if (why_not.empty())
		(void)umount2(path.c_str(), MNT_DETACH);
}

// The file system's only file, and what it answers.
struct fuse_server {
	int fd = -1;
	fuse_failures failures;
	// Set by the destructor and looked at by the serving thread before each poll.
	std::atomic<bool> stop = false;
	// Guards contents, which the serving thread extends while a test may read it. The failures
	// need no lock, as they are set before the thread starts.
	std::mutex lock;
	std::string contents;
	std::thread thread;
};

namespace {

constexpr uint64_t FILE_NODE = 2;
constexpr uint32_t FUSE_MAX_WRITE = 65536;

// Header and body go out in one writev, as the device takes each write for one whole reply. With
// an error the body is left out: a write is answered with 16 + 8 = 24 bytes when it succeeds and
// with 16 when it fails.
void fuse_reply(int fd, uint64_t unique, int error, const void *body, size_t len)
{
	struct fuse_out_header header = {};
	header.len = static_cast<uint32_t>(sizeof header + (error == 0 ? len : 0));
	header.error = -error;
	header.unique = unique;
	struct iovec parts[2] = {{&header, sizeof header}, {const_cast<void *>(body), len}};
	(void)writev(fd, parts, error == 0 && len > 0 ? 2 : 1);
}

template <typename T>
void fuse_reply(int fd, uint64_t unique, const T &body)
{
	fuse_reply(fd, unique, 0, &body, sizeof body);
}

struct fuse_attr attributes_of(uint64_t node, size_t size)
{
	struct fuse_attr attr = {};
	attr.ino = node;
	attr.mode = node == FUSE_ROOT_ID ? S_IFDIR | 0755 : S_IFREG | 0644;
	attr.nlink = node == FUSE_ROOT_ID ? 2 : 1;
	attr.size = node == FUSE_ROOT_ID ? 0 : size;
	attr.blksize = 4096;
	return attr;
}

// The error of a write of len more bytes, or 0; takes the bytes when none.
int take_write(fuse_server &s, const char *data, size_t len)
{
	std::lock_guard<std::mutex> held(s.lock);
	// A write is taken whole or not at all. With a limit of 10 and 8 bytes held, 2 more are
	// accepted, while 4 fail and leave the 8 as they were. A negative limit means none.
	if (s.failures.write_limit >= 0 &&
	    s.contents.size() + len > static_cast<size_t>(s.failures.write_limit))
		return s.failures.write_error;
	s.contents.append(data, len);
	return 0;
}

size_t file_size(fuse_server &s)
{
	std::lock_guard<std::mutex> held(s.lock);
	return s.contents.size();
}

void answer(fuse_server &s, const struct fuse_in_header &in, const char *body)
{
	switch (in.opcode) {
	case FUSE_INIT: {
		const auto *init = reinterpret_cast<const struct fuse_init_in *>(body);
		struct fuse_init_out out = {};
		out.major = FUSE_KERNEL_VERSION;
		// Both sides then speak the older of the two minor versions.
		out.minor = std::min<uint32_t>(init->minor, FUSE_KERNEL_MINOR_VERSION);
		out.max_readahead = init->max_readahead;
		out.max_background = 1;
		out.congestion_threshold = 1;
		out.max_write = FUSE_MAX_WRITE;
		out.time_gran = 1;
		fuse_reply(s.fd, in.unique, out);
		return;
	}
	case FUSE_LOOKUP: {
		if (in.nodeid != FUSE_ROOT_ID || strcmp(body, "file") != 0) {
			fuse_reply(s.fd, in.unique, ENOENT, nullptr, 0);
			return;
		}
		// The times for which the kernel may keep the name and its attributes stay zero, so it
		// asks again and sees the present size.
		struct fuse_entry_out entry = {};
		entry.nodeid = FILE_NODE;
		entry.generation = 1;
		entry.attr = attributes_of(FILE_NODE, file_size(s));
		fuse_reply(s.fd, in.unique, entry);
		return;
	}
	case FUSE_GETATTR:
	// Changes asked for are acknowledged but not made; the reply holds the attributes as they are.
	case FUSE_SETATTR: {
		struct fuse_attr_out attr = {};
		attr.attr = attributes_of(in.nodeid, file_size(s));
		fuse_reply(s.fd, in.unique, attr);
		return;
	}
	case FUSE_OPEN: {
		// Direct, so that each write(2) arrives as one write here.
		struct fuse_open_out open = {};
		open.fh = 1;
		open.open_flags = FOPEN_DIRECT_IO;
		fuse_reply(s.fd, in.unique, open);
		return;
	}
	case FUSE_WRITE: {
		const auto *write = reinterpret_cast<const struct fuse_write_in *>(body);
		// The data follow directly after the write's own header. The offset in the request is not
		// used, so contents holds the accepted writes in order of arrival.
		int error = take_write(s, body + sizeof *write, write->size);
		struct fuse_write_out written = {};
		written.size = write->size;
		fuse_reply(s.fd, in.unique, error, &written, sizeof written);
		return;
	}
	case FUSE_FLUSH:
		// The kernel sends a flush at each close of a descriptor, and this error becomes the
		// result of close(2).
		fuse_reply(s.fd, in.unique, s.failures.flush_error, nullptr, 0);
		return;
	case FUSE_RELEASE:
		fuse_reply(s.fd, in.unique, 0, nullptr, 0);
		return;
	case FUSE_FORGET:
	case FUSE_BATCH_FORGET:
	case FUSE_INTERRUPT:
		return; // never answered
	default:
		fuse_reply(s.fd, in.unique, ENOSYS, nullptr, 0);
		return;
	}
}

void serve(fuse_server &s)
{
	// Has to hold the largest write with its headers; the kernel refuses to read a request into a
	// buffer that is too small.
	std::vector<char> buf(sizeof(struct fuse_in_header) + sizeof(struct fuse_write_in) +
			      FUSE_MAX_WRITE + FUSE_MIN_READ_BUFFER);
	while (!s.stop) {
		struct pollfd request = {s.fd, POLLIN, 0};
		// Wakes every 100 ms even without a request, so that stop is noticed.
		if (poll(&request, 1, 100) <= 0)
			continue;
		ssize_t n = read(s.fd, buf.data(), buf.size());
		// ENOENT means that the request was called off before it could be read; the connection is
		// still good.
		if (n == -1 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
			continue;
		if (n < static_cast<ssize_t>(sizeof(struct fuse_in_header)))
			return; // unmounted
		struct fuse_in_header in;
		// Copied out because the buffer's bytes are not typed as a header.
		memcpy(&in, buf.data(), sizeof in);
		answer(s, in, buf.data() + sizeof in);
	}
}

} // namespace

failing_file_system::failing_file_system(const std::string &dir, fuse_failures failures)
    : path(dir), server(new fuse_server)
{
	server->failures = failures;
	server->fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
	if (server->fd == -1) {
		why_not = errno_text("open /dev/fuse");
		return;
	}
	std::string options =
		"fd=" + std::to_string(server->fd) + ",rootmode=40000,user_id=0,group_id=0";
	if (mount("agesweep-test", path.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) ==
	    -1) {
		why_not = errno_text("mount FUSE on " + path);
		return;
	}
	// Started only after the mount, as the device cannot be read before it belongs to one. A
	// running thread also tells the destructor that there is something to unmount.
	server->thread = std::thread(serve, std::ref(*server));
}

// The order matters: the mount is detached, the thread told to stop and waited for, and only then
// are the descriptor and the server it uses given up.
failing_file_system::~failing_file_system()
{
	if (server->thread.joinable()) {
		(void)umount2(path.c_str(), MNT_DETACH);
		server->stop = true;
		server->thread.join();
	}
	if (server->fd != -1)
		close(server->fd);
	delete server;
}

std::string failing_file_system::contents() const
{
	std::lock_guard<std::mutex> held(server->lock);
	return server->contents;
}

// Sets an ACL without named users, each class from its argument. The mode then shows the mask in
// place of the group's bits: user 6, group 7, mask 4 and other 0 read as 0640, and the group gets
// no more than 4.
acl_outcome set_class_acl(const std::string &path, unsigned user, unsigned group, unsigned mask,
			  unsigned other)
{
	uint32_t version = htole32(ACL_XATTR_VERSION);
	std::string acl(reinterpret_cast<const char *>(&version), sizeof version);
	append_entry(acl, ACL_USER_OBJ, user, ACL_NO_ID);
	append_entry(acl, ACL_GROUP_OBJ, group, ACL_NO_ID);
	append_entry(acl, ACL_MASK, mask, ACL_NO_ID);
	append_entry(acl, ACL_OTHER, other, ACL_NO_ID);
	if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0)
		return {};
	return {errno == EOPNOTSUPP, errno_text("cannot set an ACL on " + path)};
}

// Works on a copy, so the entry passed in is unchanged and calls can be nested with in_group.
// Without a group of its own, the entry gets the owner's number as its group in set_age.
entry as(uid_t owner, entry e)
{
	e.owner = static_cast<int>(owner);
	return e;
}

entry in_group(gid_t group, entry e)
{
	e.group = static_cast<int>(group);
	return e;
}

std::string refused(const std::string &path, const char *step)
{
	return "monthpurge: cannot remove '" + path + "': untrusted " + step + " on the way\n";
}

namespace {

std::string replaced_all(std::string text, const std::string &mark, const std::string &with)
{
	// Each search starts again from the beginning, so the replacement must not contain the mark,
	// or the loop would not end.
	for (size_t at; (at = text.find(mark)) != std::string::npos;)
		text.replace(at, mark.size(), with);
	return text;
}

} // namespace

// With root "/tmp/t", "{root}/a" becomes "/tmp/t/a" and "{unrooted}/a" becomes "tmp/t/a". The root
// has to begin with a slash, as its first character is dropped.
std::string rooted(const std::string &text, const std::string &root)
{
	return replaced_all(replaced_all(text, "{unrooted}", root.substr(1)), "{root}", root);
}

// Replaces what the file held. The result of fclose counts, since buffered text may reach the file
// only then.
bool write_text(const std::string &path, const std::string &text)
{
	FILE *f = fopen(path.c_str(), "w");
	bool ok = f != nullptr && fwrite(text.data(), 1, text.size(), f) == text.size();
	if (f != nullptr)
		ok = fclose(f) == 0 && ok;
	return ok;
}
