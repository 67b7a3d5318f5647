#include "root_login.h"

#include <mysql.h>

// Over TCP, because root's account also accepts the local socket by the
// system user's identity, whatever password is given.
int Check_Root_Login(const char* pszPwd, int iPort) {
    MYSQL* pConn = mysql_init(nullptr);
    if (!pConn) return -12;
    unsigned int nTimeout = 10;
    mysql_options(pConn, MYSQL_OPT_CONNECT_TIMEOUT, &nTimeout);
    mysql_options(pConn, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    int iRet = 0;
    if (!mysql_real_connect(pConn, "127.0.0.1", "root", pszPwd, nullptr, static_cast<unsigned int>(iPort), nullptr,
                            0))
        iRet = mysql_errno(pConn) ? static_cast<int>(mysql_errno(pConn)) : -1;
    mysql_close(pConn);
    return iRet;
}
