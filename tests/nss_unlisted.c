/* A name service module for the group database that answers as a
 * directory service which does not list its groups: a group is found by
 * its id or its name, and the listing of all groups holds none of them.
 * The groups are the lines, in the form of /etc/group, of the file that
 * AGESWEEP_UNLISTED_GROUPS names; glibc loads the module, as
 * libnss_unlisted.so.2, for "group: files unlisted" in nsswitch.conf. */
#define _GNU_SOURCE
#include <errno.h>
#include <grp.h>
#include <nss.h>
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

/* The first line of the file for which matches says yes. */
static enum nss_status find(int (*matches)(const struct group *, const void *), const void *key,
			    struct group *result, char *buffer, size_t buflen, int *errnop)
{
	const char *path = getenv("AGESWEEP_UNLISTED_GROUPS");
	FILE *f = path == NULL ? NULL : fopen(path, "re");
	if (f == NULL) {
		*errnop = ENOENT;
		return NSS_STATUS_UNAVAIL;
	}
	enum nss_status status = NSS_STATUS_NOTFOUND;
	struct group *read;
	int error;
	while ((error = fgetgrent_r(f, result, buffer, buflen, &read)) == 0)
		if (matches(read, key)) {
			status = NSS_STATUS_SUCCESS;
			break;
		}
	if (error == ERANGE) {
		*errnop = ERANGE;
		status = NSS_STATUS_TRYAGAIN;
	} else if (status == NSS_STATUS_NOTFOUND) {
		*errnop = ENOENT;
	}
	fclose(f);
	return status;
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
