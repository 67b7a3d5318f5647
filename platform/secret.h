// Handling secrets in memory: wiping them, and comparing them without the
// time telling where they first differ.
#ifndef PLATFORM_SECRET_H
#define PLATFORM_SECRET_H

#include <stddef.h>

// Overwrites the bytes with zeros in a way the compiler cannot drop.
void Wipe_Secret(void* pv, size_t cb);
// 1 when the two byte ranges are equal; the time depends on cb only.
int Equal_In_Constant_Time(const void* pvA, const void* pvB, size_t cb);

#endif
