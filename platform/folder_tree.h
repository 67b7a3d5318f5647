// Whole folder trees: removing, copying, walking and adding them up without
// following links.
#ifndef PLATFORM_FOLDER_TREE_H
#define PLATFORM_FOLDER_TREE_H

#include <sys/stat.h>

#include <string>

// Removes the tree. bKeepTop 1 keeps the top folder itself and empties it,
// 0 removes it too. A missing tree is no failure. piCount, if given,
// receives the number of entries removed. 0 or -errno.
int Remove_Folder_Tree(const char* pszPath, int bKeepTop, int* piCount);

// What Remove_Leftover_Entries does with each entry it finds.
enum { LEFTOVERS_COUNT = 0, LEFTOVERS_FILES = 1, LEFTOVERS_TREES = 2 };
// Finds the entries of the folder whose names begin with one of the nPrefix
// prefixes (what killed runs left, named so that nothing else matches).
// LEFTOVERS_COUNT only counts them; LEFTOVERS_FILES removes each one that is
// no folder (a folder of such a name stays); LEFTOVERS_TREES removes each
// whole, as Remove_Folder_Tree. The number found; 0 when the folder cannot
// be read.
int Remove_Leftover_Entries(const char* pszFolder, const char* const* rypszPrefix, int nPrefix, int idHow);

// Copies the tree src to dst (created when missing), keeping modes, owners,
// times and symbolic links (copied as links, never followed). piCount, if
// given, receives the number of entries copied below the top. 0 or -errno.
int Copy_Folder_Tree(const char* pszSrc, const char* pszDst, int* piCount);

// One entry that Walk_Folder_Tree meets: the path of its folder (strTop for
// the top's own entries, else strTop, "/" and the names on the way), its
// name, and what lstat tells of it.
typedef void (*PF_TREE_ENTRY)(const std::string& strFolder, const char* pszName, const struct stat& tStat,
                              void* pvContext);

// Walks the tree below the folder open at fdTop (which the walk takes and
// closes: the caller opens the top as it means to, following a link there
// or not), depth first, never through a symbolic link: calls pfnEach for
// each entry down to nDepth levels (1: the top's own entries only) until
// *pnBudget entries have been met, counting it down (so that several walks
// can share one bound). An entry that cannot be looked at, and a folder
// that cannot be read, are passed over.
void Walk_Folder_Tree(int fdTop, const std::string& strTop, int nDepth, int* pnBudget, PF_TREE_ENTRY pfnEach,
                      void* pvContext);

// How far down Sum_Folder_Tree_Bytes goes: deeper than any database keeps
// its files.
enum { FOLDER_TREE_SUM_DEPTH = 64 };
// The bytes of the tree below the folder open at fdTop (taken and closed as
// by the walk), at most nMaxEntries entries counted (a larger tree gives
// what was counted so far): bAllocated 1 the blocks every entry takes on
// disk (as du counts them), 0 the sizes of the regular files. Every sum of a
// folder's size is this one walk.
long long Sum_Folder_Tree_Bytes(int fdTop, int bAllocated, int nMaxEntries);

#endif
