// Whole folder trees: removing and copying them without following links.
#ifndef PLATFORM_FOLDER_TREE_H
#define PLATFORM_FOLDER_TREE_H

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

#endif
