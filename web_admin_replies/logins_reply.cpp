// The logins of the web administration as its logins' panel lists them.
#include "logins_reply.h"

#include "json_util.h"
#include "result_codes.h"
#include "user.h"

// Adds one login to the array in pvCtx. 0, or -12 when json-c cannot.
static int Add_User_Entry(const T_USER_ENTRY* ptUser, void* pvCtx) {
    PT_JSON ptjUser = json_object_new_object();
    if (!ptjUser) return RC_NO_MEMORY;
    json_object_object_add(ptjUser, "name", json_object_new_string(Json_Valid_Utf8(ptUser->pszName).c_str()));
    json_object_object_add(ptjUser, "admin", json_object_new_int(ptUser->bAdmin ? 1 : 0));
    if (json_object_array_add(static_cast<PT_JSON>(pvCtx), ptjUser) != 0) {
        json_object_put(ptjUser);
        return RC_NO_MEMORY;
    }
    return 0;
}

T_ACT_REPLY Logins_Reply() {
    // The array is ours to free until the reply has taken it.
    PT_JSON ptjReply = Json_Dict_Init();
    PT_JSON ptjUsers = json_object_new_array();
    int iRet = ptjReply && ptjUsers ? For_Each_User(Add_User_Entry, ptjUsers) : RC_NO_MEMORY;
    if (iRet == 0) iRet = Json_Dict_Add_Bool(ptjReply, "success", 1);
    if (iRet == 0 && json_object_object_add(ptjReply, "users", ptjUsers) != 0) iRet = RC_NO_MEMORY;
    if (iRet != 0) {
        json_object_put(ptjUsers);
        Json_Free(ptjReply);
        return Act_Failure(ID_REPLY_USERS_FAILED, iRet);
    }
    return Act_Success(ptjReply, ID_REPLY_USERS_FAILED);
}
