// Reading and writing the server options in the two configuration files.
// No lock is taken: the files' own atomic writes keep each file whole.
#include "conf_file.h"
#include "mariadb_lib.h"
#include "mysqld_process.h"
#include "result_codes.h"

enum { nBindAddressBuf = 20 };

// 1 when the server option file has no "bind-address" (remote access), 0
// when it has one, whatever its value; a negative code when the file cannot
// be read.
static int Read_Remote_Flag(int* pbRemote) {
    PT_STR_SECT_NODE ptList = nullptr;
    int iRet = Read_Conf_File(MARIADB_SERVER_CNF, &ptList);
    if (iRet < 0) return iRet;
    char szBind[nBindAddressBuf] = "";
    int cbBind = sizeof szBind;
    *pbRemote = Get_Sect_String_Value(ptList, MARIADB_SECT_MYSQLD, MARIADB_KEY_BIND_ADDRESS, szBind, &cbBind) != 0;
    Release_Sect_List(ptList);
    return 0;
}

// Reads a value of the service configuration file; a missing or unusable
// value takes the default and is no failure.
static int Read_Service_Value(int (*pfnGet)(const char*, const char*, const char*, int*), const char* pszKey,
                              int iDefault, int* piValue) {
    int iRet = pfnGet(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, pszKey, piValue);
    if (iRet >= 0) return 0;
    if (iRet == RC_NO_DATA || iRet == RC_BAD_DATA) {
        *piValue = iDefault;
        return 0;
    }
    return iRet;
}

int Get_Mysqld_Options(PT_MYSQLD_OPTIONS ptmdOpts) {
    if (!ptmdOpts) return RC_INVALID;
    // A change cut off half way is undone first, so that what is read is
    // what all three stores agree on.
    Settle_Mysqld_Settings_If_Orphaned();
    Set_Pair_Format(0);
    int bRemote = 0;
    int iRet = Read_Remote_Flag(&bRemote);
    if (iRet < 0) return iRet;
    ptmdOpts->bRemote = bRemote;
    Get_Mysqld_Pid(&ptmdOpts->iProc);
    if ((iRet = Read_Service_Value(Get_Conf_File_Boolean_Value, MARIADB_KEY_ENABLED, 0, &ptmdOpts->bEnable)) != 0)
        return iRet;
    if ((iRet = Read_Service_Value(Get_Conf_File_Int32_Value, MARIADB_KEY_PORT, MARIADB_DEFAULT_PORT,
                                   &ptmdOpts->iPort)) != 0)
        return iRet;
    return (ptmdOpts->bEnable != 0) != (ptmdOpts->iProc > 0) ? MARIADB_STATE_MISMATCH : 0;
}

int Set_Mysqld_Options(PT_MYSQLD_OPTIONS ptmdOpts) {
    if (!ptmdOpts) return RC_INVALID;
    long lPort = ptmdOpts->iPort == 0 ? MARIADB_DEFAULT_PORT : ptmdOpts->iPort;
    Set_Pair_Format(0);
    int iRet = Set_Conf_File_Boolean_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_ENABLED,
                                           ptmdOpts->bEnable);
    if (iRet != 0) return iRet;
    if ((iRet = Set_Conf_File_Integer_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, lPort)) != 0)
        return iRet;
    Set_Pair_Format(0);
    iRet = Set_Conf_File_String_Value(MARIADB_SERVER_CNF, MARIADB_SECT_MYSQLD, MARIADB_KEY_PID_FILE, MARIADB_PID_FILE);
    if (iRet < 0) return iRet;
    iRet = Set_Conf_File_String_Value(MARIADB_SERVER_CNF, MARIADB_SECT_MYSQLD, MARIADB_KEY_BIND_ADDRESS,
                                      ptmdOpts->bRemote ? nullptr : MARIADB_LOCAL_BIND_ADDRESS);
    if (iRet < 0 && iRet != RC_NO_DATA) return iRet;
    return Set_Conf_File_Integer_Value(MARIADB_SERVER_CNF, MARIADB_SECT_MYSQLD, MARIADB_KEY_MYSQLD_PORT, lPort);
}

void Get_Mysqld_Default(PT_MYSQLD_OPTIONS ptmdOpts) {
    if (!ptmdOpts) return;
    ptmdOpts->bEnable = 0;
    ptmdOpts->iPort = MARIADB_DEFAULT_PORT;
    ptmdOpts->bRemote = 0;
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
