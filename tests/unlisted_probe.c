/* What the group database tells of each gid given: one line each,
 * "GID NAME listed" or "GID NAME unlisted" as the listing of all groups
 * holds it or not, or "GID none" when a lookup by id finds nothing.  For
 * the rows that rely on a name service that lists nothing (nss_unlisted.c),
 * to tell that it answers as they say. */
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int is_listed(gid_t gid)
{
	int listed = 0;
	setgrent();
	for (const struct group *gr; (gr = getgrent()) != NULL;)
		listed = listed || gr->gr_gid == gid;
	endgrent();
	return listed;
}

int main(int argc, char **argv)
{
	for (int i = 1; i < argc; i++) {
		gid_t gid = (gid_t)strtoul(argv[i], NULL, 10);
		const struct group *gr = getgrgid(gid);
		if (gr == NULL) {
			printf("%u none\n", (unsigned)gid);
			continue;
		}
		char name[256];
		snprintf(name, sizeof name, "%s", gr->gr_name);
		printf("%u %s %s\n", (unsigned)gid, name, is_listed(gid) ? "listed" : "unlisted");
	}
	return 0;
}
