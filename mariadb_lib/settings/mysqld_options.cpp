// The server options record read from the settings table, its defaults,
// and the recovery that resets them. The record is written through the one
// writer (mysqld_settings_change.cpp).
#include "mariadb_lib.h"
#include "mysqld_process.h"
#include "mysqld_result_codes.h"

int Get_Mysqld_Options(PT_MYSQLD_OPTIONS ptmdOpts) {
    if (!ptmdOpts) return RC_INVALID;
    // A change cut off half way is undone first, so that what is read is
    // what all three stores agree on.
    Undo_Orphaned_Mysqld_Settings_Change();
    T_MYSQLD_SETTING_VALUE tValue;
    int iRet = Read_Mysqld_Setting(ID_SETTING_REMOTE_ACCESS, -1, nullptr, &tValue);
    if (iRet < 0) return iRet;
    ptmdOpts->bRemote = static_cast<int>(tValue.iValue);
    Get_Mysqld_Pid(&ptmdOpts->iProc);
    if ((iRet = Read_Mysqld_Setting(ID_SETTING_ENABLE, -1, nullptr, &tValue)) != 0) return iRet;
    ptmdOpts->bEnable = static_cast<int>(tValue.iValue);
    if ((iRet = Read_Mysqld_Setting(ID_SETTING_PORT, -1, nullptr, &tValue)) != 0) return iRet;
    ptmdOpts->iPort = static_cast<int>(tValue.iValue);
    return (ptmdOpts->bEnable != 0) != (ptmdOpts->iProc > 0) ? MARIADB_STATE_MISMATCH : 0;
}

void Get_Mysqld_Default(PT_MYSQLD_OPTIONS ptmdOpts) {
    if (!ptmdOpts) return;
    ptmdOpts->bEnable = static_cast<int>(Get_Mysqld_Setting(ID_SETTING_ENABLE)->iDefault);
    ptmdOpts->iPort = static_cast<int>(Get_Mysqld_Setting(ID_SETTING_PORT)->iDefault);
    ptmdOpts->bRemote = static_cast<int>(Get_Mysqld_Setting(ID_SETTING_REMOTE_ACCESS)->iDefault);
    ptmdOpts->iProc = -1;
}

int Recover_Mysqld_Settings() {
    T_MYSQLD_OPTIONS tmdOpts;
    Get_Mysqld_Default(&tmdOpts);
    int iRet = Set_Mysqld_Options(&tmdOpts);
    if (iRet != 0) return iRet;
    pid_t iProc = -1;
    if (Get_Mysqld_Pid(&iProc) != 0) return 0;
    return Stop_Mysqld_By(MARIADB_WAIT_MS, MARIADB_STOP_BY_SETTINGS);
}

int Check_Mysqld_Status() {
    T_MYSQLD_OPTIONS tmdOpts;
    Get_Mysqld_Default(&tmdOpts);
    int iRet = Get_Mysqld_Options(&tmdOpts);
    if (iRet != 0) Recover_Mysqld_Settings();
    return iRet;
}
