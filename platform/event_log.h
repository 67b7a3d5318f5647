// The system event log and the app event log, kept in the platform's state
// database. Entries are bounded in size and the logs in length.
#ifndef PLATFORM_EVENT_LOG_H
#define PLATFORM_EVENT_LOG_H

#include <stdarg.h>
#include <stdio.h>

typedef enum {
    ID_LEVEL_LOG_INFO = 1,
    ID_LEVEL_LOG_WARNING = 2,
    ID_LEVEL_LOG_ERROR = 4,
    ID_LEVEL_LOG_CRITICAL = 8,
} ID_LEVEL_LOG;

enum {
    EVENT_TEXT_MAX = 4096,          // bytes of a text; longer ones are cut at a character
    EVENT_USER_MAX = 127,           // bytes of a user name, cut the same way
    EVENT_PKG_MAX = 255,            // bytes of a package name, cut the same way
    EVENT_LOG_MAX_ENTRIES = 10000,  // each log keeps the latest this many entries
};

// Adds one entry with the level, user (NULL: "") and formatted text. 0 on
// success; -22 for an unknown level or a NULL format; another negative errno
// otherwise.
int Log_System_Event(ID_LEVEL_LOG idLevel, const char* pszUser, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));

// Like Log_System_Event for an event that may come in floods (refused
// logins): when an entry of the same tag was made within the last nWindow
// seconds, that entry counts the repeat instead, its text then the new one
// followed by " (N times)". A flood thus takes one entry a tag and window and
// never pushes other entries out of the log. 0; -22 also for a NULL tag or a
// negative window; another negative errno.
int Log_Repeated_System_Event(ID_LEVEL_LOG idLevel, const char* pszUser, const char* pszTag, int nWindow,
                              const char* pszFormat, ...) __attribute__((format(printf, 5, 6)));

// Internal: an entry of either log; pszPkg NULL for the system log.
int Add_Event_Entry(ID_LEVEL_LOG idLevel, const char* pszUser, const char* pszPkg,
                    const char* pszFormat, va_list ap) __attribute__((format(printf, 4, 0)));

// One entry as For_Each_Event_Entry hands it out; the texts are valid during
// the call only. pszPkg is "" in the system log.
typedef struct _T_EVENT_ENTRY_ {
    long long iId;
    long long iTime;  // seconds since the epoch
    int idLevel;
    const char* pszUser;
    const char* pszPkg;
    const char* pszText;
} T_EVENT_ENTRY, *PT_EVENT_ENTRY;

// Administration (platformctl): calls pfnVisit for every entry of the system
// log (bApp 0) or of the app log (bApp 1), oldest first. Stops at the first
// non-zero result of pfnVisit and returns it; else 0 or a negative errno.
int For_Each_Event_Entry(int bApp, int (*pfnVisit)(const T_EVENT_ENTRY* ptEntry, void* pvCtx), void* pvCtx);

// The latest entries of a log, newest first: what the web page's event
// panel shows.
enum { EVENT_READ_MAX = 1000 };  // most entries one call hands out

// Calls pfnVisit for the latest nMax (1 .. EVENT_READ_MAX) entries of the
// system log (bApp 0) or the app log (bApp 1), newest first; the texts are
// valid during the call only. Stops at the first non-zero result of pfnVisit
// and returns it; else 0; -22 for a bad nMax or a NULL pfnVisit; another
// negative errno when the log cannot be read.
int For_Each_Latest_Event_Entry(int bApp, int nMax, int (*pfnVisit)(const T_EVENT_ENTRY* ptEntry, void* pvCtx),
                                void* pvCtx);

// What the event panel searches for: entries of the chosen levels, whose
// text holds a phrase, made within a time range, older than a cursor.
typedef struct _T_EVENT_QUERY_ {
    int bApp;              // 0 the system log, 1 the app log
    int idLevels;          // the levels wanted, ORed (ID_LEVEL_LOG_*); 0 every level
    const char* pszText;   // a phrase the text holds, letters of any case (NULL or "": any text)
    long long iFrom;       // made at or after (seconds since 1970; 0 no bound)
    long long iTo;         // made at or before (0 no bound)
    long long iBefore;     // the cursor: only entries with a smaller id (0 from the newest)
    int nMax;              // 1 .. EVENT_READ_MAX entries
} T_EVENT_QUERY, *PT_EVENT_QUERY;

// Calls pfnVisit for the newest nMax entries that match the query, newest
// first, in one read of the log: the whole log is searched, not only its
// latest entries, and the id of the last entry visited is the cursor of the
// next page. Stops at the first non-zero result of pfnVisit and returns it;
// else 0; -22 for a NULL query or pfnVisit, a bad nMax or negative bounds;
// another negative errno when the log cannot be read.
int For_Each_Matching_Event_Entry(const T_EVENT_QUERY* ptQuery,
                                  int (*pfnVisit)(const T_EVENT_ENTRY* ptEntry, void* pvCtx), void* pvCtx);

// Writes a field of a tab-separated line so that it stays within its column
// and its line: tab, line ends, backslash and other control bytes are
// escaped (\t, \n, \r, \\, \xHH); every other byte is written as it is.
void Write_Event_Field(FILE* ptFile, const char* pszText);

#endif
