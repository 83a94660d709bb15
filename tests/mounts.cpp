/*
 * Mounts a tmpfs or a small FUSE file system for the lifetime of an object. The FUSE constructor
 * opens /dev/fuse, mounts with that descriptor and then starts a thread, in which serve reads one
 * request at a time and answer handles it. Written bytes gather in fuse_server::contents, which
 * the test reads through contents() from another thread, so both sides take the lock. The
 * destructor detaches the mount, joins the thread and only then closes the descriptor and frees
 * the shared state.
 */
#include "mounts.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "texts.h"

tmpfs_mount::tmpfs_mount(const std::string &dir) : path(dir)
{
	if (mount("agesweep-test", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") == -1)
		why_not = errno_text("mount tmpfs on " + path);
}

tmpfs_mount::~tmpfs_mount()
{
	// After a failed mount why_not is set, and a umount2 here could detach something else mounted
	// on path.
	if (why_not.empty())
		(void)umount2(path.c_str(), MNT_DETACH);
}

// The file system's only file, and what it answers.
struct fuse_server {
	int fd = -1;
	fuse_failures failures;
	std::atomic<bool> stop = false;
	std::mutex lock;
	std::string contents;
	std::thread thread;
};

namespace {

constexpr uint64_t FILE_NODE = 2;
constexpr uint32_t FUSE_MAX_WRITE = 65536;

void fuse_reply(int fd, uint64_t unique, int error, const void *body, size_t len)
{
	// The kernel takes errors as negative errno values with no body, so ENOENT goes out as a bare
	// header with error -2. writev sends header and body in one call because the device expects a
	// whole reply per write.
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
	// A write is refused whole, never cut short: with a limit of 20 and 14 bytes held, 6 more are
	// taken but 7 more are not, and contents stays at 14.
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
		// The kernel may speak a different minor version of the protocol; the lower one is what
		// both sides understand.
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
		struct fuse_entry_out entry = {};
		entry.nodeid = FILE_NODE;
		entry.generation = 1;
		entry.attr = attributes_of(FILE_NODE, file_size(s));
		fuse_reply(s.fd, in.unique, entry);
		return;
	}
	case FUSE_GETATTR:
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
		int error = take_write(s, body + sizeof *write, write->size);
		struct fuse_write_out written = {};
		written.size = write->size;
		fuse_reply(s.fd, in.unique, error, &written, sizeof written);
		return;
	}
	case FUSE_FLUSH:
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
	// The kernel refuses a read into a buffer that could not hold the largest request, so there is
	// room for both headers and FUSE_MAX_WRITE bytes, and FUSE_MIN_READ_BUFFER more.
	std::vector<char> buf(sizeof(struct fuse_in_header) + sizeof(struct fuse_write_in) +
			      FUSE_MAX_WRITE + FUSE_MIN_READ_BUFFER);
	while (!s.stop) {
		struct pollfd request = {s.fd, POLLIN, 0};
		// The timeout of 100 ms lets the loop look at stop again even when no request comes.
		if (poll(&request, 1, 100) <= 0)
			continue;
		ssize_t n = read(s.fd, buf.data(), buf.size());
		if (n == -1 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
			continue;
		// The cast keeps the comparison signed; against a bare sizeof, a read result of -1 would
		// turn into a huge unsigned value and pass.
		if (n < static_cast<ssize_t>(sizeof(struct fuse_in_header)))
			return; // unmounted
		struct fuse_in_header in;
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
	server->thread = std::thread(serve, std::ref(*server));
}

failing_file_system::~failing_file_system()
{
	// The thread is started only after a successful mount, so joinable also tells whether there is
	// a mount to detach.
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
