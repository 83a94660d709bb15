/*
 * timer ROUNDS DIR LIST SETUP -- COMMAND... [-- COMMAND...]...
 *
 * Runs each command once a round, in the order given (A B A B ...), in
 * directory DIR with standard output on /dev/null, and prints a line for
 * each:
 *
 *     NAME WALL_MEDIAN WALL_LOWEST PEAK_RSS CPU_MEDIAN CPU_LOWEST
 *
 * times in milliseconds, the CPU time being the command's user and system
 * time as wait4 reports them, and the highest peak resident size in
 * kilobytes.  ROUNDS is from 1 to 101, and there are at most eight
 * commands.  In a command the word {} stands for every path in LIST
 * (NUL-separated), handed over in one exec as a glob would hand them.
 * SETUP, unless it is "-", is a shell command run before every timed run
 * and not timed.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_COMMANDS 8
#define MAX_ROUNDS 101

struct command {
	char **argv;
	double wall_ms[MAX_ROUNDS];
	double cpu_ms[MAX_ROUNDS];
	long max_rss_kb;
};

static char *list_data;
static size_t list_size;
static size_t list_count;

static void die(const char *what)
{
	perror(what);
	exit(2);
}

static int print_usage(void)
{
	fprintf(stderr,
		"usage: timer ROUNDS DIR LIST SETUP -- COMMAND... [-- COMMAND...]...\n"
		"ROUNDS is from 1 to %d, and there are at most %d commands\n",
		MAX_ROUNDS, MAX_COMMANDS);
	return 2;
}

/* The number of rounds, or 0 when text is not a number of rounds. */
static int parse_rounds(const char *text)
{
	char *end;
	long rounds;

	if (*text < '0' || *text > '9')
		return 0;
	errno = 0;
	rounds = strtol(text, &end, 10);
	if (errno != 0 || *end != '\0' || rounds < 1 || rounds > MAX_ROUNDS)
		return 0;
	return (int)rounds;
}

static void read_list(const char *path)
{
	int fd = open(path, O_RDONLY);
	struct stat st;

	if (fd == -1 || fstat(fd, &st) == -1)
		die(path);
	list_size = (size_t)st.st_size;
	list_data = malloc(list_size + 1);
	if (list_data == NULL || read(fd, list_data, list_size) != (ssize_t)list_size)
		die(path);
	close(fd);
	for (size_t i = 0; i < list_size; i++)
		list_count += list_data[i] == '\0';
}

/* The command's words with {} replaced by the paths of the list. */
static char **expand(char **words, int nwords)
{
	char **argv = calloc((size_t)nwords + list_count + 1, sizeof *argv);
	int n = 0;

	if (argv == NULL)
		die("calloc");
	for (int i = 0; i < nwords; i++) {
		if (strcmp(words[i], "{}") != 0) {
			argv[n++] = words[i];
			continue;
		}
		for (char *p = list_data; p < list_data + list_size; p += strlen(p) + 1)
			argv[n++] = p;
	}
	return argv;
}

static double ms_of(struct timeval t)
{
	return (double)t.tv_sec * 1e3 + (double)t.tv_usec / 1e3;
}

/* Runs the command once and records its times as those of round r. */
static void run(struct command *c, const char *dir, int r)
{
	struct timespec start, end;
	struct rusage usage;
	int status;

	clock_gettime(CLOCK_MONOTONIC, &start);
	pid_t pid = fork();
	if (pid == -1)
		die("fork");
	if (pid == 0) {
		/* Room for a large argument list: its limit follows the stack's. */
		struct rlimit stack = {RLIM_INFINITY, RLIM_INFINITY};
		int null = open("/dev/null", O_RDWR);
		(void)setrlimit(RLIMIT_STACK, &stack);
		if (chdir(dir) == -1 || null == -1)
			die(dir);
		dup2(null, 0);
		dup2(null, 1);
		execvp(c->argv[0], c->argv);
		die(c->argv[0]);
	}
	if (wait4(pid, &status, 0, &usage) == -1)
		die("wait4");
	clock_gettime(CLOCK_MONOTONIC, &end);
	if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
		fprintf(stderr, "timer: %s failed\n", c->argv[0]);
		exit(2);
	}
	if (usage.ru_maxrss > c->max_rss_kb)
		c->max_rss_kb = usage.ru_maxrss;
	c->wall_ms[r] = (double)(end.tv_sec - start.tv_sec) * 1e3 +
			(double)(end.tv_nsec - start.tv_nsec) / 1e6;
	c->cpu_ms[r] = ms_of(usage.ru_utime) + ms_of(usage.ru_stime);
}

static int by_value(const void *a, const void *b)
{
	double x = *(const double *)a, y = *(const double *)b;
	return (x > y) - (x < y);
}

int main(int argc, char *argv[])
{
	struct command commands[MAX_COMMANDS];
	int ncommands = 0;

	int rounds = argc < 7 ? 0 : parse_rounds(argv[1]);
	if (rounds == 0 || strcmp(argv[5], "--") != 0)
		return print_usage();
	const char *dir = argv[2];
	const char *setup = argv[4];
	read_list(argv[3]);

	for (int i = 6; i < argc;) {
		int start = i;
		if (ncommands == MAX_COMMANDS)
			return print_usage();
		while (i < argc && strcmp(argv[i], "--") != 0)
			i++;
		commands[ncommands].argv = expand(argv + start, i - start);
		commands[ncommands].max_rss_kb = 0;
		ncommands++;
		i++;
	}

	for (int r = 0; r < rounds; r++)
		for (int c = 0; c < ncommands; c++) {
			if (strcmp(setup, "-") != 0 && system(setup) != 0) {
				fprintf(stderr, "timer: setup failed\n");
				return 2;
			}
			run(&commands[c], dir, r);
		}

	for (int c = 0; c < ncommands; c++) {
		struct command *cmd = &commands[c];
		qsort(cmd->wall_ms, (size_t)rounds, sizeof(double), by_value);
		qsort(cmd->cpu_ms, (size_t)rounds, sizeof(double), by_value);
		printf("%s %.3f %.3f %ld %.3f %.3f\n", cmd->argv[0], cmd->wall_ms[rounds / 2],
		       cmd->wall_ms[0], cmd->max_rss_kb, cmd->cpu_ms[rounds / 2], cmd->cpu_ms[0]);
	}
	return 0;
}
