// events-cgi: the latest entries of the system event log for the app's page,
// administrators only. Read-only; any method. The parameter "count" (1 to
// 1000) asks for that many entries, so the page can show older ones; when
// it is missing or not such a number, the latest 50 come.
//
// One reply line after the header:
//   { "success": true, "events": [ { "id": 7, "time": 1700000000, "level": 1,
//     "user": "admin", "text": "..." }, ... ] }      newest first
// or a failed reply of the reply table: SESSION no live session, NOT_ADMIN
// not an administrator, FAILED the log cannot be read.
// The exit status is always 0.
#include <cstdio>
#include <string>

#include "cgi_agent.h"
#include "event_log.h"
#include "json_util.h"
#include "reply_line.h"
#include "result_codes.h"

enum { N_LATEST = 50 };  // entries the panel shows at first

static const char szAppId[] = "MariaDB-10.0-1.0";

// Adds one entry to the array in pvCtx. 0, or -12 when json-c cannot.
static int Add_Entry(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    PT_JSON ptjEvents = static_cast<PT_JSON>(pvCtx);
    PT_JSON ptjEntry = json_object_new_object();
    if (!ptjEntry) return RC_NO_MEMORY;
    json_object_object_add(ptjEntry, "id", json_object_new_int64(ptEntry->iId));
    json_object_object_add(ptjEntry, "time", json_object_new_int64(ptEntry->iTime));
    json_object_object_add(ptjEntry, "level", json_object_new_int(ptEntry->idLevel));
    json_object_object_add(ptjEntry, "user", json_object_new_string(Json_Valid_Utf8(ptEntry->pszUser).c_str()));
    json_object_object_add(ptjEntry, "text", json_object_new_string(Json_Valid_Utf8(ptEntry->pszText).c_str()));
    if (json_object_array_add(ptjEvents, ptjEntry) != 0) {
        json_object_put(ptjEntry);
        return RC_NO_MEMORY;
    }
    return 0;
}

static void Serve_Request(O_APP_CGI_AGENT& ocgiAgent) {
    ocgiAgent.Print_Content_Type_Header();
    int iRet = ocgiAgent.Revive_Session(1, szAppId);
    if (iRet == SESSION_REFUSED) return Print_Reply(ID_REPLY_NOT_ADMIN);
    if (iRet != 0) return Print_Reply(ID_REPLY_SESSION);

    // The array is filled first and handed to the reply last: until then it
    // is ours to free (json-c does not take it over when adding fails).
    PT_JSON ptjReply = Json_Dict_Init();
    PT_JSON ptjEvents = json_object_new_array();
    int nCount = N_LATEST;
    if (ocgiAgent.Get_Integer_Param("count", nCount, 1, EVENT_READ_MAX) != 0) nCount = N_LATEST;
    iRet = (ptjReply && ptjEvents) ? For_Each_Latest_Event_Entry(0, nCount, Add_Entry, ptjEvents) : RC_NO_MEMORY;
    if (iRet == 0) iRet = Json_Dict_Add_Bool(ptjReply, "success", 1);
    if (iRet == 0 && json_object_object_add(ptjReply, "events", ptjEvents) != 0) iRet = RC_NO_MEMORY;
    if (iRet == 0) {
        printf("%s\n", Json_To_String(ptjReply));
    } else {
        json_object_put(ptjEvents);
        Print_Reply(ID_REPLY_FAILED);
    }
    Json_Free(ptjReply);
}

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    Serve_Request(ocgiAgent);
    fflush(stdout);
    return 0;
}
