#include "harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char **environ;

namespace {

const uid_t nobody = 65534;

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
	struct timespec times[2] = {{now - e.age, 0}, {now - e.age, 0}};
	if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == -1)
		return errno_text("set time of " + e.path);
	// The mode comes last, so that a directory closed to everyone has had
	// its contents made and its time set.
	if (e.mode != -1 && chmod(path.c_str(), static_cast<mode_t>(e.mode)) == -1)
		return errno_text("chmod " + e.path);
	return {};
}

std::string read_all(int fd)
{
	std::string text;
	char buf[4096];
	(void)lseek(fd, 0, SEEK_SET);
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		text.append(buf, static_cast<size_t>(n));
	return text;
}

std::string describe(int wait_status)
{
	if (WIFEXITED(wait_status))
		return exited(WEXITSTATUS(wait_status));
	if (WIFSIGNALED(wait_status))
		return killed(WTERMSIG(wait_status));
	return "stopped";
}

// Points standard output where the options say; the capture file is
// already there.
bool redirect_output(output_to out, int pipe_fd)
{
	switch (out) {
	case output_to::capture:
		return true;
	case output_to::closed:
		return close(STDOUT_FILENO) == 0;
	case output_to::pipe_without_reader:
		return dup2(pipe_fd, STDOUT_FILENO) != -1;
	case output_to::dev_full: {
		int fd = open("/dev/full", O_WRONLY);
		return fd != -1 && dup2(fd, STDOUT_FILENO) != -1;
	}
	}
	return false;
}

// The child's half of run_program, after run_in_child has redirected its
// output and entered its directory; returns only when exec failed.
int exec_child(const std::string &program, const std::vector<char *> &argv,
	       const run_options &options, int pipe_fd)
{
	if (!redirect_output(options.out, pipe_fd)) {
		perror("harness: redirect output");
		return 127;
	}
	if (options.ignore_sigpipe)
		signal(SIGPIPE, SIG_IGN);
	if (options.unprivileged && geteuid() == 0 &&
	    (setgroups(0, nullptr) == -1 || setgid(nobody) == -1 || setuid(nobody) == -1)) {
		perror("harness: drop privileges");
		return 127;
	}
	execve(program.c_str(), argv.data(), environ);
	perror("harness: exec");
	return 127;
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

namespace {
// Gives the owner back read, write and search permission below root, so
// that a fixture closed to its own user can be listed and removed.
void open_up(const std::string &root)
{
	std::string cmd = "chmod -R u+rwX '" + root + "'";
	(void)system(cmd.c_str());
}
} // namespace

temp_dir::~temp_dir()
{
	open_up(path);
	std::string cmd = "rm -rf '" + path + "'";
	(void)system(cmd.c_str());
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

namespace {
std::vector<std::string> walked;
std::string walk_root;
bool with_details;

int note_entry(const char *path, const struct stat *st, int type, struct FTW *)
{
	std::string rel = path + walk_root.size();
	if (rel.empty())
		return 0;
	rel.erase(0, 1);
	if (type == FTW_D || type == FTW_DNR)
		rel += "/";
	if (with_details)
		rel += " size " + std::to_string(st->st_size) + " mode " +
		       std::to_string(st->st_mode) + " mtime " +
		       std::to_string(st->st_mtim.tv_sec) + "." +
		       std::to_string(st->st_mtim.tv_nsec);
	walked.push_back(rel);
	return 0;
}

std::vector<std::string> walk(const std::string &root, bool details)
{
	walked.clear();
	walk_root = root;
	with_details = details;
	(void)nftw(root.c_str(), note_entry, 16, FTW_PHYS);
	std::sort(walked.begin(), walked.end());
	return walked;
}
} // namespace

std::vector<std::string> list_tree(const std::string &root)
{
	open_up(root);
	return walk(root, false);
}

std::string snapshot_tree(const std::string &root)
{
	std::string text;
	for (const std::string &line : walk(root, true))
		text += line + "\n";
	return text;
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

	// The reader's end is closed before the child starts.
	int pipe_fds[2] = {-1, -1};
	if (options.out == output_to::pipe_without_reader) {
		if (pipe(pipe_fds) == -1)
			return {"", errno_text("harness: pipe"), "not run"};
		close(pipe_fds[0]);
	}
	run_result result = run_in_child(
		options.cwd, [&] { return exec_child(program, argv, options, pipe_fds[1]); });
	if (pipe_fds[1] != -1)
		close(pipe_fds[1]);
	return result;
}

run_result run_in_child(const std::string &cwd, const std::function<int()> &body)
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
	int wait_status = 0;
	if (pid == -1 || waitpid(pid, &wait_status, 0) == -1)
		return {"", errno_text("harness: fork"), "not run"};

	run_result result = {read_all(fileno(out_file)), read_all(fileno(err_file)),
			     describe(wait_status)};
	fclose(out_file);
	fclose(err_file);
	return result;
}
