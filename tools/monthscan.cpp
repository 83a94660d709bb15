// monthscan: name the entries not modified for more than 30 days.
#include "sweep.h"

static const sweep_profile monthscan = {AGE_LIMIT_MONTH, nullptr};

int main(int argc, char *argv[])
{
	return scan_paths(argc, argv, monthscan);
}
