// SHA-256 (FIPS 180-4), for the session tokens' hashes. Self-contained, so a
// CGI program does not pay a cryptographic library's start-up on every
// request.
#ifndef PLATFORM_SHA256_H
#define PLATFORM_SHA256_H

#include <stddef.h>

enum { SHA256_SIZE = 32 };

void Sha256(const void* pvData, size_t cbData, unsigned char rybDigest[SHA256_SIZE]);

#endif
