/*
 * Gives the paths set by the build's macros external linkage, and has GoogleTest print a program
 * by name.
 */
#include "programs.h"

const char *const strace_path = "/usr/bin/strace";
const char *const DOT_DOT_SHIM = DOT_DOT_SHIM_PATH;
const char *const DESCRIPTOR_COUNT_SHIM = DESCRIPTOR_COUNT_SHIM_PATH;
const char *const NSS_UNLISTED_DIRECTORY = NSS_UNLISTED_DIR;
const char *const UNLISTED_PROBE = UNLISTED_PROBE_PATH;

void PrintTo(const program &p, std::ostream *os)
{
	*os << p.name;
}
