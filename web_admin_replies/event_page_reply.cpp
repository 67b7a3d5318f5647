// The event log's page as the web administration's panel reads it: the
// search of the request, run in the log itself.
#include "event_page_reply.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "event_log.h"
#include "json_util.h"
#include "result_codes.h"

enum { N_LATEST = 50 };  // entries a page holds unless asked otherwise

// What the visits collect: the entries and the id of the last one.
struct T_PAGE {
    PT_JSON ptjEvents;
    long long iLastId;
    int nEntries;
};

// Adds one entry to the page in pvCtx. 0, or -12 when json-c cannot.
static int Add_Entry(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    T_PAGE* ptPage = static_cast<T_PAGE*>(pvCtx);
    PT_JSON ptjEntry = json_object_new_object();
    if (!ptjEntry) return RC_NO_MEMORY;
    json_object_object_add(ptjEntry, "id", json_object_new_int64(ptEntry->iId));
    json_object_object_add(ptjEntry, "time", json_object_new_int64(ptEntry->iTime));
    json_object_object_add(ptjEntry, "level", json_object_new_int(ptEntry->idLevel));
    json_object_object_add(ptjEntry, "user", json_object_new_string(Json_Valid_Utf8(ptEntry->pszUser).c_str()));
    json_object_object_add(ptjEntry, "text", json_object_new_string(Json_Valid_Utf8(ptEntry->pszText).c_str()));
    if (json_object_array_add(ptPage->ptjEvents, ptjEntry) != 0) {
        json_object_put(ptjEntry);
        return RC_NO_MEMORY;
    }
    ptPage->iLastId = ptEntry->iId;
    ++ptPage->nEntries;
    return 0;
}

// A parameter that is a whole decimal number from 0 to iMax: 0 and the
// value (0 when it is missing or empty), or -22.
static int Get_Bound_Param(const O_CGI_AGENT& ocgiAgent, const char* pszName, long long iMax, long long& riValue) {
    riValue = 0;
    const char* pszText = ocgiAgent.Get_Param(pszName);
    if (!pszText || !*pszText) return 0;
    for (const char* pch = pszText; *pch; ++pch)
        if (*pch < '0' || *pch > '9') return -EINVAL;
    errno = 0;
    long long iValue = strtoll(pszText, nullptr, 10);
    if (errno != 0 || iValue > iMax) return -EINVAL;
    riValue = iValue;
    return 0;
}

// The query of the request; 0, or -22 for a parameter out of its range.
static int Read_Query(const O_CGI_AGENT& ocgiAgent, T_EVENT_QUERY& rtQuery) {
    rtQuery = T_EVENT_QUERY{0, 0, ocgiAgent.Get_Param("text"), 0, 0, 0, N_LATEST};
    if (ocgiAgent.Get_Integer_Param("count", rtQuery.nMax, 1, EVENT_READ_MAX) != 0) rtQuery.nMax = N_LATEST;
    long long iLevels = 0;
    const int idAllLevels = ID_LEVEL_LOG_INFO | ID_LEVEL_LOG_WARNING | ID_LEVEL_LOG_ERROR | ID_LEVEL_LOG_CRITICAL;
    if (Get_Bound_Param(ocgiAgent, "level", idAllLevels, iLevels) != 0 ||
        Get_Bound_Param(ocgiAgent, "from", LLONG_MAX, rtQuery.iFrom) != 0 ||
        Get_Bound_Param(ocgiAgent, "to", LLONG_MAX, rtQuery.iTo) != 0 ||
        Get_Bound_Param(ocgiAgent, "before", LLONG_MAX, rtQuery.iBefore) != 0)
        return -EINVAL;
    rtQuery.idLevels = static_cast<int>(iLevels);
    return 0;
}

T_ACT_REPLY Event_Page_Reply(const O_CGI_AGENT& ocgiAgent) {
    T_EVENT_QUERY tQuery;
    if (Read_Query(ocgiAgent, tQuery) != 0) return Act_Failure(ID_REPLY_BAD_EVENT_FILTER);

    // The array is filled first and handed to the reply last: until then it
    // is ours to free (json-c does not take it over when adding fails).
    PT_JSON ptjReply = Json_Dict_Init();
    T_PAGE tPage = {json_object_new_array(), 0, 0};
    int iRet = (ptjReply && tPage.ptjEvents) ? For_Each_Matching_Event_Entry(&tQuery, Add_Entry, &tPage) : RC_NO_MEMORY;
    if (iRet == 0) iRet = Json_Dict_Add_Bool(ptjReply, "success", 1);
    if (iRet == 0 && json_object_object_add(ptjReply, "events", tPage.ptjEvents) != 0) iRet = RC_NO_MEMORY;
    if (iRet != 0) {
        json_object_put(tPage.ptjEvents);
        Json_Free(ptjReply);
        return Act_Failure(ID_REPLY_FAILED);
    }
    // A full page may have older matches behind it.
    long long iNext = tPage.nEntries == tQuery.nMax ? tPage.iLastId : 0;
    json_object_object_add(ptjReply, "next", json_object_new_int64(iNext));
    return Act_Success(ptjReply, ID_REPLY_FAILED);
}
