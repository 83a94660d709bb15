// A growing array of plain records: items, of which count are in use and
// room allocated, grown with realloc.  A pile starts as {} and is given back
// with release.
#ifndef AGESWEEP_PILE_H
#define AGESWEEP_PILE_H

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

template <typename T>
struct pile {
	T *items;
	size_t count;
	size_t room;
};

// Room for more items beyond those there; false, with errno ENOMEM, where
// there is none to be had.
template <typename T>
bool reserve(pile<T> &p, size_t more)
{
	if (p.room - p.count >= more)
		return true;
	if (more > SIZE_MAX / 2 / sizeof(T) - p.count) {
		errno = ENOMEM;
		return false;
	}
	size_t room = p.room == 0 ? 64 : 2 * p.room;
	while (room - p.count < more)
		room *= 2;
	void *grown = realloc(p.items, room * sizeof(T));
	if (grown == nullptr) {
		errno = ENOMEM;
		return false;
	}
	p.items = static_cast<T *>(grown);
	p.room = room;
	return true;
}

template <typename T>
bool push(pile<T> &p, const T &item)
{
	if (!reserve(p, 1))
		return false;
	p.items[p.count++] = item;
	return true;
}

template <typename T>
void release(pile<T> &p)
{
	free(p.items);
	p = {};
}

#endif
