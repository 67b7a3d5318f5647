// The system event log and the app event log, kept in the platform's state
// database. Entries are bounded in size and the logs in length.
#ifndef PLATFORM_EVENT_LOG_H
#define PLATFORM_EVENT_LOG_H

#include <stdarg.h>

typedef enum {
    ID_LEVEL_LOG_INFO = 1,
    ID_LEVEL_LOG_WARNING = 2,
    ID_LEVEL_LOG_ERROR = 4,
    ID_LEVEL_LOG_CRITICAL = 8,
} ID_LEVEL_LOG;

// Adds one entry with the level, user (NULL: "") and formatted text. 0 on
// success, a negative errno otherwise.
int Log_System_Event(ID_LEVEL_LOG idLevel, const char* pszUser, const char* pszFormat, ...)
    __attribute__((format(printf, 3, 4)));

// Internal: an entry of either log; pszPkg NULL for the system log.
int Add_Event_Entry(ID_LEVEL_LOG idLevel, const char* pszUser, const char* pszPkg,
                    const char* pszFormat, va_list ap) __attribute__((format(printf, 4, 0)));

#endif
