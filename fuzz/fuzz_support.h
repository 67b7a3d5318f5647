// What every fuzz target shares: a property check that aborts (so the fuzzer
// keeps the input that broke it) and a scratch folder of the process's own.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// Aborts with the message when the property does not hold.
#define FUZZ_CHECK(bHolds, pszWhat) Fuzz_Check((bHolds), (pszWhat), __FILE__, __LINE__)
void Fuzz_Check(bool bHolds, const char* pszWhat, const char* pszFile, int iLine);

// A folder made once for the process (in memory where /dev/shm exists, so
// syncs cost nothing), with no slash at its end.
const std::string& Fuzz_Dir();

// Writes the bytes to the path, replacing it. Aborts when it cannot.
void Fuzz_Write_File(const std::string& strPath, const std::string& strData);

#endif
