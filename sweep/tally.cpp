/*
 * Formats name and count lines for output_line, then settles the exit status.
 */
#include "tally.h"

#include <stdlib.h>

#include "output.h"

namespace {

void output_count(int count)
{
	char digits[16];
	char *p = digits + sizeof digits;
	*--p = '\0';
	auto n = static_cast<unsigned>(count);
	// Digits fill backwards, 120 as 0, 2, 1; zero still yields one.
	do
		*--p = static_cast<char>('0' + n % 10);
	while ((n /= 10) != 0);
	output_line(p, "\n");
}

} // namespace

void output_name(const char *path)
{
	output_line(path, "\r\n");
}

int finish_sweep(int inactive_count, int status)
{
	output_count(inactive_count);
	// Failed output overrides the caller's status.
	if (!finish_output())
		status = EXIT_FAILURE;
	return status;
}
