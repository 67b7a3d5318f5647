/*
 * Two stateless helpers for buffers that hold secrets.
 */
#include "secret.h"

#include <string.h>

void Wipe_Secret(void* pv, size_t cb) { explicit_bzero(pv, cb); }

int Equal_In_Constant_Time(const void* pvA, const void* pvB, size_t cb) {
    const volatile unsigned char* pbA = static_cast<const volatile unsigned char*>(pvA);
    const volatile unsigned char* pbB = static_cast<const volatile unsigned char*>(pvB);
    unsigned char bDiff = 0;
    // Mismatches gather in bDiff through OR instead of ending the loop; a cb of 0 yields 1.
    for (size_t i = 0; i < cb; ++i) bDiff = static_cast<unsigned char>(bDiff | (pbA[i] ^ pbB[i]));
    return bDiff == 0;
}
