// Runs of programs and of functions in a child process, with where their
// output goes and what reads it, and what they wrote and how they ended.
#ifndef AGESWEEP_TESTS_RUN_H
#define AGESWEEP_TESTS_RUN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class output_to {
	capture,
	dev_full,
	closed,
	pipe_without_reader,
	// A pipe that the program finds non-blocking, whose reader waits
	// reader_pause_ms and then reads, as below.
	nonblocking_pipe,
	// The same with a stream socket, as a service's journal stream is,
	// with a send buffer small enough that writes come up short.
	nonblocking_socket,
	// A TCP connection on the loopback network, with small buffers.
	tcp_socket,
	// Unix sockets that keep each write a message of its own, with a send
	// buffer that some kilobytes fill.
	seqpacket_socket,
	datagram_socket,
	// A pseudo-terminal in raw mode, the program's controlling terminal,
	// whose reader is its master side: closing that hangs it up.
	terminal,
	// out_file below cwd, opened for appending.
	append_to_file,
};

struct run_options {
	std::string cwd = {};
	output_to out = output_to::capture;
	bool ignore_sigpipe = false;
	bool ignore_sighup = false;
	bool unprivileged = false; // as nobody when run as root
	bool empty_argv = false;
	// The reader of a pipe, socket or terminal waits this long, then
	// reads reader_takes bytes (a message socket: whole messages until it
	// has that many) and closes its end; -1: reads to the end.
	int reader_pause_ms = 200;
	long reader_takes = -1;
	std::string out_file = {};
	bool errors_to_file = false;     // standard error appended to out_file
	bool errors_to_messages = false; // to a SOCK_SEQPACKET socket, read to the end
	long file_size_limit = -1;       // bytes; -1: none
	long open_files_limit = -1;      // RLIMIT_NOFILE; -1: as it is
	// "NAME=value" each, in place of the inherited variable of that name.
	std::vector<std::string> env = {};
	// A library for LD_PRELOAD; a sanitized program is then told not to
	// insist that its runtime comes first.
	std::string preload = {};
	// A mount namespace of the program's own, with each file bound onto
	// the other (the user and group databases of a test), and /proc
	// hidden under an empty tmpfs when asked.
	std::vector<std::pair<std::string, std::string>> binds = {};
	bool without_proc = false;
};

struct run_result {
	std::string out;
	std::string err;
	std::string status; // "exit N" or "killed by SIG"
	// On a message socket, each write of the program as it arrived.
	std::vector<std::string> out_messages = {};
	std::vector<std::string> err_messages = {};
};

std::string exited(int code);
std::string killed(int sig);

// Runs program with argv[0] set to name and the arguments as given.
run_result run_program(const std::string &program, const std::string &name,
		       const std::vector<std::string> &args, const run_options &options);

// Runs body in a child process in directory cwd and captures what it
// writes; while_running, when given, runs in the parent meanwhile, with the
// child's process id, and may return what it read of the child's output.
run_result run_in_child(const std::string &cwd, const std::function<int()> &body,
			const std::function<std::string(pid_t)> &while_running = {});

// What waitpid's status says, as run_result.status gives it.
std::string wait_status_text(int wait_status);

// Everything that the file fd holds, read from its start.
std::string read_all(int fd);

#endif
