// Sets of sixteen slots, found by a hash of the directory part's
// components, so that the directory parts of one hash do not put each
// other out while others have room; a directory part whose set is full
// takes the slot used longest ago.  The hashes of a set lie together, to
// be compared in one line of memory.  The directories kept by plain names
// are also found by their identity, so that a removal of a directory
// looks only at those of its own.  A name kept has no handle, and the
// identity of the holder that it was found in.
#include "kept_dirs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "name_hash.h"
#include "path_text.h"

namespace {

// Handles left to the rest of the run: the walk's own levels and those a
// step holds for a moment, the standard streams, the databases and a name
// service's connections.
constexpr rlim_t RESERVED_HANDLES = 128;
constexpr rlim_t MOST_KEPT = 4096;
constexpr size_t WAYS = 16;
constexpr int NO_STATUS = -1;
constexpr int NONE_KEPT = -1;
constexpr int NO_HANDLE = -1;

// Which directory a name was found in.
struct holder_identity {
	dev_t dev;
	ino_t ino;
	bool has_btime;
	int64_t btime_sec;
	uint32_t btime_nsec;
};

holder_identity identity_of(const dir_status &st)
{
	return {st.dev, st.ino, st.has_btime, st.has_btime ? st.btime_sec : 0,
		st.has_btime ? st.btime_nsec : 0};
}

bool same_holder(const holder_identity &a, const holder_identity &b)
{
	return a.dev == b.dev && a.ino == b.ino && a.has_btime == b.has_btime &&
	       a.btime_sec == b.btime_sec && a.btime_nsec == b.btime_nsec;
}

struct slot {
	const char *path; // null while free
	size_t dir_len;
	kept_dir dir;
	unsigned used;
	int status;             // in statuses, or NO_STATUS
	int next_same;          // the next slot of its identity's bucket, or NONE_KEPT
	holder_identity holder; // of a name, whose dir.fd is NO_HANDLE
};

slot *slots;
uint32_t *hashes; // of each slot
size_t nsets;
size_t nkept;
size_t nkept_through_links;
size_t nkept_unnamed; // through a link or by '..': no identity of its own
size_t nkept_holders;
size_t nkept_names;
unsigned use_clock;

// The first slot of each bucket of identities, a bucket for each slot.
int *identities;

// What the rule read of the holders, in a pool of a status for each slot,
// made when the first holder is kept.
dir_status *statuses;
int *free_statuses;
int nfree_statuses;
int statuses_made;

// The handles that one forgetting closes, together.
int *closing;
size_t nclosing;

size_t room()
{
	return nsets * WAYS;
}

bool is_named(const kept_dir &dir)
{
	return dir.by_names && dir.links == 0;
}

int &bucket_of(dev_t dev, ino_t ino)
{
	uint64_t h = (static_cast<uint64_t>(ino) ^ (static_cast<uint64_t>(dev) << 32)) *
		     0x9e3779b97f4a7c15U;
	return identities[(h >> 32) % room()];
}

// The link to the slot i in its identity's bucket.
int *link_to(size_t i)
{
	int *at = &bucket_of(slots[i].dir.dev, slots[i].dir.ino);
	while (*at != static_cast<int>(i))
		at = &slots[*at].next_same;
	return at;
}

// Components as the walk takes them, so that a/b, a//b and ./a/b/ are one.
uint32_t hash_of(const char *path, size_t dir_len)
{
	uint32_t h = hash_bytes(NAME_HASH_START, path, path[0] == '/' ? 1 : 0);
	const char *p = path;
	component c;
	while (next_component(&p, path + dir_len, &c))
		h = hash_bytes(hash_bytes(h, c.text, c.len), "/", 1);
	return h;
}

bool names_kept(size_t i, uint32_t hash, const char *path, size_t dir_len)
{
	const slot &s = slots[i];
	if (hashes[i] != hash || s.path == nullptr)
		return false;
	// A list most often spells a directory part the same way each time.
	if (s.dir_len == dir_len && memcmp(s.path, path, dir_len) == 0)
		return true;
	const char *rest = after_components(s.path, s.dir_len, path, dir_len);
	component more;
	return rest != nullptr && !next_component(&rest, path + dir_len, &more);
}

size_t set_of(uint32_t hash)
{
	return (hash % nsets) * WAYS;
}

int compare_handles(const void *a, const void *b)
{
	int x = *static_cast<const int *>(a);
	int y = *static_cast<const int *>(b);
	return x < y ? -1 : static_cast<int>(x > y);
}

// Closes the handles gathered in closing, each run of consecutive numbers
// in one call where the kernel has close_range.
void close_gathered()
{
	qsort(closing, nclosing, sizeof *closing, compare_handles);
	for (size_t i = 0; i < nclosing;) {
		size_t end = i + 1;
		while (end < nclosing && closing[end] == closing[end - 1] + 1)
			end++;
		unsigned first = static_cast<unsigned>(closing[i]);
		unsigned last = static_cast<unsigned>(closing[end - 1]);
		if (end - i == 1 || close_range(first, last, 0) == -1)
			for (size_t j = i; j < end; j++)
				(void)close(closing[j]);
		i = end;
	}
	nclosing = 0;
}

// Frees the slot i; its handle is closed at once, or gathered with others
// to close together.
void free_slot(size_t i, bool gather)
{
	slot &s = slots[i];
	if (s.dir.fd != NO_HANDLE && gather)
		closing[nclosing++] = s.dir.fd;
	else if (s.dir.fd != NO_HANDLE)
		(void)close(s.dir.fd);
	nkept--;
	if (s.dir.fd == NO_HANDLE)
		nkept_names--;
	if (s.dir.links > 0)
		nkept_through_links--;
	if (is_named(s.dir))
		*link_to(i) = s.next_same;
	else
		nkept_unnamed--;
	if (s.status != NO_STATUS) {
		free_statuses[nfree_statuses++] = s.status;
		nkept_holders--;
	}
	s.path = nullptr;
}

// The slot for a directory part of this hash: its own, a free one, or
// the one used longest ago, freed.
size_t slot_for(uint32_t hash, const char *path, size_t dir_len)
{
	size_t set = set_of(hash);
	size_t chosen = room();
	for (size_t i = set; i < set + WAYS && chosen == room(); i++)
		if (names_kept(i, hash, path, dir_len))
			chosen = i;
	for (size_t i = set; i < set + WAYS && chosen == room(); i++)
		if (slots[i].path == nullptr)
			chosen = i;
	if (chosen == room()) {
		chosen = set;
		for (size_t i = set + 1; i < set + WAYS; i++)
			if (slots[i].used < slots[chosen].used)
				chosen = i;
	}
	if (slots[chosen].path != nullptr)
		free_slot(chosen, false);
	hashes[chosen] = hash;
	return chosen;
}

// A status of the pool, or NO_STATUS where there is no memory for it.
int take_status()
{
	if (statuses == nullptr) {
		statuses = static_cast<dir_status *>(malloc(room() * sizeof *statuses));
		free_statuses = static_cast<int *>(malloc(room() * sizeof *free_statuses));
		if (statuses == nullptr || free_statuses == nullptr) {
			free(statuses);
			free(free_statuses);
			statuses = nullptr;
			free_statuses = nullptr;
			return NO_STATUS;
		}
	}
	if (nfree_statuses > 0)
		return free_statuses[--nfree_statuses];
	return statuses_made++;
}

// Keeps dir, with what the rule read of it where st is not null, for
// [path, path + dir_len); the slot's index, or NONE_KEPT.
int keep(const char *path, size_t dir_len, kept_dir dir, const dir_status *st)
{
	if (nsets == 0)
		return NONE_KEPT;
	int status = NO_STATUS;
	if (st != nullptr && (status = take_status()) == NO_STATUS)
		return NONE_KEPT;
	uint32_t hash = hash_of(path, dir_len);
	size_t i = slot_for(hash, path, dir_len);
	slots[i] = {path, dir_len, dir, ++use_clock, status, NONE_KEPT, {}};
	if (status != NO_STATUS) {
		statuses[status] = *st;
		nkept_holders++;
	}
	nkept++;
	if (dir.fd == NO_HANDLE)
		nkept_names++;
	if (dir.links > 0)
		nkept_through_links++;
	if (is_named(dir)) {
		int &head = bucket_of(dir.dev, dir.ino);
		slots[i].next_same = head;
		head = static_cast<int>(i);
	} else {
		nkept_unnamed++;
	}
	return static_cast<int>(i);
}

// The directory part's holder and last component, [path, path + len) and
// last.
size_t split_last(const char *path, size_t dir_len, component &last)
{
	const char *p = path;
	size_t len = 0;
	component comp;
	last = {path, 0};
	while (next_component(&p, path + dir_len, &comp)) {
		if (last.len > 0)
			len = static_cast<size_t>(last.text + last.len - path);
		last = comp;
	}
	return len;
}

slot *find(const char *path, size_t dir_len)
{
	if (nkept == 0)
		return nullptr;
	uint32_t hash = hash_of(path, dir_len);
	size_t set = set_of(hash);
	for (size_t i = set; i < set + WAYS; i++)
		if (names_kept(i, hash, path, dir_len)) {
			slots[i].used = ++use_clock;
			return slots + i;
		}
	return nullptr;
}

// The step that a walk from the holder would take: into the directory
// by that name, not through a link, judged by what the rule read of the
// holder and, where it asks, of the directory.
bool enter_from_holder(const slot &holder, const component &last, kept_dir &found)
{
	char name[PATH_MAX];
	if (is_dot_dot(last) || last.len >= sizeof name)
		return false;
	memcpy(name, last.text, last.len);
	name[last.len] = '\0';
	// Where handles are short, the walk gives up kept ones and tries again.
	int fd = openat(holder.dir.fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (fd == -1)
		return false;
	const dir_status &from = statuses[holder.status];
	dir_status st{};
	step s = {step_kind::into_directory, &from, nullptr, nullptr};
	verdict v = judge_step(s);
	if (v == verdict::needs_destination && read_dir_status(fd, st, &from)) {
		s.to = &st;
		v = judge_step(s);
	}
	found = {fd, 0, true, st.dev, st.ino};
	struct stat sb;
	if (v == verdict::trusted && !st.known) {
		if (fstatat(fd, "", &sb, AT_EMPTY_PATH) == -1) {
			found.by_names = false;
		} else {
			found.dev = sb.st_dev;
			found.ino = sb.st_ino;
		}
	}
	if (v != verdict::trusted) {
		(void)close(fd);
		return false;
	}
	return true;
}

} // namespace

void start_kept_dirs()
{
	nkept = 0;
	nkept_through_links = 0;
	nkept_unnamed = 0;
	nkept_holders = 0;
	nkept_names = 0;
	nsets = 0;
	struct rlimit files;
	if (getrlimit(RLIMIT_NOFILE, &files) == -1 || files.rlim_cur <= RESERVED_HANDLES)
		return;
	rlim_t handles = files.rlim_cur - RESERVED_HANDLES;
	if (handles > MOST_KEPT)
		handles = MOST_KEPT;
	size_t sets = static_cast<size_t>(handles) / WAYS;
	if (sets == 0)
		return;
	slots = static_cast<slot *>(calloc(sets * WAYS, sizeof *slots));
	hashes = static_cast<uint32_t *>(calloc(sets * WAYS, sizeof *hashes));
	closing = static_cast<int *>(malloc(sets * WAYS * sizeof *closing));
	identities = static_cast<int *>(malloc(sets * WAYS * sizeof *identities));
	if (slots == nullptr || hashes == nullptr || closing == nullptr || identities == nullptr)
		return;
	for (size_t i = 0; i < sets * WAYS; i++)
		identities[i] = NONE_KEPT;
	nsets = sets;
}

bool find_kept_dir(const char *path, size_t dir_len, kept_dir &found)
{
	if (const slot *s = find(path, dir_len); s != nullptr && s->dir.fd != NO_HANDLE) {
		found = s->dir;
		return true;
	}
	if (nkept_holders == 0)
		return false;
	component last;
	size_t len = split_last(path, dir_len, last);
	const slot *holder = len == 0 ? nullptr : find(path, len);
	if (holder == nullptr || holder->status == NO_STATUS || holder->dir.fd == NO_HANDLE ||
	    !enter_from_holder(*holder, last, found))
		return false;
	// The holder's slot may give way to the directory's.
	if (!keep_dir(path, dir_len, found)) {
		(void)close(found.fd);
		return false;
	}
	return true;
}

bool keep_dir(const char *path, size_t dir_len, kept_dir dir)
{
	return keep(path, dir_len, dir, nullptr) != NONE_KEPT;
}

bool keep_holder(const char *path, size_t dir_len, kept_dir dir, const dir_status &st)
{
	return keep(path, dir_len, dir, &st) != NONE_KEPT;
}

bool keep_name(const char *path, size_t dir_len, const dir_status &holder, dev_t dev, ino_t ino)
{
	int i = keep(path, dir_len, {NO_HANDLE, 0, true, dev, ino}, nullptr);
	if (i == NONE_KEPT)
		return false;
	slots[i].holder = identity_of(holder);
	return true;
}

bool is_kept_name(const char *path, size_t dir_len, const dir_status &holder)
{
	const slot *s = find(path, dir_len);
	return s != nullptr && s->dir.fd == NO_HANDLE &&
	       same_holder(s->holder, identity_of(holder));
}

size_t holder_length(const char *path, size_t dir_len)
{
	component last;
	return split_last(path, dir_len, last);
}

bool forget_kept_dirs(bool through_links_only)
{
	if (nkept == nkept_names || (through_links_only && nkept_through_links == 0))
		return false;
	for (size_t i = 0; i < room(); i++)
		if (slots[i].path != nullptr && slots[i].dir.fd != NO_HANDLE &&
		    (!through_links_only || slots[i].dir.links > 0))
			free_slot(i, true);
	close_gathered();
	return true;
}

void forget_kept_dirs_through(dev_t dev, ino_t ino)
{
	if (nkept == 0)
		return;
	for (int i = bucket_of(dev, ino); i != NONE_KEPT;) {
		int next = slots[i].next_same;
		if (slots[i].dir.dev == dev && slots[i].dir.ino == ino)
			free_slot(static_cast<size_t>(i), true);
		i = next;
	}
	for (size_t i = 0; nkept_unnamed > 0 && i < room(); i++)
		if (slots[i].path != nullptr && !is_named(slots[i].dir))
			free_slot(i, true);
	close_gathered();
}

void end_kept_dirs()
{
	(void)forget_kept_dirs(false);
	nkept = 0;
	nkept_names = 0;
	nkept_unnamed = 0;
	free(slots);
	free(hashes);
	free(closing);
	free(identities);
	free(statuses);
	free(free_statuses);
	slots = nullptr;
	hashes = nullptr;
	closing = nullptr;
	identities = nullptr;
	statuses = nullptr;
	free_statuses = nullptr;
	nfree_statuses = 0;
	statuses_made = 0;
	nsets = 0;
}
