#include "run.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "texts.h"
#include "users.h"

extern char **environ;

namespace {

std::string read_all_from(int fd)
{
	std::string text;
	char buf[4096];
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		text.append(buf, static_cast<size_t>(n));
	return text;
}

bool open_onto(const char *path, int flags, int fd)
{
	int opened = open(path, flags | O_CLOEXEC, 0644);
	return opened != -1 && dup2(opened, fd) != -1;
}

// Where one of the program's streams goes: the program's end, and the
// reader's end in this process.
struct stream_ends {
	int program = -1;
	int reader = -1;
	bool messages = false;     // each read takes one write of the program
	std::string terminal = {}; // the program opens this as its terminal
};

bool set_buffer(int fd, int option, int size)
{
	return setsockopt(fd, SOL_SOCKET, option, &size, sizeof size) == 0;
}

bool set_small_buffer(int fd, int option)
{
	return set_buffer(fd, option, 4096);
}

// Room for the longest diagnostic as one message, and far less than the
// output of the tests that fill it.
constexpr int MESSAGE_BUFFER = 16384;

bool open_tcp(stream_ends &ends)
{
	struct sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	auto *any = reinterpret_cast<struct sockaddr *>(&addr);
	socklen_t len = sizeof addr;
	int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
	ends.reader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (ends.reader == -1 || grantpt(ends.reader) != 0 || unlockpt(ends.reader) != 0 ||
	    ptsname_r(ends.reader, name, sizeof name) != 0)
		return false;
	ends.terminal = name;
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

bool open_pair(int domain, int type, stream_ends &ends)
{
	int fds[2];
	if ((domain == AF_UNIX ? socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds)
			       : pipe2(fds, O_CLOEXEC)) == -1)
		return false;
	ends.reader = fds[0];
	ends.program = fds[1];
	ends.messages = domain == AF_UNIX && type != SOCK_STREAM;
	return true;
}

bool open_ends(output_to to, stream_ends &ends)
{
	switch (to) {
	case output_to::pipe_without_reader:
		// The reader's end is closed before the program starts.
		if (!open_pair(AF_UNSPEC, 0, ends))
			return false;
		close(ends.reader);
		ends.reader = -1;
		return true;
	case output_to::nonblocking_pipe:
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
		return dup2(out.program, STDOUT_FILENO) != -1;
	}
}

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

// The reader's side of one stream.
struct stream_read {
	int fd;
	bool messages;
	long takes; // -1: to the end
	std::string text = {};
	std::vector<std::string> records = {};
};

// Reads once from s; false when s is done with: at its end (a terminal
// that the program has left reads EIO), or when it has taken enough.
bool read_some(stream_read &s)
{
	static char buf[1 << 17];
	size_t want = sizeof buf;
	if (!s.messages && s.takes >= 0)
		want = std::min(want, static_cast<size_t>(s.takes) - s.text.size());
	ssize_t n = read(s.fd, buf, want);
	if (n == -1 && (errno == EINTR || errno == EAGAIN))
		return true;
	if (n <= 0)
		return false;
	s.text.append(buf, static_cast<size_t>(n));
	if (s.messages)
		s.records.emplace_back(buf, static_cast<size_t>(n));
	return s.takes < 0 || s.text.size() < static_cast<size_t>(s.takes);
}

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
	for (stream_read *s : streams)
		if (s->takes == 0)
			finish_reading(*s);
	std::erase_if(streams, [](const stream_read *s) { return s->fd == -1; });
	int exit_fd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
	bool exited = exit_fd == -1;
	while (!streams.empty()) {
		std::vector<struct pollfd> fds;
		for (const stream_read *s : streams)
			fds.push_back({s->fd, POLLIN, 0});
		if (!exited)
			fds.push_back({exit_fd, POLLIN, 0});
		int ready = poll(fds.data(), fds.size(), exited ? 0 : -1);
		if (ready == -1 && errno == EINTR)
			continue;
		if (ready <= 0)
			break;
		for (size_t i = 0; i < streams.size(); i++)
			if (fds[i].revents != 0 && !read_some(*streams[i]))
				finish_reading(*streams[i]);
		exited = exited || fds.back().revents != 0;
		std::erase_if(streams, [](const stream_read *s) { return s->fd == -1; });
	}
	for (stream_read *s : streams)
		finish_reading(*s);
	if (exit_fd != -1)
		close(exit_fd);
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

bool enter_own_mounts(const run_options &options)
{
	if (options.binds.empty() && !options.without_proc)
		return true;
	if (unshare(CLONE_NEWNS) == -1 ||
	    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1)
		return false;
	for (const auto &[from, onto] : options.binds)
		if (mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == -1)
			return false;
	return !options.without_proc || mount("empty", "/proc", "tmpfs", 0, nullptr) == 0;
}

// The child's half of run_program, after run_in_child has redirected its
// output and entered its directory; returns only when exec failed.
int exec_child(const std::string &program, const std::vector<char *> &argv, char *const *envp,
	       const run_options &options, const stream_ends &out, const stream_ends &err)
{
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
	if (options.ignore_sigpipe)
		signal(SIGPIPE, SIG_IGN);
	if (options.ignore_sighup)
		signal(SIGHUP, SIG_IGN);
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

} // namespace

std::string read_all(int fd)
{
	(void)lseek(fd, 0, SEEK_SET);
	return read_all_from(fd);
}

// waitpid without WUNTRACED reports only an exit or a signal.
std::string wait_status_text(int wait_status)
{
	if (WIFEXITED(wait_status))
		return exited(WEXITSTATUS(wait_status));
	return killed(WTERMSIG(wait_status));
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

	stream_ends out;
	stream_ends err;
	if (!open_ends(options.out, out) ||
	    (options.errors_to_messages && !open_ends(output_to::seqpacket_socket, err))) {
		run_result broken = {"", errno_text("harness: output"), "not run"};
		close_ends(out);
		close_ends(err);
		return broken;
	}
	stream_read out_read = {out.reader, out.messages, options.reader_takes};
	stream_read err_read = {err.reader, err.messages, -1};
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
	run_result result = run_in_child(
		options.cwd, [&] { return exec_child(program, argv, env, options, out, err); },
		reader);
	if (out.program != -1)
		close(out.program);
	if (err.program != -1)
		close(err.program);
	if (options.errors_to_messages)
		result.err = err_read.text;
	result.out_messages = out_read.records;
	result.err_messages = err_read.records;
	return result;
}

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
		fflush(stdout);
		_exit(status);
	}
	std::string read_meanwhile;
	if (pid != -1 && while_running)
		read_meanwhile = while_running(pid);
	int wait_status = 0;
	if (pid == -1 || waitpid(pid, &wait_status, 0) == -1)
		return {"", errno_text("harness: fork"), "not run"};

	run_result result = {read_meanwhile + read_all(fileno(out_file)),
			     read_all(fileno(err_file)), wait_status_text(wait_status)};
	fclose(out_file);
	fclose(err_file);
	return result;
}
