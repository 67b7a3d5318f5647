// Whether the MariaDB data folder's database is current.
#ifndef PLATFORM_MARIADB_UPGRADE_STATE_H
#define PLATFORM_MARIADB_UPGRADE_STATE_H

#include <string>

// Is_Mariadb_Database_Upgraded on explicit locations: the package manifest
// (JSON, "general" -> "version") and the data folder, whose
// "mariadb_upgrade_info" (or, when that is missing, "mysql_upgrade_info")
// names the version that last upgraded it. 0 when both name the same
// major.minor; 1 when they differ or a version does not parse; a negative
// errno when a file cannot be read (-2 missing, -27 too large).
int Is_Mariadb_Upgraded_At(const char* pszManifest, const char* pszDataDir);

// 0 when the database in the MariaDB data folder is current: its upgrade-info
// file names the same major.minor version as the installed server (the
// package manifest's general.version). Non-zero while it needs an upgrade,
// or when either version cannot be read.
int Is_Mariadb_Database_Upgraded();

// The version text that the data folder's upgrade-info file names (up to
// its first NUL or line end): what the last upgrade or install reached. 0,
// or a negative errno (-2 neither file is there).
int Read_Mariadb_Upgrade_Info(const char* pszDataDir, std::string& strVersion);

#endif
