// Working folders: a folder that is built under a working name and made
// final by one rename, so that a folder with the final name is always
// complete. The working name is "<prefix><pid>" with the pid of the process
// that writes it; a run that is killed leaves only such a folder, which the
// next run recognises by its dead writer and removes.
#ifndef PLATFORM_WORK_FOLDER_H
#define PLATFORM_WORK_FOLDER_H

#include <sys/types.h>

// Forms "<pszFinal><pszSuffix><pid>" (the calling process's pid) into
// pszWork. 0, or -22 when it does not fit cbWork bytes (nothing written past).
int Form_Work_Name(const char* pszFinal, const char* pszSuffix, char* pszWork, unsigned long cbWork);

// Removes every entry of the folder pszFolder named pszPrefix followed by a
// pid (decimal digits only) whose process no longer runs: the leftovers of
// killed writers. The calling process's own pid counts as dead (a leftover of
// an earlier process with that pid), so a caller clears before it makes its
// own working folder. A pid reused by another process keeps its leftover
// until that process ends. The number of entries removed, or -errno when the
// folder cannot be read (-2: it does not exist); a leftover that cannot be
// removed is skipped.
int Remove_Dead_Work_Folders(const char* pszFolder, const char* pszPrefix);

#endif
