// The tools' standard output and their diagnostics, written with write(2)
// and nothing in between that could drop or splice bytes.
#ifndef AGESWEEP_OUTPUT_H
#define AGESWEEP_OUTPUT_H

#include <string.h>
#include <sys/stat.h>

// Writes all of buf to fd, waiting while a non-blocking descriptor is
// full.  Returns 0, or the errno value of the error that ended it.
int write_fully(int fd, const char *buf, size_t len);

// Takes standard output as it stands now: full buffering, or line by line
// on a terminal.  Also notes which files receive the run's output and
// diagnostics.
void start_output();

// Queues one line of output: text, then the line ending eol.  A write is
// made only of whole lines, unless one line alone exceeds the buffer.
void output_line(const char *text, size_t len, const char *eol);

inline void output_line(const char *text, const char *eol)
{
	output_line(text, strlen(text), eol);
}

// Hands every queued line to the system, before an entry is acted on.
// Returns false when the reader of the output has gone away.
bool deliver_output();

// Delivers the rest; when any write failed, says why (the first error)
// and returns false.
bool finish_output();

// Whether st is the file that received standard output or standard error
// when the run started.
bool receives_run_output(const struct stat &st);

// "prog: what 'path': reason", or "prog: what: reason" for a null path,
// with control bytes and backslashes escaped so that one diagnostic is
// always one line.
void report_path(const char *what, const char *path, const char *reason);

#endif
