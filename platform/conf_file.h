// Configuration files of "[section]" and "key = value" lines.
//
// Reads never change a file. Every write takes the file's sidecar lock, reads
// the file, changes it, writes a temporary file in the same folder, syncs it and
// renames it over the original with the original's mode: a reader or a crash
// sees either the old file or the new one, and concurrent writers never lose
// each other's keys. Comments, blank lines, unknown lines and directives such as
// "!includedir" survive a write untouched. Section and key names are compared
// exactly. When a key stands more than once in a section (or the section more
// than once), a read takes the last occurrence and a write changes every one.
#ifndef PLATFORM_CONF_FILE_H
#define PLATFORM_CONF_FILE_H

// Pair formats: 0 is "key = value", the only one this platform writes. Other
// values are accepted and kept per call site; they change nothing.
int Set_Pair_Format(int iFormat);

typedef struct _T_STR_PAIR_NODE_ {
    char* pszKey;
    char* pszValue;
    struct _T_STR_PAIR_NODE_* ptNext;
} T_STR_PAIR_NODE, *PT_STR_PAIR_NODE;

typedef struct _T_STR_SECT_NODE_ {
    char* pszSect;
    PT_STR_PAIR_NODE ptPairs;
    struct _T_STR_SECT_NODE_* ptNext;
} T_STR_SECT_NODE, *PT_STR_SECT_NODE;

// Reads the whole file into a list of sections (pairs before the first
// section header belong to a section named ""). Returns the number of sections
// (>= 0) and stores the list, which the caller frees with Release_Sect_List;
// a negative errno on failure (-2 missing file), *pptList then NULL.
int Read_Conf_File(const char* pszPath, PT_STR_SECT_NODE* pptList);
// Copies the value of key in section into pszBuf (always terminated, cut to
// fit) and stores its full length + 1 in *piSize. 0 when the key exists;
// -42 when it does not; -22 for a NULL argument or a buffer size below 1.
int Get_Sect_String_Value(PT_STR_SECT_NODE ptList, const char* pszSect, const char* pszKey,
                          char* pszBuf, int* piSize);
void Release_Sect_List(PT_STR_SECT_NODE ptList);

// Readers: 0 and the value stored; -42 the file, section or key is missing;
// -74 the value is not usable (not a boolean, not an integer in range).
// Booleans read true/false, yes/no, on/off, 1/0, case-insensitively.
int Get_Conf_File_Boolean_Value(const char* pszPath, const char* pszSect, const char* pszKey, int* pbValue);
int Get_Conf_File_Int32_Value(const char* pszPath, const char* pszSect, const char* pszKey, int* piValue);
int Get_Conf_File_Integer_Value(const char* pszPath, const char* pszSect, const char* pszKey, int* piValue);

// Writers: 0 when written, the file, section and key created as needed (the
// file with mode 0644). Booleans are written TRUE or FALSE. A NULL text removes
// the key and returns -42 when it was not there. Negative errno on failure:
// -11 when another writer kept the file's lock for FILE_LOCK_CONF_WAIT_MS.
int Set_Conf_File_Boolean_Value(const char* pszPath, const char* pszSect, const char* pszKey, int bValue);
int Set_Conf_File_Integer_Value(const char* pszPath, const char* pszSect, const char* pszKey, long lValue);
int Set_Conf_File_String_Value(const char* pszPath, const char* pszSect, const char* pszKey, const char* pszValue);

#endif
