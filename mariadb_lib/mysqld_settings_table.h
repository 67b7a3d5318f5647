// Inside the library: the staging of a change's rows, for the one writer
// (mysqld_settings_change.cpp). The table itself is declared in
// mariadb_lib.h.
#ifndef MYSQLD_SETTINGS_TABLE_H
#define MYSQLD_SETTINGS_TABLE_H

#include "mariadb_lib.h"

// Copies both live files to pszCnf and pszConf and writes the given rows
// there, each to every place of its row. 0; RC_INVALID a value out of its
// row's bounds (nothing written); a copy's or write's negative code.
int Stage_Mysqld_Setting_Values(const T_MYSQLD_SETTING_VALUES* ptValues, const char* pszCnf, const char* pszConf);

#endif
