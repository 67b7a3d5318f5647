// App-package records: which packages are installed and enabled.
#ifndef PLATFORM_APP_PKG_H
#define PLATFORM_APP_PKG_H

#include "event_log.h"

// An installed package, opaque to callers. The record is the package name as
// the caller passed it to App_Get_Installed_Info: it stays valid as long as
// that text does, and nobody releases it.
typedef struct _T_PKG_ T_PKG, *PT_PKG;

// 0 when the package is installed, *pptPkg then set; -2 when it is not; -22
// for a NULL or empty name; another negative errno on failure.
int App_Get_Installed_Info(const char* pszPkg, PT_PKG* pptPkg);
// 0 and the flag (1 enabled, 0 disabled); -2 not installed; -errno.
int App_Status_Get(const char* pszPkg, int* pbEnabled);
// Enables (1) or disables (0) an installed package. 0; -2 not installed; -errno.
int App_Status_Set(const char* pszPkg, int bEnable);
// Adds one entry about the package to the app event log, as Log_System_Event
// does for the system log. 0; -22 for a NULL record; -errno.
int App_Log_Event(ID_LEVEL_LOG idLevel, const char* pszUser, PT_PKG ptPkg, const char* pszFormat, ...)
    __attribute__((format(printf, 4, 5)));

// Administration (platformctl): install (or update) a package record. 0;
// -22 for a name that is empty, longer than 255 bytes or holds a control
// character; -errno.
int App_Install(const char* pszPkg, int bEnabled);
// Administration (platformctl): removes a package record. 0; -2 when it was
// not installed; -22 for a NULL or empty name; -errno.
int App_Remove(const char* pszPkg);

#endif
