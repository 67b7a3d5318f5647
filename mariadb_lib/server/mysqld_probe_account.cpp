// The readiness probe's login, and the account it logs in with.
#include "mysqld_probe_account.h"

#include <errno.h>
#include <mysql.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_db_tool.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"

enum { nRepairLoginMs = 2000 };

// Waits for what the client library asked for (iStatus) until the deadline:
// the events that came, MYSQL_WAIT_TIMEOUT at the client's own timeout, or
// 0 at the deadline.
static int Wait_For_Client(MYSQL* ptConn, int iStatus, const T_DEADLINE& tDeadline) {
    struct pollfd tPoll = {mysql_get_socket(ptConn), 0, 0};
    if (iStatus & MYSQL_WAIT_READ) tPoll.events |= POLLIN;
    if (iStatus & MYSQL_WAIT_WRITE) tPoll.events |= POLLOUT;
    if (iStatus & MYSQL_WAIT_EXCEPT) tPoll.events |= POLLPRI;
    int msWait = Ms_Left(tDeadline);
    if (iStatus & MYSQL_WAIT_TIMEOUT) {
        unsigned int msClient = mysql_get_timeout_value_ms(ptConn);
        if (static_cast<int>(msClient) < msWait) msWait = static_cast<int>(msClient);
    }
    int iRet = Retry_Eintr([&] { return poll(&tPoll, 1, msWait); });
    if (iRet < 0) return 0;
    if (iRet == 0) return (iStatus & MYSQL_WAIT_TIMEOUT) && Ms_Left(tDeadline) > 0 ? MYSQL_WAIT_TIMEOUT : 0;
    int iEvents = 0;
    if (tPoll.revents & (POLLIN | POLLHUP | POLLERR)) iEvents |= MYSQL_WAIT_READ;
    if (tPoll.revents & (POLLOUT | POLLHUP | POLLERR)) iEvents |= MYSQL_WAIT_WRITE;
    if (tPoll.revents & POLLPRI) iEvents |= MYSQL_WAIT_EXCEPT;
    return iEvents;
}

int Probe_Mysqld_Login(const char* pszSocket, const T_DEADLINE& tDeadline) {
    if (Check_File(MARIADB_PROBE_ACCOUNT_CNF) != 1 || access(MARIADB_PROBE_ACCOUNT_CNF, R_OK) != 0)
        return ID_PROBE_NO_ACCOUNT;
    MYSQL* ptConn = mysql_init(nullptr);
    if (!ptConn) return ID_PROBE_NO_ANSWER;
    unsigned int nTimeoutSec = 1;
    mysql_options(ptConn, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(ptConn, MYSQL_READ_DEFAULT_FILE, MARIADB_PROBE_ACCOUNT_CNF);
    mysql_options(ptConn, MYSQL_READ_DEFAULT_GROUP, "client");
    mysql_options(ptConn, MYSQL_OPT_CONNECT_TIMEOUT, &nTimeoutSec);
    mysql_options(ptConn, MYSQL_OPT_READ_TIMEOUT, &nTimeoutSec);
    mysql_options(ptConn, MYSQL_OPT_WRITE_TIMEOUT, &nTimeoutSec);
    MYSQL* ptRet = nullptr;
    int iStatus = mysql_real_connect_start(&ptRet, ptConn, "localhost", nullptr, nullptr, nullptr, 0, pszSocket, 0);
    while (iStatus != 0) {
        int iEvents = Wait_For_Client(ptConn, iStatus, tDeadline);
        if (iEvents == 0) break;  // the deadline: given up half way
        iStatus = mysql_real_connect_cont(&ptRet, ptConn, iEvents);
    }
    int iResult = ID_PROBE_NO_ANSWER;
    if (iStatus == 0 && ptRet) iResult = ID_PROBE_LOGGED_IN;
    // A server error (below the client library's own codes, from 2000)
    // means the server answered: it takes clients.
    else if (iStatus == 0 && mysql_errno(ptConn) != 0 && mysql_errno(ptConn) < 2000) iResult = ID_PROBE_REFUSED;
    // A login that came through ends with a clean quit, which the server
    // does not log.
    mysql_close(ptConn);
    return iResult;
}

int Ensure_Mysqld_Probe_Account(const char* pszSocket) {
    if (Probe_Mysqld_Login(pszSocket, Deadline_After(nRepairLoginMs)) == ID_PROBE_LOGGED_IN) return 0;
    std::string strError;
    return Make_Package_Account(MARIADB_PROBE_ACCOUNT_CNF,
                                "# The readiness probe's own account; written by the package, read only by root.\n",
                                MARIADB_PROBE_USER, nullptr, strError);
}
