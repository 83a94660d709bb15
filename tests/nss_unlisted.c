/* A name service module that answers as a directory service which does not
 * list its entries: a group or a user is found by its id or its name, and
 * the listing of all holds none of them; a user's groups at login are
 * those whose member lists name her.  The groups are the lines, in the form
 * of /etc/group, of the file that AGESWEEP_UNLISTED_GROUPS names, the users
 * those, in the form of /etc/passwd, of AGESWEEP_UNLISTED_USERS; glibc
 * loads the module, as libnss_unlisted.so.2, for "group: files unlisted"
 * or "passwd: files unlisted" in nsswitch.conf. */
#define _GNU_SOURCE
#include <errno.h>
#include <grp.h>
#include <nss.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum nss_status _nss_unlisted_getgrgid_r(gid_t gid, struct group *result, char *buffer,
					 size_t buflen, int *errnop);
enum nss_status _nss_unlisted_getgrnam_r(const char *name, struct group *result, char *buffer,
					 size_t buflen, int *errnop);
enum nss_status _nss_unlisted_setgrent(int stayopen);
enum nss_status _nss_unlisted_getgrent_r(struct group *result, char *buffer, size_t buflen,
					 int *errnop);
enum nss_status _nss_unlisted_endgrent(void);

/* The file that the variable names, or null with *errnop set. */
static FILE *open_named(const char *variable, int *errnop)
{
	const char *path = getenv(variable);
	FILE *f = path == NULL ? NULL : fopen(path, "re");
	if (f == NULL)
		*errnop = ENOENT;
	return f;
}

/* What a search of f that stopped at error tells, found or not. */
static enum nss_status searched(FILE *f, int error, int found, int *errnop)
{
	fclose(f);
	if (error == ERANGE) {
		*errnop = ERANGE;
		return NSS_STATUS_TRYAGAIN;
	}
	if (found)
		return NSS_STATUS_SUCCESS;
	*errnop = ENOENT;
	return NSS_STATUS_NOTFOUND;
}

/* The first line of the file for which matches says yes. */
static enum nss_status find(int (*matches)(const struct group *, const void *), const void *key,
			    struct group *result, char *buffer, size_t buflen, int *errnop)
{
	FILE *f = open_named("AGESWEEP_UNLISTED_GROUPS", errnop);
	if (f == NULL)
		return NSS_STATUS_UNAVAIL;
	struct group *read;
	int error;
	int found = 0;
	while (!found && (error = fgetgrent_r(f, result, buffer, buflen, &read)) == 0)
		found = matches(read, key);
	return searched(f, found ? 0 : error, found, errnop);
}

static int has_gid(const struct group *gr, const void *gid)
{
	return gr->gr_gid == *(const gid_t *)gid;
}

static int has_name(const struct group *gr, const void *name)
{
	return strcmp(gr->gr_name, name) == 0;
}

enum nss_status _nss_unlisted_getgrgid_r(gid_t gid, struct group *result, char *buffer,
					 size_t buflen, int *errnop)
{
	return find(has_gid, &gid, result, buffer, buflen, errnop);
}

enum nss_status _nss_unlisted_getgrnam_r(const char *name, struct group *result, char *buffer,
					 size_t buflen, int *errnop)
{
	return find(has_name, name, result, buffer, buflen, errnop);
}

/* The listing: there is nothing in it. */
enum nss_status _nss_unlisted_setgrent(int stayopen)
{
	(void)stayopen;
	return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_unlisted_getgrent_r(struct group *result, char *buffer, size_t buflen,
					 int *errnop)
{
	(void)result;
	(void)buffer;
	(void)buflen;
	*errnop = ENOENT;
	return NSS_STATUS_NOTFOUND;
}

enum nss_status _nss_unlisted_endgrent(void)
{
	return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_unlisted_getpwnam_r(const char *name, struct passwd *result, char *buffer,
					 size_t buflen, int *errnop);
enum nss_status _nss_unlisted_getpwuid_r(uid_t uid, struct passwd *result, char *buffer,
					 size_t buflen, int *errnop);
enum nss_status _nss_unlisted_setpwent(int stayopen);
enum nss_status _nss_unlisted_getpwent_r(struct passwd *result, char *buffer, size_t buflen,
					 int *errnop);
enum nss_status _nss_unlisted_endpwent(void);
enum nss_status _nss_unlisted_initgroups_dyn(const char *user, gid_t group, long *start, long *size,
					     gid_t **groups, long limit, int *errnop);

/* The user of the file whose name or id is the key's. */
static enum nss_status find_user(const char *name, uid_t uid, struct passwd *result, char *buffer,
				 size_t buflen, int *errnop)
{
	FILE *f = open_named("AGESWEEP_UNLISTED_USERS", errnop);
	if (f == NULL)
		return NSS_STATUS_UNAVAIL;
	struct passwd *read;
	int error;
	int found = 0;
	while (!found && (error = fgetpwent_r(f, result, buffer, buflen, &read)) == 0)
		found = name != NULL ? strcmp(read->pw_name, name) == 0 : read->pw_uid == uid;
	return searched(f, found ? 0 : error, found, errnop);
}

enum nss_status _nss_unlisted_getpwnam_r(const char *name, struct passwd *result, char *buffer,
					 size_t buflen, int *errnop)
{
	return find_user(name, 0, result, buffer, buflen, errnop);
}

enum nss_status _nss_unlisted_getpwuid_r(uid_t uid, struct passwd *result, char *buffer,
					 size_t buflen, int *errnop)
{
	return find_user(NULL, uid, result, buffer, buflen, errnop);
}

enum nss_status _nss_unlisted_setpwent(int stayopen)
{
	(void)stayopen;
	return NSS_STATUS_SUCCESS;
}

enum nss_status _nss_unlisted_getpwent_r(struct passwd *result, char *buffer, size_t buflen,
					 int *errnop)
{
	(void)result;
	(void)buffer;
	(void)buflen;
	*errnop = ENOENT;
	return NSS_STATUS_NOTFOUND;
}

enum nss_status _nss_unlisted_endpwent(void)
{
	return NSS_STATUS_SUCCESS;
}

static int add_group(gid_t gid, long *start, long *size, gid_t **groups, long limit)
{
	if (*start == *size) {
		long grown = *size * 2;
		if (limit > 0 && grown > limit)
			grown = limit;
		if (grown <= *size)
			return 1;
		gid_t *more = realloc(*groups, (size_t)grown * sizeof(gid_t));
		if (more == NULL)
			return 0;
		*groups = more;
		*size = grown;
	}
	(*groups)[(*start)++] = gid;
	return 1;
}

enum nss_status _nss_unlisted_initgroups_dyn(const char *user, gid_t group, long *start, long *size,
					     gid_t **groups, long limit, int *errnop)
{
	FILE *f = open_named("AGESWEEP_UNLISTED_GROUPS", errnop);
	if (f == NULL)
		return NSS_STATUS_UNAVAIL;
	char buffer[4096];
	struct group entry;
	struct group *read;
	while (fgetgrent_r(f, &entry, buffer, sizeof buffer, &read) == 0) {
		if (read->gr_gid == group)
			continue;
		for (char **m = read->gr_mem; *m != NULL; m++)
			if (strcmp(*m, user) == 0 &&
			    !add_group(read->gr_gid, start, size, groups, limit)) {
				fclose(f);
				*errnop = ENOMEM;
				return NSS_STATUS_TRYAGAIN;
			}
	}
	fclose(f);
	return NSS_STATUS_SUCCESS;
}
