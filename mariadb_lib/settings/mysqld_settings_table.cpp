// The table of the server settings, and the reading and staging of a row
// as its option file holds it. A new setting is one row here: "get", "set",
// the writer, the page and the tests take it from the table.
#include "mysqld_settings_table.h"

#include <cstdio>
#include <cstring>

#include "conf_file.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_result_codes.h"

namespace {

#define SERVICE(pszKey) {ID_SETTING_FILE_SERVICE, MARIADB_SECT_SERVICE, pszKey}
#define SERVER(pszKey) {ID_SETTING_FILE_SERVER, MARIADB_SECT_MYSQLD, pszKey}
#define NO_PLACE {0, nullptr, nullptr}

// The rows of the ids of mariadb_lib.h first, in their order. "set" reads a
// request's settings in the order of the rows, and a change adds keys that
// a file lacks in that order too.
const T_MYSQLD_SETTING rytSettings[] = {
    {"enable", ID_SETTING_FLAG, {SERVICE(MARIADB_KEY_ENABLED), NO_PLACE}, 0, 1, 0, nullptr, 0, 1,
     ID_SETTING_ASK_ALWAYS, "BAD_ENABLE"},
    {nullptr, ID_SETTING_FIXED, {SERVER(MARIADB_KEY_PID_FILE), NO_PLACE}, 0, 0, 0, MARIADB_PID_FILE, 1, 0,
     ID_SETTING_ASK_NEVER, nullptr},
    // Read from the service configuration; the server reads its own copy.
    {"port", ID_SETTING_INTEGER, {SERVICE(MARIADB_KEY_PORT), SERVER(MARIADB_KEY_MYSQLD_PORT)}, 1, 65535,
     MARIADB_DEFAULT_PORT, nullptr, 1, 0, ID_SETTING_ASK_WHEN_ENABLED, "BAD_PORT"},
    // Read from the key's mere presence: any value at all is local only.
    {"remote_access", ID_SETTING_ABSENT_FLAG, {SERVER(MARIADB_KEY_BIND_ADDRESS), NO_PLACE}, 0, 1, 0,
     MARIADB_LOCAL_BIND_ADDRESS, 1, 0, ID_SETTING_ASK_ALWAYS, "BAD_REMOTE_ACCESS"},
    // The server's own default; each connection holds memory, so the upper
    // bound keeps a slip of the keyboard from starving a small appliance.
    {"max_connections", ID_SETTING_INTEGER, {SERVER("max_connections"), NO_PLACE}, 10, 10000, 151, nullptr, 1, 0,
     ID_SETTING_ASK_WHEN_GIVEN, "BAD_MAX_CONNECTIONS"},
};
const int nSettings = static_cast<int>(sizeof rytSettings / sizeof rytSettings[0]);
static_assert(nSettings <= static_cast<int>(MARIADB_SETTINGS_MAX), "MARIADB_SETTINGS_MAX is too small for the table");

const char* Live_Path(int idFile) { return idFile == ID_SETTING_FILE_SERVICE ? MARIADB_SERVICE_CONF : MARIADB_SERVER_CNF; }

// A key's text out of the whole file: 0 and the text when present; the
// lookup's code when absent; the read's negative code when the file cannot
// be read.
int Read_Text(const char* pszPath, const T_MYSQLD_SETTING_PLACE& tPlace, char* pszText, int* piLookup) {
    PT_STR_SECT_NODE ptList = nullptr;
    int iRet = Read_Conf_File(pszPath, &ptList);
    if (iRet < 0) return iRet;
    int cbText = MARIADB_SETTING_TEXT_MAX;
    *piLookup = Get_Sect_String_Value(ptList, tPlace.pszSection, tPlace.pszKey, pszText, &cbText);
    if (*piLookup != 0) pszText[0] = '\0';
    Release_Sect_List(ptList);
    return 0;
}

}  // namespace

int Count_Mysqld_Settings() { return nSettings; }

const T_MYSQLD_SETTING* Get_Mysqld_Setting(int idSetting) {
    return idSetting >= 0 && idSetting < nSettings ? &rytSettings[idSetting] : nullptr;
}

int Find_Mysqld_Setting(const char* pszName) {
    for (int i = 0; pszName && i < nSettings; ++i)
        if (rytSettings[i].pszName && strcmp(rytSettings[i].pszName, pszName) == 0) return i;
    return -1;
}

int Read_Mysqld_Setting(int idSetting, int idFile, const char* pszPath, T_MYSQLD_SETTING_VALUE* ptValue) {
    const T_MYSQLD_SETTING* ptRow = Get_Mysqld_Setting(idSetting);
    if (!ptRow || !ptValue) return RC_INVALID;
    const T_MYSQLD_SETTING_PLACE* ptPlace = nullptr;
    for (const T_MYSQLD_SETTING_PLACE& tPlace : ptRow->rytPlaces)
        if (!ptPlace && tPlace.pszKey && (idFile < 0 || tPlace.idFile == idFile)) ptPlace = &tPlace;
    if (!ptPlace) return RC_INVALID;
    if (!pszPath) pszPath = Live_Path(ptPlace->idFile);
    Set_Pair_Format(0);
    T_MYSQLD_SETTING_VALUE tValue = {0, ptRow->iDefault, ""};
    int iRet = 0;
    if (ptRow->idKind == ID_SETTING_FLAG || ptRow->idKind == ID_SETTING_INTEGER) {
        int iValue = 0;
        iRet = ptRow->idKind == ID_SETTING_FLAG
                   ? Get_Conf_File_Boolean_Value(pszPath, ptPlace->pszSection, ptPlace->pszKey, &iValue)
                   : Get_Conf_File_Int32_Value(pszPath, ptPlace->pszSection, ptPlace->pszKey, &iValue);
        if (iRet == RC_NO_DATA || iRet == RC_BAD_DATA) tValue.iRead = iRet;
        else if (iRet < 0) return iRet;
        else tValue.iValue = iValue;
        if (tValue.iRead == 0) snprintf(tValue.szText, sizeof tValue.szText, "%d", iValue);
    } else {
        int iLookup = 0;
        if ((iRet = Read_Text(pszPath, *ptPlace, tValue.szText, &iLookup)) < 0) return iRet;
        tValue.iRead = iLookup;
        if (ptRow->idKind == ID_SETTING_ABSENT_FLAG) tValue.iValue = iLookup != 0;
    }
    *ptValue = tValue;
    return 0;
}

int Check_Mysqld_Setting_Value(int idSetting, long long iValue) {
    const T_MYSQLD_SETTING* ptRow = Get_Mysqld_Setting(idSetting);
    if (!ptRow || ptRow->idKind == ID_SETTING_FIXED) return ptRow ? 0 : RC_INVALID;
    return iValue >= ptRow->iMin && iValue <= ptRow->iMax ? 0 : RC_INVALID;
}

int Check_Mysqld_Setting_Values(const T_MYSQLD_SETTING_VALUES* ptValues) {
    for (int i = 0; i < nSettings; ++i) {
        if (!ptValues->rybGiven[i] || Check_Mysqld_Setting_Value(i, ptValues->ryiValue[i]) == 0) continue;
        // A value the files hold already is the user's and is kept ("set"
        // that stops the server keeps the port it does not read).
        T_MYSQLD_SETTING_VALUE tLive;
        if (Read_Mysqld_Setting(i, -1, nullptr, &tLive) != 0 || tLive.iRead != 0 || tLive.iValue != ptValues->ryiValue[i])
            return RC_INVALID;
    }
    return 0;
}

int Check_Mysqld_Settings_Door(const T_MYSQLD_SETTING_VALUES* ptValues) {
    int bFrozen = 0;
    for (int i = 0; i < nSettings; ++i)
        if ((!ptValues || ptValues->rybGiven[i]) && !rytSettings[i].bInRecovery) bFrozen = 1;
    // Recovery mode is entered and left under the settings lock, which
    // every change but the enable flag's holds: the answer holds for it.
    return bFrozen && Get_Mysqld_Recovery_Level() > 0 ? MARIADB_ERR_RECOVERY_MODE : 0;
}

int Stage_Mysqld_Setting_Values(const T_MYSQLD_SETTING_VALUES* ptValues, const char* pszCnf, const char* pszConf) {
    int iRet = Copy_File(MARIADB_SERVER_CNF, pszCnf, nullptr, nullptr);
    if (iRet == 0) iRet = Copy_File(MARIADB_SERVICE_CONF, pszConf, nullptr, nullptr);
    Set_Pair_Format(0);
    for (int i = 0; i < nSettings && iRet == 0; ++i) {
        if (!ptValues->rybGiven[i]) continue;
        const T_MYSQLD_SETTING& tRow = rytSettings[i];
        long long iValue = ptValues->ryiValue[i];
        for (const T_MYSQLD_SETTING_PLACE& tPlace : tRow.rytPlaces) {
            if (!tPlace.pszKey || iRet != 0) continue;
            const char* pszPath = tPlace.idFile == ID_SETTING_FILE_SERVICE ? pszConf : pszCnf;
            switch (tRow.idKind) {
                case ID_SETTING_FLAG:
                    iRet = Set_Conf_File_Boolean_Value(pszPath, tPlace.pszSection, tPlace.pszKey, iValue != 0);
                    break;
                case ID_SETTING_INTEGER:
                    iRet = ptValues->rypszText[i]
                               ? Set_Conf_File_String_Value(pszPath, tPlace.pszSection, tPlace.pszKey,
                                                            ptValues->rypszText[i])
                               : Set_Conf_File_Integer_Value(pszPath, tPlace.pszSection, tPlace.pszKey,
                                                             static_cast<long>(iValue));
                    break;
                case ID_SETTING_ABSENT_FLAG:
                    // A flag of 1 removes the key: one already absent is fine.
                    iRet = Set_Conf_File_String_Value(pszPath, tPlace.pszSection, tPlace.pszKey,
                                                      iValue ? nullptr : tRow.pszText);
                    if (iRet == RC_NO_DATA) iRet = 0;
                    break;
                default: iRet = Set_Conf_File_String_Value(pszPath, tPlace.pszSection, tPlace.pszKey, tRow.pszText); break;
            }
            if (iRet > 0) iRet = 0;
        }
    }
    return iRet;
}

int Are_Mysqld_Setting_Values_Live(const T_MYSQLD_SETTING_VALUES* ptValues) {
    for (int i = 0; i < nSettings; ++i) {
        if (!ptValues->rybGiven[i]) continue;
        if (ptValues->rypszText[i]) return 0;
        const T_MYSQLD_SETTING& tRow = rytSettings[i];
        for (const T_MYSQLD_SETTING_PLACE& tPlace : tRow.rytPlaces) {
            T_MYSQLD_SETTING_VALUE tValue;
            if (!tPlace.pszKey) continue;
            if (Read_Mysqld_Setting(i, tPlace.idFile, nullptr, &tValue) != 0) return 0;
            // A value the file lacks or cannot use is written, even when
            // it would read as the one asked.
            int bHeld = tRow.idKind == ID_SETTING_FIXED ? strcmp(tValue.szText, tRow.pszText) == 0
                        : tRow.idKind == ID_SETTING_ABSENT_FLAG ? tValue.iValue == (ptValues->ryiValue[i] != 0) &&
                                                                      (tValue.iValue || strcmp(tValue.szText, tRow.pszText) == 0)
                        : tValue.iRead == 0 && tValue.iValue == ptValues->ryiValue[i];
            if (!bHeld) return 0;
        }
    }
    return 1;
}
