/*
 * Turns the request's "sid" cookie into a reply that names the logged-in user. Who_Reply looks the
 * session up, then either words the error through Platform_Failure_Reply or passes the user to
 * User_Reply_Json.
 */
#include "who_reply.h"

#include <cerrno>
#include <cstring>

#include "json_util.h"
#include "session.h"

ID_REPLY Platform_Failure_Reply(int iErr) {
    return iErr == -EBUSY || iErr == -ENOMEM || iErr == -EINTR || iErr == -EAGAIN ? ID_REPLY_FAILED
                                                                                  : ID_REPLY_STATE_UNAVAILABLE;
}

json_object* User_Reply_Json(const char* pszUser, int bAdmin) {
    PT_JSON ptjReply = Json_Dict_Init();
    if (!ptjReply || Json_Dict_Add_Bool(ptjReply, "success", 1) != 0 ||
        Json_Dict_Add_Str(ptjReply, "user", pszUser) != 0 || Json_Dict_Add_Int(ptjReply, "admin", bAdmin != 0) != 0) {
        Json_Free(ptjReply);
        return nullptr;
    }
    return ptjReply;
}

T_ACT_REPLY Who_Reply(const O_CGI_AGENT& ocgiAgent) {
    const char* pszToken = ocgiAgent.Get_Cookie("sid");
    T_SESSION tSession;
    memset(&tSession, 0, sizeof tSession);
    // A missing cookie takes the same -1 that a failed lookup can return, so both end in SESSION.
    int iRet = pszToken ? Session_Find(pszToken, &tSession) : -1;
    if (iRet == -1) return Act_Failure(ID_REPLY_SESSION);
    if (iRet != 0) return Act_Failure(Platform_Failure_Reply(iRet));
    // A NULL object becomes FAILED inside Act_Success.
    return Act_Success(User_Reply_Json(tSession.szUser, tSession.bAdmin), ID_REPLY_FAILED);
}
