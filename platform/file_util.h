// Files and folders. Results: 0 or a documented positive value on success, a
// negative errno on failure. Nothing here follows a symbolic link out of a tree.
#ifndef PLATFORM_FILE_UTIL_H
#define PLATFORM_FILE_UTIL_H

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

// 1 when the path names an existing file or folder (a dangling link: 0).
int Check_File(const char* pszPath);
// Settle_Folder's result when the folder was there already (EEXIST, 17).
enum { FOLDER_EXISTED = EEXIST };
// Makes sure the folder exists: 0 when it was created with the mode (exactly,
// regardless of umask), FOLDER_EXISTED when it existed already as a folder
// (its mode left as it was), a negative errno otherwise (also when the path
// exists but is no folder).
int Settle_Folder(const char* pszPath, mode_t mode);
// Copies a regular file atomically (temporary file and rename), keeping its
// mode. piErr and pcbCopied may be NULL; when given they receive the errno and
// the byte count. 0 or a negative errno.
int Copy_File(const char* pszSrc, const char* pszDst, int* piErr, unsigned long* pcbCopied);
// 0 when the file is gone afterwards (also when it never was), else -errno.
int Remove_File(const char* pszPath);
// Copies the file into the folder under its last path component.
int Copy_File_Into_Folder(const char* pszFile, const char* pszFolder);
// Copies the folder's file of the same last component back over the file,
// atomically: a reader sees the old or the restored file, never a mix.
// Under the file's writer lock, as conf_file.h writes: -11 when another
// writer kept it for FILE_LOCK_CONF_WAIT_MS.
int Restore_File_From_Folder(const char* pszFile, const char* pszFolder);
// 1 when the folder open at fdDir holds an entry named as the path's last
// component, else 0. bFollow 0 also counts a symbolic link itself.
int Check_Filename_At(int fdDir, const char* pszPath, int bFollow);
// Stores a pointer to the path's last component (inside pszPath). 0, or -22.
int Get_Filename(const char* pszPath, const char** ppszName);
// Copies up to cbSize bytes from fdSrc to fdDst at their current offsets
// (fewer when the source ends first); both stay open and owned by the caller.
// pcbCopied, if given, receives the byte count. 0 or -errno.
int Copy_File_Data(int fdSrc, int fdDst, unsigned long cbSize, unsigned long* pcbCopied);

#endif
