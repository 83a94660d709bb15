#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "entry.h"

namespace {

// A write of whole lines no longer than this reaches a pipe in one piece,
// so processes that share one pipe never split each other's lines.
constexpr size_t ATOMIC_WRITE = PIPE_BUF;

// The longest path that stat accepts, and the longest program name shown.
constexpr size_t SHOWN_PATH_MAX = PATH_MAX - 1;
constexpr size_t SHOWN_NAME_MAX = NAME_MAX;

// The longest note after a refusal's step: the names of those who could
// have put it there.
constexpr size_t SHOWN_NOTE_MAX = (NAMED_WRITERS_MAX + 1) * (SHOWN_NAME_MAX + 16);

// Room for the longest line the tools make: a diagnostic with the program
// name, the path, a step of it and the note after it escaped byte by byte
// as \xNN, and its wording and reason.  A line that does not fit is cut,
// and still ends with its line ending.
constexpr size_t LINE_ROOM = 4 * (SHOWN_NAME_MAX + 2 * SHOWN_PATH_MAX + SHOWN_NOTE_MAX) + 512;
constexpr size_t EOL_MAX = 2;

struct file_identity {
	bool known;
	dev_t dev;
	ino_t ino;
};

// One output stream: whole lines are queued in buf and leave in writes
// that end at a line ending.
struct line_writer {
	int fd;
	bool every_line = false; // written as each line ends
	bool terminal = false;
	int error = 0; // the first error; once set, nothing more is written
	size_t used = 0;
	file_identity file = {false, 0, 0}; // what fd was when the run started
	char *buf;                          // LINE_ROOM + EOL_MAX bytes
};

// Apart from the writers, so that they take no room in the program file.
char out_buf[LINE_ROOM + EOL_MAX];
char err_buf[LINE_ROOM + EOL_MAX];

// Usable before start_output, for a diagnostic.
line_writer out = {.fd = STDOUT_FILENO, .buf = out_buf};
line_writer err = {.fd = STDERR_FILENO, .every_line = true, .buf = err_buf};

// Waits until a full non-blocking descriptor takes more.  Returns 0, or
// the errno value of a poll that failed.
int wait_writable(int fd)
{
	struct pollfd writable = {fd, POLLOUT, 0};
	while (poll(&writable, 1, -1) == -1)
		if (errno != EINTR)
			return errno;
	return 0;
}

// Writes all of buf to fd.  Returns 0, or the errno value of the error
// that ended it.  Whatever else poll reports, the next write tells.
int write_fully(int fd, const char *buf, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, buf, len);
		if (n >= 0) {
			buf += n;
			len -= static_cast<size_t>(n);
			continue;
		}
		if (errno == EINTR)
			continue;
		if (errno != EAGAIN && errno != EWOULDBLOCK)
			return errno;
		if (int error = wait_writable(fd); error != 0)
			return error;
	}
	return 0;
}

void start_writer(line_writer &w, int fd, bool every_line)
{
	struct stat st;
	w.fd = fd;
	w.error = 0;
	w.used = 0;
	w.file = {false, 0, 0};
	w.terminal = false;
	if (fstatat(fd, "", &st, AT_EMPTY_PATH) == 0) {
		w.file = {true, st.st_dev, st.st_ino};
		w.terminal = S_ISCHR(st.st_mode) && isatty(fd) == 1;
	}
	w.every_line = every_line || w.terminal;
}

bool is_file(const file_identity &file, const struct stat &st)
{
	return file.known && file.dev == st.st_dev && file.ino == st.st_ino;
}

// Once a write has failed, the bytes after it would be spliced onto
// whatever part of the buffer went out: nothing more is written.
void flush(line_writer &w)
{
	if (w.error == 0 && w.used > 0)
		w.error = write_fully(w.fd, w.buf, w.used);
	w.used = 0;
}

void close_writer(line_writer &w)
{
	if (close(w.fd) == -1 && w.error == 0)
		w.error = errno;
	w.fd = -1;
}

// Writes the queued lines when one more of len bytes would make the next
// write longer than a pipe takes in one piece.
void make_room(line_writer &w, size_t len)
{
	if (w.used + len > ATOMIC_WRITE)
		flush(w);
}

// Adds what fits of text to the line being made.
void put(line_writer &w, const char *text, size_t len)
{
	size_t room = LINE_ROOM - w.used;
	size_t n = len < room ? len : room;
	memcpy(w.buf + w.used, text, n);
	w.used += n;
}

void put(line_writer &w, const char *text)
{
	put(w, text, strlen(text));
}

void end_line(line_writer &w, const char *eol)
{
	size_t len = strnlen(eol, EOL_MAX);
	memcpy(w.buf + w.used, eol, len);
	w.used += len;
	if (w.every_line)
		flush(w);
}

// The reader is gone: nobody reads what is written, now or later.  Any
// other error is of an output that cannot be written, such as a full disk.
bool reader_gone(const line_writer &w)
{
	switch (w.error) {
	case EPIPE:
	case ECONNRESET:
	case ECONNREFUSED:
	case ENOTCONN:
	case ESHUTDOWN:
		return true;
	case EIO: // a terminal that hung up; on a file, a failing disk
		return w.terminal;
	default:
		return false;
	}
}

void output_line(const char *text, size_t len, const char *eol)
{
	make_room(out, len + strnlen(eol, EOL_MAX));
	put(out, text, len);
	end_line(out, eol);
}

} // namespace

void start_output()
{
	start_writer(out, STDOUT_FILENO, false);
	start_writer(err, STDERR_FILENO, true);
}

void output_line(const char *text, const char *eol)
{
	output_line(text, strlen(text), eol);
}

bool deliver_output()
{
	flush(out);
	return !reader_gone(out);
}

bool finish_output()
{
	flush(out);
	close_writer(out);
	if (out.error == 0)
		return true;
	diagnose_path("write error", nullptr, strerror(out.error));
	return false;
}

bool receives_run_output(const struct stat &st)
{
	return is_file(out.file, st) || is_file(err.file, st);
}

namespace {

const char *named_escape(unsigned char c)
{
	switch (c) {
	case '\n':
		return "\\n";
	case '\r':
		return "\\r";
	case '\t':
		return "\\t";
	case '\\':
		return "\\\\";
	default:
		return nullptr;
	}
}

// The length of the well-formed UTF-8 sequence that starts at p and ends
// by end, or 0 when none does: a stray continuation byte, an overlong
// form, a surrogate, beyond U+10FFFF, or cut short.
size_t utf8_length(const unsigned char *p, const unsigned char *end)
{
	unsigned char low = 0x80; // the second byte's range
	unsigned char high = 0xbf;
	size_t len = 0;
	if (p[0] >= 0xc2 && p[0] <= 0xdf) {
		len = 2;
	} else if (p[0] >= 0xe0 && p[0] <= 0xef) {
		len = 3;
		low = p[0] == 0xe0 ? 0xa0 : low;
		high = p[0] == 0xed ? 0x9f : high;
	} else if (p[0] >= 0xf0 && p[0] <= 0xf4) {
		len = 4;
		low = p[0] == 0xf0 ? 0x90 : low;
		high = p[0] == 0xf4 ? 0x8f : high;
	}
	if (len == 0 || static_cast<size_t>(end - p) < len || p[1] < low || p[1] > high)
		return 0;
	for (size_t i = 2; i < len; i++)
		if (p[i] < 0x80 || p[i] > 0xbf)
			return 0;
	return len;
}

// How many bytes from p are shown as they are: 0 for a control character,
// which is escaped.  The C1 controls (U+0080 to U+009F) count, which some
// terminals obey as ESC and a letter: as UTF-8, and as single bytes 0x80
// to 0x9F where no UTF-8 sequence starts, as an 8-bit terminal reads them.
// Any other byte stands as it is, as the name's own encoding may mean it.
size_t shown_as_is(const unsigned char *p, const unsigned char *end)
{
	if (*p < 0x80)
		return *p >= 0x20 && *p != 0x7f && *p != '\\' ? 1 : 0;
	size_t len = utf8_length(p, end);
	if (len == 0)
		return *p >= 0xa0 ? 1 : 0;
	if (len == 2 && p[0] == 0xc2 && p[1] < 0xa0)
		return 0;
	return len;
}

void put_escape(line_writer &w, unsigned char c)
{
	static const char hex[] = "0123456789abcdef";
	if (const char *named = named_escape(c)) {
		put(w, named);
		return;
	}
	const char escape[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
	put(w, escape, sizeof escape);
}

// Adds at most max bytes of text, each byte of a control character
// escaped.
void put_escaped(line_writer &w, const char *text, size_t max)
{
	const auto *p = reinterpret_cast<const unsigned char *>(text);
	const unsigned char *end = p + strnlen(text, max);
	while (p < end) {
		size_t n = shown_as_is(p, end);
		if (n == 0) {
			put_escape(w, *p++);
			continue;
		}
		put(w, reinterpret_cast<const char *>(p), n);
		p += n;
	}
}

void put_diagnostic(const char *what, const char *path, const char *reason)
{
	put_escaped(err, program_invocation_short_name, SHOWN_NAME_MAX);
	put(err, ": ");
	put(err, what);
	if (path != nullptr) {
		put(err, " '");
		put_escaped(err, path, SHOWN_PATH_MAX);
		put(err, "'");
	}
	put(err, ": ");
	put(err, reason);
}

} // namespace

void diagnose_path(const char *what, const char *path, const char *reason)
{
	put_diagnostic(what, path, reason);
	end_line(err, "\n");
}

void diagnose_step(const char *what, const char *path, const char *reason, size_t step_len,
		   const char *note)
{
	put_diagnostic(what, path, reason);
	put(err, ": '");
	put_escaped(err, path, step_len < SHOWN_PATH_MAX ? step_len : SHOWN_PATH_MAX);
	put(err, "'");
	if (note != nullptr) {
		put(err, ", ");
		put_escaped(err, note, SHOWN_NOTE_MAX);
	}
	end_line(err, "\n");
}
