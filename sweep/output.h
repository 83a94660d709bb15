// The tools' standard output and their diagnostics, written with write(2)
// in whole lines and nothing in between that could drop or splice bytes.
#ifndef AGESWEEP_OUTPUT_H
#define AGESWEEP_OUTPUT_H

#include <stddef.h>
#include <sys/stat.h>

// Takes standard output as it stands now: full buffering, or line by line
// on a terminal.  Also notes which files receive the run's output and
// diagnostics.
void start_output();

// Queues one line of output: text, then the line ending eol (at most two
// bytes).  A write is made only of whole lines, and of no more than
// PIPE_BUF bytes unless one line alone is longer.
void output_line(const char *text, const char *eol);

// Hands every queued line to the system, before an entry is acted on.
// Returns false when the reader of the output has gone away: the pipe,
// socket or terminal has no one at the other end.
bool deliver_output();

// Delivers the rest and closes standard output; when a write or the close
// failed, says why (the first error) and returns false.
bool finish_output();

// Whether st is the file that received standard output or standard error
// when the run started.
bool receives_run_output(const struct stat &st);

// "prog: what 'path': reason", or "prog: what: reason" for a null path, in
// one write, with control characters and backslashes escaped so that one
// diagnostic is always one line.
void diagnose_path(const char *what, const char *path, const char *reason);

// The same, then ": 'step'", the step being the first step_len bytes of
// path, and ", note" unless note is null, both escaped as the path is.
void diagnose_step(const char *what, const char *path, const char *reason, size_t step_len,
		   const char *note);

#endif
