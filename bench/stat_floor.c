/* The least that any scan of its arguments must do: one stat call each,
 * and nothing written. */
#include <sys/stat.h>

int main(int argc, char *argv[])
{
	struct stat st;

	for (int i = 1; i < argc; i++)
		(void)stat(argv[i], &st);
	return 0;
}
