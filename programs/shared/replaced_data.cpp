// "replaced_data": { "success": true, "replaced_data": [ "NAME", ... ],
// "replaced_bytes": [ N, ... ] }, the kept folders oldest first and the size
// of each. With "remove" = one of the names, that folder
// is removed first (an entry in the event log says so). A name is only ever
// one of the library's kept names: no request reaches anything else of the
// package's folder.
#include <json-c/json.h>

#include <cstdio>

#include "act_reply.h"
#include "log_event.h"
#include "mariadb_lib.h"
#include "reply_line.h"
#include "replaced_data.h"
#include "result_codes.h"

// More than a page can show; the rest waits for the next listing.
enum { nMaxListed = 32 };

void Run_Replaced_Data(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszRemove = pocgiAgent->Get_Param("remove");
    if (pszRemove) {
        int iRet = Remove_Mysqld_Replaced_Data(pszRemove);
        if (iRet == RC_INVALID || iRet == RC_NO_FILE) return Print_Reply(ID_REPLY_BAD_REPLACED_NAME);
        if (iRet != 0) return Print_Numbered_Reply(ID_REPLY_REPLACED_DATA_FAILED, iRet);
        Log_Event<ID_EVENT_REPLACED_DATA_REMOVED>(Log_User(pocgiAgent->Get_User(), "-"), MARIADB_PKG_DIR, pszRemove);
    }
    T_ACT_REPLY tReply = Replaced_Data_Reply();
    Print_Act_Reply(tReply);
}

T_ACT_REPLY Replaced_Data_Reply() {
    char ryszNames[nMaxListed][MARIADB_REPLACED_NAME_MAX];
    int nNames = List_Mysqld_Replaced_Data(ryszNames, nMaxListed);
    if (nNames < 0) return Act_Failure(ID_REPLY_REPLACED_DATA_FAILED, nNames);
    json_object* ptjReply = json_object_new_object();
    json_object* ptjNames = json_object_new_array();
    json_object* ptjBytes = json_object_new_array();
    for (int i = 0; i < nNames && i < nMaxListed; ++i) {
        json_object_array_add(ptjNames, json_object_new_string(ryszNames[i]));
        json_object_array_add(ptjBytes, json_object_new_int64(Get_Mysqld_Replaced_Data_Bytes(ryszNames[i])));
    }
    if (!ptjReply || !ptjNames || !ptjBytes) {
        json_object_put(ptjReply);
        json_object_put(ptjNames);
        json_object_put(ptjBytes);
        return Act_Failure(ID_REPLY_REPLACED_DATA_FAILED, RC_NO_MEMORY);
    }
    json_object_object_add(ptjReply, "success", json_object_new_boolean(1));
    json_object_object_add(ptjReply, "replaced_data", ptjNames);
    json_object_object_add(ptjReply, "replaced_bytes", ptjBytes);
    return Act_Success(ptjReply, ID_REPLY_REPLACED_DATA_FAILED);
}
