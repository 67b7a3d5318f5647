#include "mariadb_lib.h"

// The options that recovery falls back to: disabled, port 3306, local access
// only, no process.
void Get_Mysqld_Default(PT_MYSQLD_OPTIONS ptmdOpts) {
    if (!ptmdOpts) return;
    ptmdOpts->bEnable = 0;
    ptmdOpts->iPort = MARIADB_DEFAULT_PORT;
    ptmdOpts->bRemote = 0;
    ptmdOpts->iProc = -1;
}
