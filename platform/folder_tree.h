// Whole folder trees: removing and copying them without following links.
#ifndef PLATFORM_FOLDER_TREE_H
#define PLATFORM_FOLDER_TREE_H

// Removes the tree. bKeepTop 1 keeps the top folder itself and empties it,
// 0 removes it too. A missing tree is no failure. piCount, if given,
// receives the number of entries removed. 0 or -errno.
int Remove_Folder_Tree(const char* pszPath, int bKeepTop, int* piCount);

// Copies the tree src to dst (created when missing), keeping modes, owners,
// times and symbolic links (copied as links, never followed). piCount, if
// given, receives the number of entries copied below the top. 0 or -errno.
int Copy_Folder_Tree(const char* pszSrc, const char* pszDst, int* piCount);

#endif
