#include "output.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// PIPE_BUF: a write of whole lines no longer than this reaches a pipe in
// one piece, so processes that share one pipe never split each other's
// lines.
constexpr size_t OUTPUT_BUFFER_SIZE = 4096;

struct file_identity {
	bool known;
	dev_t dev;
	ino_t ino;
};

struct output_stream {
	bool line_buffered;
	int error; // the first write error; once set, nothing more is written
	size_t used;
	char buf[OUTPUT_BUFFER_SIZE];
	file_identity output_file; // standard output, when the run started
	file_identity error_file;  // standard error, likewise
};

output_stream out;

file_identity identity_of(int fd, struct stat &st)
{
	if (fstatat(fd, "", &st, AT_EMPTY_PATH) == -1)
		return {false, 0, 0};
	return {true, st.st_dev, st.st_ino};
}

bool is_file(const file_identity &file, const struct stat &st)
{
	return file.known && file.dev == st.st_dev && file.ino == st.st_ino;
}

// Once a write has failed, the bytes after it would be spliced onto
// whatever part of the buffer went out: nothing more is written.
void write_queued(const char *buf, size_t len)
{
	if (out.error == 0)
		out.error = write_fully(STDOUT_FILENO, buf, len);
}

void flush_buffer()
{
	write_queued(out.buf, out.used);
	out.used = 0;
}

void append(const char *text, size_t len)
{
	memcpy(out.buf + out.used, text, len);
	out.used += len;
}

} // namespace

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
		// A non-blocking descriptor that is full: wait until it takes
		// more.  Whatever else poll reports, the next write tells.
		struct pollfd writable = {fd, POLLOUT, 0};
		(void)poll(&writable, 1, -1);
	}
	return 0;
}

void start_output()
{
	struct stat st;
	out.error = 0;
	out.used = 0;
	out.output_file = identity_of(STDOUT_FILENO, st);
	out.line_buffered =
		out.output_file.known && S_ISCHR(st.st_mode) && isatty(STDOUT_FILENO) == 1;
	out.error_file = identity_of(STDERR_FILENO, st);
}

void output_line(const char *text, size_t len, const char *eol)
{
	size_t eol_len = strlen(eol);
	if (out.used + len + eol_len > sizeof out.buf)
		flush_buffer();
	if (len + eol_len > sizeof out.buf)
		write_queued(text, len); // longer than the buffer: as it is
	else
		append(text, len);
	append(eol, eol_len);
	if (out.line_buffered)
		flush_buffer();
}

bool deliver_output()
{
	flush_buffer();
	return out.error != EPIPE;
}

bool finish_output()
{
	flush_buffer();
	if (out.error == 0)
		return true;
	report_path("write error", nullptr, strerror(out.error));
	return false;
}

bool receives_run_output(const struct stat &st)
{
	return is_file(out.output_file, st) || is_file(out.error_file, st);
}

namespace {

// A diagnostic is assembled here and written in one piece when it fits.
struct message {
	size_t used;
	char buf[OUTPUT_BUFFER_SIZE];
};

void message_add(message &m, const char *text, size_t len)
{
	while (len > 0) {
		if (m.used == sizeof m.buf) {
			(void)write_fully(STDERR_FILENO, m.buf, m.used);
			m.used = 0;
		}
		size_t n = sizeof m.buf - m.used < len ? sizeof m.buf - m.used : len;
		memcpy(m.buf + m.used, text, n);
		m.used += n;
		text += n;
		len -= n;
	}
}

void message_add(message &m, const char *text)
{
	message_add(m, text, strlen(text));
}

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

void message_add_escaped(message &m, const char *text)
{
	static const char hex[] = "0123456789abcdef";
	for (const char *p = text; *p != '\0'; p++) {
		auto c = static_cast<unsigned char>(*p);
		if (const char *named = named_escape(c)) {
			message_add(m, named);
		} else if (c < 0x20 || c == 0x7f) {
			const char escape[] = {'\\', 'x', hex[c >> 4], hex[c & 0xf]};
			message_add(m, escape, sizeof escape);
		} else {
			message_add(m, p, 1);
		}
	}
}

} // namespace

void report_path(const char *what, const char *path, const char *reason)
{
	message m;
	m.used = 0;
	message_add_escaped(m, program_invocation_short_name);
	message_add(m, ": ");
	message_add(m, what);
	if (path != nullptr) {
		message_add(m, " '");
		message_add_escaped(m, path);
		message_add(m, "'");
	}
	message_add(m, ": ");
	message_add(m, reason);
	message_add(m, "\n");
	(void)write_fully(STDERR_FILENO, m.buf, m.used);
}
