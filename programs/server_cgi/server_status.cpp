// "status": the server's state as one JSON line, for any user of the app.
// Nothing here logs in to the server, so no stored password is needed.
//
// Beside what the files say ("port", "bind_address", "enable") it tells
// what the running server does now: "live_port" and "live_bind_address",
// where it listens (0 and "" when not known), "responding" and
// "silent_seconds" (a frozen or hung server), and, for a server that does
// not run, how its last run ended: "last_end" "clean" with "last_end_at"
// (as its log wrote the time) and, when one of the package's operations
// stopped it, "stopped_by" (its key: "page", "restore", ...); "errors"
// with "last_errors" (its error lines); or "unknown". "stop_asked_at" when
// a stop was asked of the server that still runs; "commented_out" (file
// and line) while a line that a remedy commented out can be put back.
// "console_cert_sha256", where the layout's console has a certificate and
// its file is there: its SHA-256 fingerprint, to compare with the browser's.
// "console_network", where the layout's console may be opened to the
// network: whether it is and where it answers (Console_Network_Json).
#include <json-c/json.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "cause_reply.h"
#include "console_cert.h"
#include "console_network_acts.h"
#include "data_size.h"
#include "json_util.h"
#include "mariadb_lib.h"
#include "mysqld_error_log.h"
#include "mysqld_option_comment_out.h"
#include "mysqld_ready.h"
#include "mysqld_sockets.h"
#include "server_end.h"
#include "mysqld_start_cause.h"
#include "process.h"
#include "server_facts.h"
#include "server_health.h"
#include "server_status.h"
#include "start_progress.h"

enum { nEndErrorsMax = 5 };

// A setting as the server reads it: from its place in the server option
// file where it has one. A file that cannot be read gives the default and
// an empty text (an address of "" is every interface).
static T_MYSQLD_SETTING_VALUE Read_Server_Setting(int idSetting) {
    T_MYSQLD_SETTING_VALUE tValue;
    int iRet = Read_Mysqld_Setting(idSetting, ID_SETTING_FILE_SERVER, nullptr, &tValue);
    if (iRet == RC_INVALID) iRet = Read_Mysqld_Setting(idSetting, -1, nullptr, &tValue);
    if (iRet != 0) tValue = {RC_NO_DATA, Get_Mysqld_Setting(idSetting)->iDefault, ""};
    return tValue;
}

// The listening address as the option file writes it: "" for every address.
static const char* Bind_Text(const char* pszAddress) {
    return strcmp(pszAddress, "0.0.0.0") == 0 || strcmp(pszAddress, "::") == 0 ? "" : pszAddress;
}

static void Add_Server_End(PT_JSON ptjReply) {
    static const char* const ryszEnds[] = {"unknown", "clean", "errors"};
    T_SERVER_END tEnd = Read_Server_End(nEndErrorsMax);
    Json_Dict_Add_Str(ptjReply, "last_end", ryszEnds[tEnd.idEnd]);
    if (tEnd.idEnd == ID_END_CLEAN) Json_Dict_Add_Str(ptjReply, "last_end_at", tEnd.strAt.c_str());
    // A clean end that one of the package's own operations brought about
    // is no stop from outside: which operation it was.
    T_MYSQLD_OWN_STOP tStop;
    std::string strBy = Get_Mysqld_Own_Stop(&tStop) == 1 ? Judge_Own_Stop(tEnd, tStop) : "";
    if (!strBy.empty()) Json_Dict_Add_Str(ptjReply, "stopped_by", strBy.c_str());
    if (tEnd.idEnd != ID_END_ERRORS) return;
    PT_JSON ptjLines = json_object_new_array();
    for (const std::string& strLine : tEnd.ryErrors)
        json_object_array_add(ptjLines, json_object_new_string(Json_Valid_Utf8(strLine.c_str()).c_str()));
    json_object_object_add(ptjReply, "last_errors", ptjLines);
}

PT_JSON Server_Status_Json() {
    long long iNow = static_cast<long long>(time(nullptr));
    pid_t iPid = -1;
    int bRunning = Get_Mysqld_Pid(&iPid) == 0;
    // A server the package spawned that has not written its pid file yet (a
    // slow start, a long crash recovery): starting, not stopped.
    pid_t iStartingPid = -1;
    int bStarting = !bRunning && Get_Starting_Mysqld(&iStartingPid) == 1;
    T_SERVER_SOCKETS tSockets = {0, -1, 0, 0, "", {}, {}};
    if (bRunning) tSockets = Get_Server_Sockets(iPid);
    long long iUptime = bRunning ? Get_Process_Uptime(iPid) : 0;
    T_SERVER_HEALTH tHealth = {0, 1, 0};
    if (bRunning) tHealth = Judge_Server_Health(iPid, tSockets, iUptime, iNow);
    int iPort = static_cast<int>(Read_Server_Setting(ID_SETTING_PORT).iValue);
    int bEnable = static_cast<int>(Read_Server_Setting(ID_SETTING_ENABLE).iValue);
    std::string strBind = Read_Server_Setting(ID_SETTING_REMOTE_ACCESS).szText;
    std::string strSocket;
    Get_Mysqld_Server_Default("socket", strSocket);
    // The data folder's file system: the package folder while there is no
    // data folder yet.
    long long cbFree = Get_Free_Disk_Bytes(MARIADB_DATA_DIR);
    if (cbFree < 0) cbFree = Get_Free_Disk_Bytes(MARIADB_PKG_DIR);

    PT_JSON ptjReply = Json_Dict_Init();
    Json_Dict_Add_Bool(ptjReply, "success", 1);
    Json_Dict_Add_Int(ptjReply, "running", bRunning);
    Json_Dict_Add_Int(ptjReply, "starting", bStarting);
    Json_Dict_Add_Int(ptjReply, "starting_pid", bStarting ? static_cast<int>(iStartingPid) : 0);
    if (bStarting) {
        std::string strProgress = Read_Recovery_Progress(iStartingPid);
        if (!strProgress.empty())
            Json_Dict_Add_Str(ptjReply, "recovery_progress", Json_Valid_Utf8(strProgress.c_str()).c_str());
    }
    Json_Dict_Add_Int(ptjReply, "ready", tHealth.bReady);
    Json_Dict_Add_Int(ptjReply, "responding", tHealth.bResponding);
    Json_Put_Int(ptjReply, "silent_seconds", tHealth.sSilent);
    Json_Dict_Add_Int(ptjReply, "pid", bRunning ? static_cast<int>(iPid) : 0);
    Json_Put_Int(ptjReply, "uptime", iUptime);
    Json_Dict_Add_Str(ptjReply, "version", Json_Valid_Utf8(Read_Server_Version().c_str()).c_str());
    Json_Dict_Add_Int(ptjReply, "port", iPort);
    Json_Dict_Add_Str(ptjReply, "bind_address", Json_Valid_Utf8(strBind.c_str()).c_str());
    Json_Dict_Add_Str(ptjReply, "socket", Json_Valid_Utf8(strSocket.c_str()).c_str());
    Json_Dict_Add_Int(ptjReply, "live_port", bRunning ? tSockets.iPort : 0);
    Json_Dict_Add_Str(ptjReply, "live_bind_address", bRunning ? Bind_Text(tSockets.szAddress) : "");
    Json_Dict_Add_Int(ptjReply, "connections", bRunning ? tSockets.nConnections : 0);
    Json_Put_Int(ptjReply, "data_bytes", Get_Data_Size(iNow));
    Json_Put_Int(ptjReply, "disk_free_bytes", cbFree);
    Json_Dict_Add_Int(ptjReply, "enable", bEnable);
    // A stop asked of this very server that it has not yet followed: the
    // time it was asked (seconds since 1970), 0 when none.
    time_t tStopAsked = 0;
    if (Get_Mysqld_Stop_Asked(&tStopAsked) != 1) tStopAsked = 0;
    Json_Put_Int(ptjReply, "stop_asked_at", static_cast<long long>(tStopAsked));
    if (!bRunning && !bStarting) Add_Server_End(ptjReply);
    // Recovery mode, and why the last start failed while the server is down.
    Json_Dict_Add_Int(ptjReply, "recovery_level", Get_Mysqld_Recovery_Level());
    // A misspelt option's line that a remedy commented out, while the page
    // may put it back (its text stays out of the status: a viewer sees it too).
    T_MYSQLD_COMMENTED_LINE tCommented;
    if (Get_Mysqld_Commented_Line(tCommented) == 1) {
        PT_JSON ptjCommented = Json_Dict_Init();
        Json_Dict_Add_Str(ptjCommented, "file", Json_Valid_Utf8(tCommented.strFile.c_str()).c_str());
        Json_Dict_Add_Int(ptjCommented, "line", tCommented.iLine);
        json_object_object_add(ptjReply, "commented_out", ptjCommented);
    }
    T_START_CAUSE tCause;
    if (!bRunning && !bStarting && Get_Last_Mysqld_Start_Failure(tCause) == 1)
        json_object_object_add(ptjReply, "cause", Cause_To_Json(tCause));
#ifdef PAKYARD_WEB_CERT
    std::string strCert;
    if (Get_Cert_Sha256_Fingerprint(PAKYARD_WEB_CERT, strCert) == 0)
        Json_Dict_Add_Str(ptjReply, "console_cert_sha256", strCert.c_str());
#endif
    if (PT_JSON ptjNetwork = Console_Network_Json()) json_object_object_add(ptjReply, "console_network", ptjNetwork);
    return ptjReply;
}

void Get_Server_Status(O_APP_CGI_AGENT*) {
    PT_JSON ptjReply = Server_Status_Json();
    printf("%s\n", Json_To_String(ptjReply));
    fflush(stdout);
    Json_Free(ptjReply);
}
