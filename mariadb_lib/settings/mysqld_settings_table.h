// Inside the library: the staging of a change's rows, for the one writer
// (mysqld_settings_change.cpp). The table itself is declared in
// mariadb_lib.h.
#ifndef MYSQLD_SETTINGS_TABLE_H
#define MYSQLD_SETTINGS_TABLE_H

#include "mariadb_lib.h"

// 0 when every given value is within its row's bounds or already held by
// the live files, else RC_INVALID.
int Check_Mysqld_Setting_Values(const T_MYSQLD_SETTING_VALUES* ptValues);
// Copies both live files to pszCnf and pszConf and writes the given rows
// there, each to every place of its row (the values checked already). 0 or
// a copy's or write's negative code.
int Stage_Mysqld_Setting_Values(const T_MYSQLD_SETTING_VALUES* ptValues, const char* pszCnf, const char* pszConf);
// 1 when every place of every given row already holds what the change
// would write there (a row given as its own text never counts as held),
// else 0.
int Are_Mysqld_Setting_Values_Live(const T_MYSQLD_SETTING_VALUES* ptValues);

#endif
