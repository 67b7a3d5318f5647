// The request frame: the checks of every request of the web programs, in
// one order, before the act's handler.
#include "cgi_frame.h"

#include <cstring>

#include "result_codes.h"
#include "session.h"

namespace {

// The act named by the request, NULL for a name missing or none of the
// table's. Without an act parameter the table's first act is the one.
const T_CGI_ACT* Find_Act(const T_CGI_FRAME& rtFrame, const char* pszAct) {
    if (!rtFrame.pszActParam) return rtFrame.nActs > 0 ? &rtFrame.ptActs[0] : nullptr;
    if (!pszAct) return nullptr;
    for (size_t i = 0; i < rtFrame.nActs; ++i)
        if (strcmp(pszAct, rtFrame.ptActs[i].pszName) == 0) return &rtFrame.ptActs[i];
    return nullptr;
}

// The checks 1 to 5 of cgi_frame.h: 0 or the refusal.
int Check_Request(O_APP_CGI_AGENT& ocgiAgent, const T_CGI_FRAME& rtFrame, const char* pszAct,
                  const T_CGI_ACT* ptAct) {
    if (rtFrame.bAppUserFirst) {
        if (ocgiAgent.Revive_Session(SESSION_LEVEL_USER, rtFrame.pszApp) != 0) return CGI_REFUSED_NO_SESSION;
        if (!pszAct) return CGI_REFUSED_UNKNOWN_ACT;
    }
    // An act that is not there is told unknown to an administrator only:
    // nobody else learns which acts there are.
    int iRet = ocgiAgent.Revive_Session(ptAct ? ptAct->iLevel : SESSION_LEVEL_ADMIN, rtFrame.pszApp);
    if (iRet == SESSION_REFUSED) return CGI_REFUSED_NOT_ADMIN;
    if (iRet != 0) return CGI_REFUSED_NO_SESSION;
    if (!ptAct) return CGI_REFUSED_UNKNOWN_ACT;
    // A page of another site could make the user's browser send a change
    // with the user's cookie; only a POST from this site may change.
    if (ptAct->bChanges && !ocgiAgent.Is_Same_Site_Post()) return CGI_REFUSED_NOT_SAME_SITE;
    return ptAct->pfnGuard ? ptAct->pfnGuard(&ocgiAgent) : 0;
}

}  // namespace

int Serve_Cgi_Request(O_APP_CGI_AGENT& ocgiAgent, const T_CGI_FRAME& rtFrame) {
    const char* pszAct = rtFrame.pszActParam ? ocgiAgent.Get_Param(rtFrame.pszActParam) : nullptr;
    const T_CGI_ACT* ptAct = Find_Act(rtFrame, pszAct);
    int bOwnHeader = ptAct && ptAct->bOwnHeader;
    if (!bOwnHeader) ocgiAgent.Print_Content_Type_Header();
    int iRefusal = Check_Request(ocgiAgent, rtFrame, pszAct, ptAct);
    if (iRefusal != 0) {
        if (bOwnHeader) ocgiAgent.Print_Content_Type_Header();
        rtFrame.pfnPrintRefusal(iRefusal);
        return iRefusal;
    }
    ptAct->pfnHandler(&ocgiAgent);
    return 0;
}
