// yearpurge: name and remove the entries not modified for more than 365 days.
#include "purge.h"
#include "sweep.h"

static const sweep_profile yearpurge = {AGE_LIMIT_YEAR, purge_entry};

int main(int argc, char *argv[])
{
	return purge_paths(argc, argv, yearpurge);
}
