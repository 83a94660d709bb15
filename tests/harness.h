// Fixtures and process runs shared by the tests.
#ifndef AGESWEEP_TESTS_HARNESS_H
#define AGESWEEP_TESTS_HARNESS_H

#include <sys/types.h>
#include <time.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// The other users of the tests that run as root.
constexpr uid_t NOBODY = 65534;
constexpr uid_t THIRD_USER = 65533;
constexpr gid_t NOGROUP = 65534; // a group of no user's own

// A program under test: the name it runs as (argv[0]), where the build put
// it, whether it removes what it names, and what follows each removal.
struct program {
	const char *name;
	const char *path;
	bool purges;
	const char *removal_line;
};

void PrintTo(const program &p, std::ostream *os);

extern const program monthscan;
extern const program yearpurge;
extern const program monthpurge;
extern const program monthpurge_notice; // built with status code m

// The tracer that the tests which make a program's calls fail run it under.
extern const char *const strace_path;

enum class entry_type { file, dir, link, hard_link };

// One entry of a fixture tree.  Ages are in seconds before the fixture's
// instant; for a link they set the link's own time, which stat does not see.
struct entry {
	std::string path;
	entry_type type;
	time_t age;
	std::string target = {}; // of a link; of a hard link, relative to the root
	int mode = -1;           // -1: the default for the type
	int owner = -1;          // user, and group unless set; -1: whoever builds the fixture
	std::optional<time_t> access_age = std::nullopt; // none: the age
	int group = -1;                                  // -1: as the owner
};

constexpr time_t days(time_t n)
{
	return n * 86400;
}

// A fresh directory that an unprivileged user may search; removed, with all
// below it, when the object goes.
struct temp_dir {
	std::string path;
	temp_dir();
	~temp_dir();
	temp_dir(const temp_dir &) = delete;
	temp_dir &operator=(const temp_dir &) = delete;
};

// Creates the entries below root, then sets their times against now, the
// last-listed first so that a directory's own time is set after its
// contents are made.  Returns what went wrong, or an empty string.
std::string build_fixture(const std::string &root, const std::vector<entry> &entries, time_t now);

// Whether the fixture sets owners, which only root may do.
bool sets_owners(const std::vector<entry> &entries);

// Every entry below root, relative, sorted; directories end in a slash.
// Permissions below root are opened up first.
std::vector<std::string> list_tree(const std::string &root);

// One entry below root as a snapshot records it.
struct tree_entry {
	std::string path; // as list_tree gives it
	unsigned mode;
	long long size;
	unsigned owner;
	long long mtime_ns;
	bool operator==(const tree_entry &) const = default;
};

void PrintTo(const tree_entry &e, std::ostream *os);

// Every entry below root with its type, mode, size, owner and
// modification time, in list_tree's order.
std::vector<tree_entry> snapshot_tree(const std::string &root);

// A copy of the program at path in a directory that everyone may search,
// for runs as another user who may not reach the build tree.
std::string runnable_by_anyone(const std::string &path);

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

// Why the program's runs cannot have mount namespaces of their own, with
// their mounts private, as binds and without_proc need: no namespaces, or
// a root directory that is no mount point.  Empty when they can.
std::string own_mounts_refused();
bool can_have_own_mounts(); // the same, as a yes or no

// Why this process cannot build entries with the owners and groups that
// they name: only root may give entries away, and root of a user
// namespace only to the ids mapped in it.  Empty when it can, or when
// they name none.
std::string cannot_set_owners(const std::vector<entry> &entries);

// Why a run as nobody (unprivileged, start_as_nobody) cannot be made: not
// root, or root of a user namespace where nobody has no id.  Empty when it
// can.
std::string cannot_become_nobody();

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

// Gives this process mounts of its own, so that whatever a test mounts
// goes with the process; false when that is not allowed (not root, no
// namespaces, a root directory that is no mount point), and
// private_mounts_refused says why.
bool private_mounts();
std::string private_mounts_refused();

// Mounts a fresh tmpfs on the directory path, and detaches it when the
// object goes.  why_not says why it could not be mounted, if it could not.
struct tmpfs_mount {
	std::string path;
	std::string why_not;
	explicit tmpfs_mount(const std::string &path);
	~tmpfs_mount();
	tmpfs_mount(const tmpfs_mount &) = delete;
	tmpfs_mount &operator=(const tmpfs_mount &) = delete;
};

// How the file system below fails: the writes after it holds write_limit
// bytes, and every flush, which close(2) reports, as NFS or a disk quota
// may report an error only at close.
struct fuse_failures {
	long write_limit = -1; // -1: every write succeeds
	int write_error = 0;
	int flush_error = 0; // 0: flushes succeed
};

struct fuse_server;

// A file system of one empty regular file, "file", held in memory and
// served over FUSE by a thread of this process, mounted on the directory
// path while the object lives.  why_not says why it could not be mounted,
// if it could not.
struct failing_file_system {
	std::string path;
	std::string why_not;
	failing_file_system(const std::string &path, fuse_failures failures);
	~failing_file_system();
	failing_file_system(const failing_file_system &) = delete;
	failing_file_system &operator=(const failing_file_system &) = delete;
	std::string contents() const; // what "file" holds
	fuse_server *server;
};

// Why this process cannot give entries to nobody and run programs as her:
// cannot_set_owners or cannot_become_nobody.  Empty when it can.
std::string cannot_act_as_nobody();

// Why a walk from / to path may meet a directory that the tools do not
// trust, as this process sees them: one that is not root's (in a user
// namespace, the machine's root shows as nobody) or that others may write
// and that is not sticky.  Empty when every directory above path is
// root's alone.
std::string way_not_roots(const std::string &path);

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

// The library that renames SHIM_MOVE_FROM to SHIM_MOVE_TO (from the
// program's directory) just before the program first opens "..", for
// run_options.preload; see dot_dot_shim.c.  For a run as nobody, pass it
// through runnable_by_anyone.
extern const char *const DOT_DOT_SHIM;

// The library that counts the descriptors a program has open, for
// run_options.preload; see descriptor_count_shim.c.  The counts go to the
// file that DESCRIPTOR_REPORT names.
extern const char *const DESCRIPTOR_COUNT_SHIM;

struct descriptor_counts {
	long start = -1; // when it started, the report's own included
	long most = -1;  // the most that it had open at an open or a status query
	long end = -1;   // when it exited
};

// The counts of a report, all -1 when there is none.
descriptor_counts read_descriptor_report(const std::string &path);

// The directory that holds libnss_unlisted.so.2 (nss_unlisted.c), a name
// service of groups that lists none of them, for a run's LD_LIBRARY_PATH;
// and the program that tells what the group database says of some gids
// (unlisted_probe.c).
extern const char *const NSS_UNLISTED_DIRECTORY;
extern const char *const UNLISTED_PROBE;

// A lying file system (lying_fs.c) mounted at dir and served by server:
// everything in it says root owns it.  It holds d/, out (a link to a given
// absolute target), d/up (a link to ../..), empty (a link with an empty
// target), broken (a link that cannot be read) and a directory with a
// 300-byte name that holds d/.
struct lying_mount {
	std::string dir;
	pid_t server = -1;
};

// Mounts the lying file system onto the empty directory dir, its link out
// leading to out_target.  Returns once the mount answers, with an empty
// string, or with a reason to skip.  Mounted without allow_other, it
// answers root alone, not a run as nobody.
std::string mount_lying_fs(const std::string &dir, const std::string &out_target,
			   lying_mount &lying);

// Detaches the mount and ends its server; for a teardown, so it does
// nothing when nothing is mounted, and may be called again.
void unmount_lying_fs(lying_mount &lying);

// A bind mount of root's that nobody has moved from a mount namespace of
// her own, where it never showed: now mounted at at.
struct moved_mount {
	std::string at;
};

// Nobody makes a user and mount namespace of her own, with her mounts
// private; root then bind-mounts source onto m, an empty directory of hers
// in a directory in which she may rename it (a sticky one that everyone may
// write); in her namespace m is no mount point, so she renames it to
// listed, and root's mount goes with it.  Paths absolute.  Returns once the
// mount shows at listed in root's namespace, with an empty string, or with
// a reason to skip.
std::string bind_then_move_away(const std::string &source, const std::string &m,
				const std::string &listed, moved_mount &moved);

// Detaches the mount wherever it is; may be called again.
void detach_moved_mount(moved_mount &moved);

// What became of an ACL asked for.
struct acl_outcome {
	bool refused = false; // by the file system, or no id for nobody: a reason to skip
	std::string error;    // empty when the ACL is set
};

// What setfacl -m u:65534:rwx path does to an entry without ACL entries of
// its own (an ACL that has some is replaced): the owner, group and others
// keep their permissions, nobody gets all three, and the mask lets hers
// through.  Done with setxattr, so that it needs no program.
acl_outcome grant_nobody_rwx(const std::string &path);

// The same with the permissions perm (bits of rwx) for nobody: 0 denies
// nobody what the mode would give her.
acl_outcome give_nobody(const std::string &path, unsigned perm);

// An access ACL on path of the owner's, the owning group's, the mask's and
// the others' entries alone, each rwx bits, as setfacl -m
// u::U,g::G,m::M,o::O leaves an entry without named entries: the mode's
// group bits become the mask, and the owning group keeps its own.
acl_outcome set_class_acl(const std::string &path, unsigned user, unsigned group, unsigned mask,
			  unsigned other);

// A fixture's entry owned by owner, and in group.
entry as(uid_t owner, entry e);
entry in_group(gid_t group, entry e);

// What a purge says of an entry it judged but did not remove, the way to
// it untrusted at a step of the kind given ("directory", "'..'").
std::string refused(const std::string &path, const char *step);

// text with {root} for root, and {unrooted} for root without its leading
// slash: a relative path that names it only from /.
std::string rooted(const std::string &text, const std::string &root);

// Writes text, every byte of it, to the file path.
bool write_text(const std::string &path, const std::string &text);

#endif
