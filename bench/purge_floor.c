/* The least that a month purge of its arguments must do: one stat call
 * each, and one removal for each entry older than 30 days; nothing
 * written. */
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

int main(int argc, char *argv[])
{
	time_t cutoff = time(NULL) - 2592000;
	struct stat st;

	for (int i = 1; i < argc; i++)
		if (stat(argv[i], &st) == 0 && st.st_mtime < cutoff)
			(void)remove(argv[i]);
	return 0;
}
