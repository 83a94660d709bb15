/* A plain C month scan: one stat call each, and the name and count lines
 * through stdio's printf.  The reference for the tools' start-up cost. */
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

int main(int argc, char *argv[])
{
	time_t cutoff = time(NULL) - 2592000;
	struct stat st;
	int count = 0;

	for (int i = 1; i < argc; i++)
		if (stat(argv[i], &st) == 0 && st.st_mtime < cutoff) {
			printf("%s\r\n", argv[i]);
			count++;
		}
	printf("%d\n", count);
	return fflush(stdout) == EOF;
}
