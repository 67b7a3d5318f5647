/*
 * Computes a SHA-256 digest in one call and keeps nothing between calls. Sha256 passes whole
 * 64-byte blocks to Compress straight from the input, then pads the remainder in a local buffer
 * and compresses that too. Compress updates the eight-word state in place, so blocks must go in
 * order.
 */
#include "sha256.h"

#include <stdint.h>

#include <cstring>

namespace {

const uint32_t ryK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// iBits must stay within 1 to 31: at 0 the left shift would be by 32, which is undefined here.
uint32_t Rotr(uint32_t n, int iBits) { return (n >> iBits) | (n << (32 - iBits)); }

// One 64-byte block into the state.
void Compress(uint32_t ryState[8], const unsigned char* pbBlock) {
    uint32_t ryW[64];
    // Shifts assemble the words big-endian, so neither the host's byte order nor the alignment of
    // pbBlock matters.
    for (int i = 0; i < 16; ++i)
        ryW[i] = static_cast<uint32_t>(pbBlock[4 * i]) << 24 | static_cast<uint32_t>(pbBlock[4 * i + 1]) << 16 |
                 static_cast<uint32_t>(pbBlock[4 * i + 2]) << 8 | pbBlock[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(ryW[i - 15], 7) ^ Rotr(ryW[i - 15], 18) ^ (ryW[i - 15] >> 3);
        uint32_t s1 = Rotr(ryW[i - 2], 17) ^ Rotr(ryW[i - 2], 19) ^ (ryW[i - 2] >> 10);
        ryW[i] = ryW[i - 16] + s0 + ryW[i - 7] + s1;
    }
    uint32_t a = ryState[0], b = ryState[1], c = ryState[2], d = ryState[3];
    uint32_t e = ryState[4], f = ryState[5], g = ryState[6], h = ryState[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + ryK[i] + ryW[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding instead of assigning chains this block to those before it; the unsigned sums wrap
    // modulo 2^32.
    ryState[0] += a;
    ryState[1] += b;
    ryState[2] += c;
    ryState[3] += d;
    ryState[4] += e;
    ryState[5] += f;
    ryState[6] += g;
    ryState[7] += h;
}

}  // namespace

void Sha256(const void* pvData, size_t cbData, unsigned char rybDigest[SHA256_SIZE]) {
    uint32_t ryState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const unsigned char* pbData = static_cast<const unsigned char*>(pvData);
    size_t cbLeft = cbData;
    for (; cbLeft >= 64; cbLeft -= 64, pbData += 64) Compress(ryState, pbData);
    // The tail, the 0x80 marker and the bit length fill one or two blocks.
    unsigned char rybTail[128] = {};
    // Empty input skips the copy, so pvData may then be null.
    if (cbLeft) memcpy(rybTail, pbData, cbLeft);
    rybTail[cbLeft] = 0x80;
    // Marker and length take 9 bytes: a 55-byte tail makes 64 and fits one block, a 56-byte tail
    // makes 65 and needs two.
    size_t cbTail = cbLeft + 9 <= 64 ? 64 : 128;
    uint64_t nBits = static_cast<uint64_t>(cbData) * 8;
    // Fills backwards from the last byte, so the length is big-endian: 3 input bytes give 24 there
    // and zeros before it.
    for (int i = 0; i < 8; ++i) rybTail[cbTail - 1 - i] = static_cast<unsigned char>(nBits >> (8 * i));
    Compress(ryState, rybTail);
    if (cbTail == 128) Compress(ryState, rybTail + 64);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) rybDigest[4 * i + j] = static_cast<unsigned char>(ryState[i] >> (24 - 8 * j));
}
