// "console_network": the administrator's choice recorded, checked, and the
// console's web server started again on it by a detached process.
#include "console_network_acts.h"

#include <json-c/json.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console_network.h"
#include "file_lock.h"
#include "log_event.h"
#include "pakyard_layout.h"
#include "posix_io.h"
#include "reply_line.h"
#include "sys_calls.h"

namespace {

#ifdef PAKYARD_WEB_NETWORK_FILE
// The restart: runs in the grandchild, which never returns into the
// request's work and keeps nothing of it open but the choice's lock, which
// it holds to its end, so that no other change meets it half way.
[[noreturn]] void Run_Detached_Restart(int fdLock, const T_CONSOLE_LISTEN& tNow, int bOpen, int bWasOpen,
                                       const std::string& strLogUser) {
    Detach_From_Caller(fdLock);
    // The web server and the tools it is started with get none of the
    // request's environment (its cookie among it).
    clearenv();
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    int iRet = Restart_Console_Web_Server(tNow, bOpen, bWasOpen);
    if (iRet == 1)
        Log_Event<ID_EVENT_CONSOLE_NETWORK_PUT_BACK>(strLogUser.c_str(),
                                                     bOpen ? "open to the network" : "on this machine only");
    else if (iRet < 0)
        Log_Event<ID_EVENT_CONSOLE_NETWORK_FAILED>(strLogUser.c_str(), iRet);
    Release_File_Lock(fdLock);
    _exit(0);
}

// Starts the restart detached (a double fork, so that nobody need wait for
// it and it outlives the request). 0, or a negative errno when no process
// could be made.
int Start_Detached_Restart(int fdLock, const T_CONSOLE_LISTEN& tNow, int bOpen, int bWasOpen,
                           const std::string& strLogUser) {
    fflush(nullptr);
    pid_t pid = Sys_Fork();
    if (pid < 0) return -errno;
    if (pid == 0) {
        pid_t pidGrand = Sys_Fork();
        if (pidGrand == 0) Run_Detached_Restart(fdLock, tNow, bOpen, bWasOpen, strLogUser);
        _exit(pidGrand < 0 ? 1 : 0);
    }
    int iStatus = 0;
    while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0 ? 0 : -EAGAIN;
}

// What Record_Checked_Choice found to do.
enum { CHANGE_RESTART = 0, CHANGE_AS_ASKED = 1, CHANGE_NO_WEB_SERVER = 2 };

// Under the choice's lock: what the web server does now and the choice
// recorded before (into rtNow and rbWasOpen), then the new choice recorded
// and checked with lighttpd, the old one put back when lighttpd refuses it.
// CHANGE_RESTART when the web server is to start again on it;
// CHANGE_AS_ASKED when it listens so already and the choice says so;
// CHANGE_NO_WEB_SERVER when no lighttpd of the package runs (nothing
// recorded); a negative code when the choice could not be read or
// recorded, or lighttpd refused it.
int Record_Checked_Choice(int bOpen, T_CONSOLE_LISTEN& rtNow, int& rbWasOpen) {
    rbWasOpen = Get_Console_Network_Choice();
    if (Read_Console_Listening(rtNow) != 0) return CHANGE_NO_WEB_SERVER;
    if (rbWasOpen < 0) return rbWasOpen;
    if (rbWasOpen == bOpen && rtNow.bNetwork == bOpen) return CHANGE_AS_ASKED;
    int iRet = Record_Console_Network_Choice(bOpen);
    if (iRet == 0 && (iRet = Check_Console_Web_Conf()) != 0) Record_Console_Network_Choice(rbWasOpen);
    return iRet;
}

void Print_Changed(int bOpen, int bRestarting) {
    PT_JSON ptjReply = Json_Dict_Init();
    Json_Dict_Add_Bool(ptjReply, "success", 1);
    Json_Dict_Add_Int(ptjReply, "open", bOpen);
    Json_Dict_Add_Int(ptjReply, "restarting", bRestarting);
    printf("%s\n", Json_To_String(ptjReply));
    fflush(stdout);
    Json_Free(ptjReply);
}
#endif

}  // namespace

void Set_Console_Network(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszOpen = pocgiAgent->Get_Param("open");
    if (!pszOpen || (strcmp(pszOpen, "0") != 0 && strcmp(pszOpen, "1") != 0))
        return Print_Reply(ID_REPLY_BAD_CONSOLE_NETWORK);
    int bOpen = pszOpen[0] == '1';
#ifndef PAKYARD_WEB_NETWORK_FILE
    (void)bOpen;
    return Print_Reply(ID_REPLY_CONSOLE_NO_CERT);
#else
    // Closing is always allowed: it is the safe way back.
    if (bOpen && !Has_Console_Certificate()) return Print_Reply(ID_REPLY_CONSOLE_NO_CERT);
    int fdLock = -1;
    int iRet = Get_File_Lock(PAKYARD_WEB_NETWORK_FILE, 0, fdLock);
    if (iRet == -EAGAIN) return Print_Reply(ID_REPLY_CONSOLE_NETWORK_BUSY);
    if (iRet != 0) return Print_Numbered_Reply(ID_REPLY_CONSOLE_NETWORK_FAILED, iRet);
    T_CONSOLE_LISTEN tNow;
    int bWasOpen = 0;
    iRet = Record_Checked_Choice(bOpen, tNow, bWasOpen);
    if (iRet != CHANGE_RESTART) {
        Release_File_Lock(fdLock);
        if (iRet == CHANGE_NO_WEB_SERVER) return Print_Reply(ID_REPLY_CONSOLE_WEB_NOT_RUNNING);
        if (iRet == CHANGE_AS_ASKED) return Print_Changed(bOpen, 0);
        return Print_Numbered_Reply(ID_REPLY_CONSOLE_NETWORK_FAILED, iRet);
    }
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    iRet = Start_Detached_Restart(fdLock, tNow, bOpen, bWasOpen, pszLogUser);
    if (iRet != 0) {
        Record_Console_Network_Choice(bWasOpen);
        Release_File_Lock(fdLock);
        return Print_Numbered_Reply(ID_REPLY_CONSOLE_NETWORK_FAILED, iRet);
    }
    // The restart holds the lock now: this descriptor goes without
    // releasing it.
    close(fdLock);
    if (bOpen) Log_Event<ID_EVENT_CONSOLE_NETWORK_OPENED>(pszLogUser);
    else Log_Event<ID_EVENT_CONSOLE_NETWORK_CLOSED>(pszLogUser);
    Print_Changed(bOpen, 1);
#endif
}

PT_JSON Console_Network_Json() {
#ifndef PAKYARD_WEB_NETWORK_FILE
    return nullptr;
#else
    T_CONSOLE_LISTEN tListen;
    int bRunning = Read_Console_Listening(tListen) == 0;
    PT_JSON ptjReply = Json_Dict_Init();
    Json_Dict_Add_Int(ptjReply, "chosen", Get_Console_Network_Choice() == 1);
    Json_Dict_Add_Int(ptjReply, "running", bRunning);
    Json_Dict_Add_Int(ptjReply, "open", tListen.bNetwork);
    Json_Dict_Add_Int(ptjReply, "port", tListen.iPort);
    PT_JSON ptjAddresses = json_object_new_array();
    for (const std::string& strAddress : tListen.ryAddresses)
        json_object_array_add(ptjAddresses, json_object_new_string(strAddress.c_str()));
    json_object_object_add(ptjReply, "addresses", ptjAddresses);
    Json_Dict_Add_Int(ptjReply, "certificate", Has_Console_Certificate());
    return ptjReply;
#endif
}
