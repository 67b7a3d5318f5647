// Root's new password, sent over MariaDB Connector/C.
#include "result_codes.h"
#include "root_password.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <stdlib.h>
#include <string.h>

static const char szHost[] = "127.0.0.1";
static const char* const DONT_CARE_DB = nullptr;
static const char* const NOT_SPECIFY_UNIX_SOCKET_NAME = nullptr;
static const unsigned long USE_DEFAULT_FLAGS = 0;
// The page sends UTF-8; escaping must follow the very character set the
// server reads the literal in, or a multibyte sequence could swallow a quote.
static const char szCharset[] = "utf8mb4";
static const unsigned int nConnectTimeoutSeconds = 10;

static const char szStatementHead[] = "FLUSH PRIVILEGES;ALTER USER 'root'@'localhost' IDENTIFIED BY '";
static const char szStatementTail[] = "';";

// What a failed login tells the caller, from the client's error number.
static ID_ROOT_PASSWORD Login_Failure(unsigned int nErr) {
    switch (nErr) {
        case ER_ACCESS_DENIED_ERROR:
        // Root's account, as a new database makes it, allows socket
        // authentication or a password; over TCP a wrong password for it is
        // refused with this number instead of the one above.
        case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
            return ID_ROOT_PASSWORD_LOGIN_REFUSED;
        case CR_CONNECTION_ERROR:
            return ID_ROOT_PASSWORD_NO_SERVER;
        default:
            return ID_ROOT_PASSWORD_FAILED;
    }
}

// Frees the result set of the current statement, if it has one.
static void Discard_Result(MYSQL* mHandle) {
    MYSQL_RES* ptResult = mysql_store_result(mHandle);
    if (ptResult) mysql_free_result(ptResult);
}

// Builds the statement in strQuery: head, the escaped new password, tail.
// 0, or -12 when the escape buffer cannot be had, -22 when escaping fails.
// Every copy of the password made here is wiped before it is let go.
static int Build_Statement(MYSQL* mHandle, const std::string& strNewPassword, std::string& strQuery) {
    size_t cbNew = strNewPassword.size();
    size_t cbBuffer = 2 * cbNew + 1;  // the worst case of escaping, and its NUL
    char* upNewPassword = static_cast<char*>(malloc(cbBuffer));
    if (!upNewPassword) return RC_NO_MEMORY;
    unsigned long cbEscaped = mysql_real_escape_string(mHandle, upNewPassword, strNewPassword.data(), cbNew);
    int iRet = 0;
    if (cbEscaped == static_cast<unsigned long>(-1)) {
        iRet = RC_INVALID;
    } else {
        // Reserved at once so that no reallocation leaves a copy behind.
        strQuery.reserve(sizeof szStatementHead + cbEscaped + sizeof szStatementTail);
        strQuery.assign(szStatementHead);
        strQuery.append(upNewPassword, cbEscaped);
        strQuery.append(szStatementTail);
    }
    explicit_bzero(upNewPassword, cbBuffer);
    free(upNewPassword);
    return iRet;
}

// Sends both statements as one query and reads both outcomes: the query call
// reports only the first statement, so a refused ALTER USER shows only when
// the second result is read.
static ID_ROOT_PASSWORD Send_Password_Statement(MYSQL* mHandle, const std::string& strNewPassword) {
    std::string strQuery;
    if (Build_Statement(mHandle, strNewPassword, strQuery) != 0) return ID_ROOT_PASSWORD_FAILED;
    int iRet = mysql_real_query(mHandle, strQuery.data(), strQuery.size());
    explicit_bzero(&strQuery[0], strQuery.size());
    if (iRet != 0) return ID_ROOT_PASSWORD_FAILED;
    Discard_Result(mHandle);
    // 0: the second statement ran; > 0: it failed; -1: there was none.
    int iNext = mysql_next_result(mHandle);
    ID_ROOT_PASSWORD idResult = iNext == 0 ? ID_ROOT_PASSWORD_CHANGED : ID_ROOT_PASSWORD_FAILED;
    while (iNext == 0) {
        Discard_Result(mHandle);
        iNext = mysql_next_result(mHandle);
    }
    return idResult;
}

// The work on a prepared handle; the caller closes it.
static ID_ROOT_PASSWORD Change_On_Handle(MYSQL* mHandle, int nPort, const std::string& strUser,
                                         const std::string& strPassword, const std::string& strNewPassword) {
    if (mysql_options(mHandle, MYSQL_SET_CHARSET_NAME, szCharset) != 0 ||
        mysql_options(mHandle, MYSQL_OPT_CONNECT_TIMEOUT, &nConnectTimeoutSeconds) != 0)
        return ID_ROOT_PASSWORD_FAILED;
    if (!mysql_real_connect(mHandle, szHost, strUser.c_str(), strPassword.c_str(), DONT_CARE_DB,
                            static_cast<unsigned int>(nPort), NOT_SPECIFY_UNIX_SOCKET_NAME, USE_DEFAULT_FLAGS))
        return Login_Failure(mysql_errno(mHandle));
    if (mysql_set_server_option(mHandle, MYSQL_OPTION_MULTI_STATEMENTS_ON) != 0) return ID_ROOT_PASSWORD_FAILED;
    return Send_Password_Statement(mHandle, strNewPassword);
}

ID_ROOT_PASSWORD Change_Root_Password(int nPort, const std::string& strUser, const std::string& strPassword,
                                      const std::string& strNewPassword) {
    // Port 0 would mean the client's default port: some other server.
    if (nPort < 1 || nPort > 65535) return ID_ROOT_PASSWORD_FAILED;
    MYSQL* mHandle = mysql_init(nullptr);
    if (!mHandle) return ID_ROOT_PASSWORD_FAILED;
    ID_ROOT_PASSWORD idResult = Change_On_Handle(mHandle, nPort, strUser, strPassword, strNewPassword);
    mysql_close(mHandle);
    return idResult;
}
