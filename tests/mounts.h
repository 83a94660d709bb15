// File systems that a test mounts on a directory while an object lives: a
// tmpfs, and one that this process serves over FUSE, failing as told.
#ifndef AGESWEEP_TESTS_MOUNTS_H
#define AGESWEEP_TESTS_MOUNTS_H

#include <string>

// Mounts a fresh tmpfs on the directory path, and detaches it when the
// object goes.  why_not says why it could not be mounted, if it could not.
struct tmpfs_mount {
	std::string path;
	std::string why_not;
	explicit tmpfs_mount(const std::string &path);
	~tmpfs_mount();
	tmpfs_mount(const tmpfs_mount &) = delete;
	tmpfs_mount &operator=(const tmpfs_mount &) = delete;
};

// How the file system below fails: the writes after it holds write_limit
// bytes, and every flush, which close(2) reports, as NFS or a disk quota
// may report an error only at close.
struct fuse_failures {
	long write_limit = -1; // -1: every write succeeds
	int write_error = 0;
	int flush_error = 0; // 0: flushes succeed
};

struct fuse_server;

// A file system of one empty regular file, "file", held in memory and
// served over FUSE by a thread of this process, mounted on the directory
// path while the object lives.  why_not says why it could not be mounted,
// if it could not.
struct failing_file_system {
	std::string path;
	std::string why_not;
	failing_file_system(const std::string &path, fuse_failures failures);
	~failing_file_system();
	failing_file_system(const failing_file_system &) = delete;
	failing_file_system &operator=(const failing_file_system &) = delete;
	std::string contents() const; // what "file" holds
	fuse_server *server;
};

#endif
