// The hash by which names are found again in the tools' own tables:
// FNV-1a of 32 bits, short to write and good enough for names.
#ifndef AGESWEEP_NAME_HASH_H
#define AGESWEEP_NAME_HASH_H

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t NAME_HASH_START = 2166136261U;

// The hash h goes on over len bytes of s.
inline uint32_t hash_bytes(uint32_t h, const char *s, size_t len)
{
	for (size_t i = 0; i < len; i++)
		h = (h ^ static_cast<unsigned char>(s[i])) * 16777619U;
	return h;
}

#endif
