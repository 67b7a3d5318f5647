// "get": the server's settings and state as one JSON line. With "table" 1
// the line ends with the public part of the settings table, each row with
// its value now, from which the page lays out the rows it has no field of
// its own for:
//   "settings": [ { "name": "max_connections", "kind": "integer", "min": 10,
//     "max": 10000, "default": 151, "restart": 1, "value": 151 }, ... ]
#include <json-c/json.h>

#include <cstdio>
#include <cstring>

#include "act_reply.h"
#include "app_pkg.h"
#include "get_settings.h"
#include "json_util.h"
#include "mariadb_lib.h"
#include "mariadb_upgrade_state.h"

enum { nVersionBuf = 64, nManifestMax = 64 * 1024 };

// The manifest's general.version cut before its second "." (10.7.3.1 gives
// 10.7); a longer text is first cut to fit the buffer. "" when absent, and
// when the manifest is no regular file: a FIFO there must not hang "get".
static void Read_Short_Version(char* pszBuffer, size_t cbBuffer) {
    pszBuffer[0] = '\0';
    PT_JSON ptjAppConf = Json_Read_Fixed_File(MARIADB_MANIFEST, nManifestMax, nullptr);
    PT_JSON ptjGeneral = nullptr;
    const char* pszFullVersion = "";
    if (Json_Dict_Find_Dict(ptjAppConf, "general", &ptjGeneral) == 0) {
        Json_Dict_Find_Str(ptjGeneral, "version", &pszFullVersion);
        snprintf(pszBuffer, cbBuffer, "%s", pszFullVersion);
        char* pszDot = strchr(pszBuffer, '.');
        if (pszDot && (pszDot = strchr(pszDot + 1, '.'))) *pszDot = '\0';
    }
    Json_Free(ptjAppConf);
}

// The public rows of the settings table with their values: an array, or
// NULL when a value cannot be read.
static PT_JSON Settings_Table_Json() {
    PT_JSON ptjRows = json_object_new_array();
    for (int i = 0; i < Count_Mysqld_Settings(); ++i) {
        const T_MYSQLD_SETTING* ptRow = Get_Mysqld_Setting(i);
        if (!ptRow->pszName) continue;
        T_MYSQLD_SETTING_VALUE tValue;
        if (Read_Mysqld_Setting(i, -1, nullptr, &tValue) != 0) {
            Json_Free(ptjRows);
            return nullptr;
        }
        PT_JSON ptjRow = Json_Dict_Init();
        Json_Dict_Add_Str(ptjRow, "name", ptRow->pszName);
        Json_Dict_Add_Str(ptjRow, "kind", ptRow->idKind == ID_SETTING_INTEGER ? "integer" : "flag");
        json_object_object_add(ptjRow, "min", json_object_new_int64(ptRow->iMin));
        json_object_object_add(ptjRow, "max", json_object_new_int64(ptRow->iMax));
        json_object_object_add(ptjRow, "default", json_object_new_int64(ptRow->iDefault));
        Json_Dict_Add_Int(ptjRow, "restart", ptRow->bRestart);
        json_object_object_add(ptjRow, "value", json_object_new_int64(tValue.iValue));
        json_object_array_add(ptjRows, ptjRow);
    }
    return ptjRows;
}

T_ACT_REPLY Settings_Reply(const O_CGI_AGENT& ocgiAgent) {
    T_MYSQLD_OPTIONS tmdOpts;
    Get_Mysqld_Default(&tmdOpts);
    if (Get_Mysqld_Options(&tmdOpts) < 0) return Act_Failure(ID_REPLY_GET_READ_FAILED);
    int bTable = 0;
    PT_JSON ptjTable = nullptr;
    if (ocgiAgent.Get_Boolean_Param("table", bTable) == 0 && bTable && !(ptjTable = Settings_Table_Json()))
        return Act_Failure(ID_REPLY_GET_READ_FAILED);
    int bUpgrading = Count_Mysqld_Upgrade_Processes() > 0;
    char szBuffer[nVersionBuf];
    Read_Short_Version(szBuffer, sizeof szBuffer);

    PT_JSON ptjResponse = Json_Dict_Init();
    Json_Dict_Add_Bool(ptjResponse, "success", 1);
    Json_Dict_Add_Int(ptjResponse, "enable", tmdOpts.bEnable);
    Json_Dict_Add_Int(ptjResponse, "port", tmdOpts.iPort);
    Json_Dict_Add_Int(ptjResponse, "remote_access", tmdOpts.bRemote);
    Json_Dict_Add_Int(ptjResponse, "database_upgraded", Is_Mariadb_Database_Upgraded() == 0);
    Json_Dict_Add_Int(ptjResponse, "database_upgrading", bUpgrading);
    Json_Dict_Add_Str(ptjResponse, "version", szBuffer);
    // Whether the server process runs: the page shows it beside the enable
    // flag, which alone cannot tell a server that has stopped on its own.
    Json_Dict_Add_Int(ptjResponse, "running", tmdOpts.iProc > 0);
    // Whether there is a database at all: after a failed reinitialization
    // there is none until the next start installs one, and the page must
    // not offer to upgrade it.
    Json_Dict_Add_Int(ptjResponse, "database_exists", Is_Mysqld_Database_Installed());
    if (ptjTable) json_object_object_add(ptjResponse, "settings", ptjTable);
    return Act_Success(ptjResponse, ID_REPLY_OUT_OF_MEMORY);
}

void Get_Settings(O_APP_CGI_AGENT* pocgiAgent) {
    T_ACT_REPLY tReply = Settings_Reply(*pocgiAgent);
    Print_Act_Reply(tReply);
}
