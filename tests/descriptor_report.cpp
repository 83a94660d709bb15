/*
 * Reads a report's three numbers with one fscanf; a partial match puts all back to -1.
 */
#include "descriptor_report.h"

#include <stdio.h>

descriptor_counts read_descriptor_report(const std::string &path)
{
	descriptor_counts counts;
	FILE *f = fopen(path.c_str(), "re");
	if (f == nullptr)
		return counts;
	if (fscanf(f, "start %ld most %ld end %ld", &counts.start, &counts.most, &counts.end) != 3)
		counts = {};
	fclose(f);
	return counts;
}
