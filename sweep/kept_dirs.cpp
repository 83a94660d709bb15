// Sets of four slots, found by a hash of the directory part's components,
// so that a few directory parts of one hash do not put each other out; a
// directory part whose set is full takes the slot used longest ago.
#include "kept_dirs.h"

#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "name_hash.h"
#include "path_text.h"

namespace {

// Handles left to the rest of the run: the walk's own levels and those a
// step holds for a moment, the standard streams, the databases and a name
// service's connections.
constexpr rlim_t RESERVED_HANDLES = 128;
constexpr rlim_t MOST_KEPT = 4096;
constexpr size_t WAYS = 4;

struct slot {
	const char *path; // null while free
	size_t dir_len;
	uint32_t hash;
	kept_dir dir;
	unsigned used;
};

slot *slots;
size_t nsets;
size_t nkept;
size_t nkept_through_links;
unsigned use_clock;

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

bool names_kept(const slot &s, uint32_t hash, const char *path, size_t dir_len)
{
	if (s.path == nullptr || s.hash != hash)
		return false;
	const char *rest = after_components(s.path, s.dir_len, path, dir_len);
	component more;
	return rest != nullptr && !next_component(&rest, path + dir_len, &more);
}

slot *set_of(uint32_t hash)
{
	return slots + (hash % nsets) * WAYS;
}

void free_slot(slot &s)
{
	(void)close(s.dir.fd);
	nkept--;
	if (s.dir.links > 0)
		nkept_through_links--;
	s.path = nullptr;
}

// The slot for a directory part of this hash: its own, a free one, or
// the one used longest ago, freed.
slot &slot_for(uint32_t hash, const char *path, size_t dir_len)
{
	slot *set = set_of(hash);
	slot *chosen = nullptr;
	for (size_t i = 0; i < WAYS && chosen == nullptr; i++)
		if (names_kept(set[i], hash, path, dir_len))
			chosen = set + i;
	for (size_t i = 0; i < WAYS && chosen == nullptr; i++)
		if (set[i].path == nullptr)
			chosen = set + i;
	if (chosen == nullptr) {
		chosen = set;
		for (size_t i = 1; i < WAYS; i++)
			if (set[i].used < chosen->used)
				chosen = set + i;
	}
	if (chosen->path != nullptr)
		free_slot(*chosen);
	return *chosen;
}

} // namespace

void start_kept_dirs()
{
	nkept = 0;
	nkept_through_links = 0;
	nsets = 0;
	struct rlimit files;
	if (getrlimit(RLIMIT_NOFILE, &files) == -1 || files.rlim_cur <= RESERVED_HANDLES)
		return;
	rlim_t room = files.rlim_cur - RESERVED_HANDLES;
	if (room > MOST_KEPT)
		room = MOST_KEPT;
	size_t sets = static_cast<size_t>(room) / WAYS;
	if (sets > 0 &&
	    (slots = static_cast<slot *>(calloc(sets * WAYS, sizeof *slots))) != nullptr)
		nsets = sets;
}

bool find_kept_dir(const char *path, size_t dir_len, kept_dir &found)
{
	if (nkept == 0)
		return false;
	uint32_t hash = hash_of(path, dir_len);
	slot *set = set_of(hash);
	for (size_t i = 0; i < WAYS; i++)
		if (names_kept(set[i], hash, path, dir_len)) {
			set[i].used = ++use_clock;
			found = set[i].dir;
			return true;
		}
	return false;
}

bool keep_dir(const char *path, size_t dir_len, kept_dir dir)
{
	if (nsets == 0)
		return false;
	uint32_t hash = hash_of(path, dir_len);
	slot &s = slot_for(hash, path, dir_len);
	s = {path, dir_len, hash, dir, ++use_clock};
	nkept++;
	if (dir.links > 0)
		nkept_through_links++;
	return true;
}

bool forget_kept_dirs(bool through_links_only)
{
	if (nkept == 0 || (through_links_only && nkept_through_links == 0))
		return false;
	for (size_t i = 0; i < nsets * WAYS; i++)
		if (slots[i].path != nullptr && (!through_links_only || slots[i].dir.links > 0))
			free_slot(slots[i]);
	return true;
}

void forget_kept_dirs_through(dev_t dev, ino_t ino)
{
	for (size_t i = 0; nkept > 0 && i < nsets * WAYS; i++) {
		const slot &s = slots[i];
		if (s.path != nullptr &&
		    (s.dir.links > 0 || !s.dir.by_names || (s.dir.dev == dev && s.dir.ino == ino)))
			free_slot(slots[i]);
	}
}

void end_kept_dirs()
{
	(void)forget_kept_dirs(false);
	free(slots);
	slots = nullptr;
	nsets = 0;
}
