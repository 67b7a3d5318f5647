#include "root_login.h"

#include "result_codes.h"

#include <dlfcn.h>
#include <mysql.h>

namespace {

// The client library is loaded only when a password is to be checked: a
// "get", the request the page runs most, does not pay for loading it and
// the TLS libraries it pulls in.
const char szClientLibrary[] = "libmariadb.so.3";

struct T_CLIENT {
    decltype(&mysql_init) pfnInit;
    decltype(&mysql_optionsv) pfnOptions;
    decltype(&mysql_real_connect) pfnConnect;
    decltype(&mysql_errno) pfnErrno;
    decltype(&mysql_close) pfnClose;
    decltype(&mysql_server_end) pfnEnd;
};

template <typename F>
bool Find(void* pvLib, const char* pszName, F& rpfn) {
    rpfn = reinterpret_cast<F>(dlsym(pvLib, pszName));
    return rpfn != nullptr;
}

}  // namespace

// Over TCP, because root's account also accepts the local socket by the
// system user's identity, whatever password is given.
int Check_Root_Login(const char* pszPwd, int iPort) {
    void* pvLib = dlopen(szClientLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!pvLib) return RC_NO_FILE;
    T_CLIENT tClient;
    if (!Find(pvLib, "mysql_init", tClient.pfnInit) || !Find(pvLib, "mysql_optionsv", tClient.pfnOptions) ||
        !Find(pvLib, "mysql_real_connect", tClient.pfnConnect) || !Find(pvLib, "mysql_errno", tClient.pfnErrno) ||
        !Find(pvLib, "mysql_close", tClient.pfnClose) || !Find(pvLib, "mysql_server_end", tClient.pfnEnd)) {
        dlclose(pvLib);
        return RC_NO_FILE;
    }
    int iRet = RC_NO_MEMORY;
    if (MYSQL* pConn = tClient.pfnInit(nullptr)) {
        unsigned int nTimeout = 10;
        tClient.pfnOptions(pConn, MYSQL_OPT_CONNECT_TIMEOUT, &nTimeout);
        tClient.pfnOptions(pConn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        iRet = 0;
        if (!tClient.pfnConnect(pConn, "127.0.0.1", "root", pszPwd, nullptr, static_cast<unsigned int>(iPort), nullptr,
                                0))
            iRet = tClient.pfnErrno(pConn) ? static_cast<int>(tClient.pfnErrno(pConn)) : -1;
        tClient.pfnClose(pConn);
    }
    // The library's own global state goes before the library does.
    tClient.pfnEnd();
    dlclose(pvLib);
    return iRet;
}
