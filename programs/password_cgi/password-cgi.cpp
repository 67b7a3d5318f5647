// password-cgi: the CGI program with which the MariaDB app's page changes the
// password of the database account 'root'@'localhost'.
//
// The user names a database account and its password; the program logs in
// with them to the running server and lets the server decide whether that
// account may give root a new password. One request, one reply line, exit
// status 0. No password is ever printed or logged. The request frame
// (platform/cgi_frame.h) serves its one act: a session of any user of the
// app, by POST from this very site.
#include <string.h>

#include <mysql.h>
#include <string>

#include "cgi_frame.h"
#include "log_event.h"
#include "mariadb_lib.h"
#include "refusal_reply.h"
#include "reply_line.h"
#include "result_codes.h"
#include "root_password.h"

static const int REQUIRE_NO_ADMIN = 0;

static const char SZK_USERNAME[] = "username";
static const char SZK_PASSWORD[] = "password";
static const char SZK_NEWPASSWORD[] = "new_password";

// Results of Params::Parse.
enum {
    PARSE_MISSING_LOGIN = RC_NO_FILE,
    PARSE_MISSING_NEW_PASSWORD = -153,  // told apart from PARSE_MISSING_LOGIN, never shown
};

// The request's three parameters. A parameter is missing only when the
// request does not carry it; an empty text is a value.
class Params {
public:
    Params() {}
    ~Params();
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;

    // 0 when all three are present; PARSE_MISSING_LOGIN when "username" or
    // "password" is missing; PARSE_MISSING_NEW_PASSWORD when only
    // "new_password" is. Fail_Key then names the first one missing.
    int Parse(O_APP_CGI_AGENT& oca);
    std::string Fail_Key() const { return strFailedKey; }

    std::string strUsername;
    std::string strPassword;
    std::string strNewPassword;

private:
    std::string strFailedKey;
};

// The passwords are wiped before their memory is given back.
Params::~Params() {
    explicit_bzero(&strPassword[0], strPassword.size());
    explicit_bzero(&strNewPassword[0], strNewPassword.size());
}

int Params::Parse(O_APP_CGI_AGENT& oca) {
    const char* pszValue = oca.Get_Param(SZK_USERNAME);
    if (!pszValue) {
        strFailedKey = SZK_USERNAME;
        return PARSE_MISSING_LOGIN;
    }
    strUsername = pszValue;
    pszValue = oca.Get_Param(SZK_PASSWORD);
    if (!pszValue) {
        strFailedKey = SZK_PASSWORD;
        return PARSE_MISSING_LOGIN;
    }
    strPassword = pszValue;
    pszValue = oca.Get_Param(SZK_NEWPASSWORD);
    if (!pszValue) {
        strFailedKey = SZK_NEWPASSWORD;
        return PARSE_MISSING_NEW_PASSWORD;
    }
    strNewPassword = pszValue;
    return 0;
}

// The server's configured port into nLoad; returns the result of
// Get_Mysqld_Options, so 302 (enable flag and process state disagree) too.
static int Load_Server_Port(int& nLoad) {
    T_MYSQLD_OPTIONS tmo;
    Get_Mysqld_Default(&tmo);
    int iRet = Get_Mysqld_Options(&tmo);
    nLoad = tmo.iPort;
    return iRet;
}

// The one act, once the frame's checks passed: root's new password from the
// request's three parameters, answered with one reply line.
static void Change_Password(O_APP_CGI_AGENT* poca) {
    O_APP_CGI_AGENT& oca = *poca;
    Params params;
    int iRet = params.Parse(oca);
    if (iRet == PARSE_MISSING_LOGIN) return Print_Reply(ID_REPLY_MISSING_LOGIN);
    if (iRet != 0) return Print_Reply(ID_REPLY_FAILED);

    // A server that should run but does not is not worth a login attempt.
    int nPort = 0;
    if (Load_Server_Port(nPort) != 0) return Print_Reply(ID_REPLY_FAILED);

    switch (Change_Root_Password(nPort, params.strUsername, params.strPassword, params.strNewPassword)) {
        case ID_ROOT_PASSWORD_CHANGED: break;
        case ID_ROOT_PASSWORD_LOGIN_REFUSED: return Print_Reply(ID_REPLY_WRONG_LOGIN);
        case ID_ROOT_PASSWORD_NO_SERVER: return Print_Reply(ID_REPLY_NO_SERVER);
        default: return Print_Reply(ID_REPLY_FAILED);
    }
    // Root's password is changed whatever the log says: answering failure
    // here would send the user back to a password that no longer works.
    Log_Event<ID_EVENT_PASSWORD_UPDATED>(oca.Get_User());
    Print_Success_Line();
}

// Name, handler, session level, changes, guard, own header. A page of
// another site could make the user's browser post this form with the
// user's cookie; only a post from the app's own page may act.
static const T_CGI_ACT rytActs[] = {{"password", Change_Password, REQUIRE_NO_ADMIN, 1, 0, 0}};

static const T_CGI_FRAME tFrame = {MARIADB_APP_ID, nullptr, 0, rytActs, 1, Print_Frame_Refusal};

int main() {
    O_APP_CGI_AGENT oca(0);
    Serve_Cgi_Request(oca, tFrame);
    // Connector/C keeps library-wide state from the first handle on.
    mysql_library_end();
    return 0;
}
