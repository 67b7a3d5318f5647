// Folders that belong to the run that made them, for files that must not
// outlive it (a secret, a private server's socket): the name holds the
// maker's pid and start time, "<parent>/<prefix><pid>-<ticks>-XXXXXX". A run
// killed before it could remove its folder leaves it to the next maker,
// which removes every folder of that prefix whose maker has ended.
#ifndef PLATFORM_OWNED_FOLDER_H
#define PLATFORM_OWNED_FOLDER_H

#include <string>

// Removes the ended makers' folders of the prefix in the parent, then makes
// one of this process's (mode 0700 whatever the umask). 0 and its path in
// strFolder, or a negative errno.
int Make_Owned_Folder(const char* pszParent, const char* pszPrefix, std::string& strFolder);
// Removes the folders of the prefix in the parent whose maker no longer
// lives (pid gone, or taken by a process that started later).
void Remove_Ended_Owned_Folders(const char* pszParent, const char* pszPrefix);

#endif
