// What server-cgi tells of the server without logging in to it: facts read
// from /proc, the package's files and the file system. Nothing here needs a
// password, so the answers stay right whatever root's password is.
#ifndef SERVER_FACTS_H
#define SERVER_FACTS_H

#include <sys/types.h>

#include <string>

// The bytes that the folder tree takes on disk (allocated blocks, as du
// counts them), walking at most nMaxEntries entries and never following a
// symbolic link; -1 when the top cannot be read. A tree larger than the
// bound gives what was counted so far.
long long Get_Folder_Tree_Bytes(const char* pszPath, int nMaxEntries);

// Bytes free for an unprivileged user on the file system of the path; -1
// when unknown.
long long Get_Free_Disk_Bytes(const char* pszPath);

// The installed server's version from the package manifest: its
// general.version cut to its first three numbers ("10.11.6.1" gives
// "10.11.6"). "" when the manifest has none.
std::string Read_Server_Version();

#endif
