// The request agent: the CGI request as the web server hands it over, and
// the login session check of the app's pages.
#include "cgi_agent.h"
#include "cgi_form.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "convert.h"
#include "posix_io.h"
#include "session.h"

namespace {

const char SZ_FORM_TYPE[] = "application/x-www-form-urlencoded";

// 1 and the variable's text when it is set (possibly empty), else 0 and "".
int Get_Env(const char* pszName, std::string& strValue) {
    const char* psz = getenv(pszName);
    strValue = psz ? psz : "";
    return psz ? 1 : 0;
}

// A form body is taken only for this media type; parameters such as
// "; charset=UTF-8" may follow it.
int Is_Form_Content_Type(const char* pszType) {
    if (!pszType) return 0;
    while (*pszType == ' ' || *pszType == '\t') ++pszType;
    size_t cbType = sizeof SZ_FORM_TYPE - 1;
    if (strncasecmp(pszType, SZ_FORM_TYPE, cbType) != 0) return 0;
    const char* pszRest = pszType + cbType;
    while (*pszRest == ' ' || *pszRest == '\t') ++pszRest;
    return *pszRest == '\0' || *pszRest == ';';
}

// 0 and the length when the text is a decimal count of at most CGI_MAX_BODY
// bytes, nothing but digits; -22 or -27 otherwise.
int Parse_Content_Length(const char* pszText, size_t& rcbLength) {
    if (!pszText || !*pszText) return -EINVAL;
    size_t cb = 0;
    for (const char* psz = pszText; *psz; ++psz) {
        if (*psz < '0' || *psz > '9') return -EINVAL;
        cb = cb * 10 + static_cast<size_t>(*psz - '0');
        if (cb > CGI_MAX_BODY) return -EFBIG;
    }
    rcbLength = cb;
    return 0;
}

// Reads exactly cbBody bytes from standard input. 0, or a negative code when
// the input ends early or fails: a partial body is never used.
int Read_Body(size_t cbBody, std::string& strBody) {
    strBody.resize(cbBody);
    size_t cbHave = 0;
    int iRet = Read_All(STDIN_FILENO, &strBody[0], cbBody, &cbHave);
    if (iRet == 0 && cbHave < cbBody) iRet = -EIO;
    if (iRet != 0) strBody.clear();
    return iRet;
}

// The value of the first pair named pszName, NULL when none is.
const char* Find_Pair(const std::vector<std::pair<std::string, std::string>>& ryPairs, const char* pszName) {
    if (!pszName) return nullptr;
    for (const auto& pr : ryPairs)
        if (pr.first == pszName) return pr.second.c_str();
    return nullptr;
}

// 0 and the "host[:port]" part of an Origin of scheme http or https, which
// must be all that follows the scheme; -22 for anything else ("null", a path,
// user information).
int Origin_Host_Port(const std::string& strOrigin, std::string& strHostPort, int& riDefaultPort) {
    size_t cbScheme;
    if (strncasecmp(strOrigin.c_str(), "http://", 7) == 0) {
        cbScheme = 7;
        riDefaultPort = 80;
    } else if (strncasecmp(strOrigin.c_str(), "https://", 8) == 0) {
        cbScheme = 8;
        riDefaultPort = 443;
    } else {
        return -EINVAL;
    }
    strHostPort = strOrigin.substr(cbScheme);
    if (strHostPort.empty() || strHostPort.find_first_of("/?#@ \t\\") != std::string::npos) return -EINVAL;
    return 0;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port" into the host and the
// port text ("" when none is given).
void Split_Host_Port(const std::string& strHostPort, std::string& strHost, std::string& strPort) {
    size_t cbColon = strHostPort.rfind(':');
    size_t cbBracket = strHostPort.rfind(']');
    if (cbColon == std::string::npos || (cbBracket != std::string::npos && cbColon < cbBracket)) {
        strHost = strHostPort;
        strPort.clear();
        return;
    }
    strHost = strHostPort.substr(0, cbColon);
    strPort = strHostPort.substr(cbColon + 1);
}

int Equal_No_Case(const std::string& strA, const std::string& strB) {
    return strA.size() == strB.size() && strncasecmp(strA.c_str(), strB.c_str(), strA.size()) == 0;
}

}  // namespace

O_TEXT_FILE::O_TEXT_FILE() {}
O_TEXT_FILE::~O_TEXT_FILE() {}

O_LOGIN_LOG::O_LOGIN_LOG() {
    m_szUser[0] = '\0';
}
O_LOGIN_LOG::~O_LOGIN_LOG() {}

// Reads the whole request now, so that later calls only look things up. iFlags
// is reserved (0). Nothing here fails: whatever cannot be read reads as absent.
O_CGI_AGENT::O_CGI_AGENT(int iFlags) : m_nQueryParams(0), m_bHasOrigin(0), m_bHasHost(0), m_bHasFetchSite(0) {
    (void)iFlags;
    std::string strText;
    Get_Env("REQUEST_METHOD", m_strMethod);
    if (Get_Env("QUERY_STRING", strText)) Cgi_Parse_Form(strText.data(), strText.size(), m_ryParams);
    m_nQueryParams = m_ryParams.size();

    size_t cbBody = 0;
    if (m_strMethod == "POST" && Is_Form_Content_Type(getenv("CONTENT_TYPE")) &&
        Parse_Content_Length(getenv("CONTENT_LENGTH"), cbBody) == 0 && cbBody > 0 &&
        Read_Body(cbBody, strText) == 0)
        Cgi_Parse_Form(strText.data(), strText.size(), m_ryParams);

    Cgi_Parse_Cookies(getenv("HTTP_COOKIE"), m_ryCookies);
    m_bHasOrigin = Get_Env("HTTP_ORIGIN", m_strOrigin);
    m_bHasHost = Get_Env("HTTP_HOST", m_strHost);
    Get_Env("SERVER_NAME", m_strServerName);
    Get_Env("SERVER_PORT", m_strServerPort);
    m_bHasFetchSite = Get_Env("HTTP_SEC_FETCH_SITE", m_strFetchSite);
}

O_CGI_AGENT::~O_CGI_AGENT() {}

// The reply is never cached and never guessed at as anything but JSON.
// Flushed at once so that a child forked later cannot print it again.
void O_CGI_AGENT::Print_Content_Type_Header() {
    fputs("Content-Type: application/json; charset=utf-8\r\n"
          "Cache-Control: no-store\r\n"
          "X-Content-Type-Options: nosniff\r\n"
          "\r\n",
          stdout);
    fflush(stdout);
}

const char* O_CGI_AGENT::Get_Param(const char* pszName) const {
    return Find_Pair(m_ryParams, pszName);
}

int O_CGI_AGENT::Get_Boolean_Param(const char* pszName, int& rbValue) const {
    static const char* const ryTrue[] = {"true", "1", "yes", "on"};
    static const char* const ryFalse[] = {"false", "0", "no", "off"};
    const char* pszValue = Get_Param(pszName);
    if (!pszValue) return -ENOMSG;
    for (const char* psz : ryTrue)
        if (strcasecmp(pszValue, psz) == 0) {
            rbValue = 1;
            return 0;
        }
    for (const char* psz : ryFalse)
        if (strcasecmp(pszValue, psz) == 0) {
            rbValue = 0;
            return 0;
        }
    return -EINVAL;
}

int O_CGI_AGENT::Get_Integer_Param(const char* pszName, int& riValue, int iMin, int iMax) const {
    const char* pszValue = Get_Param(pszName);
    if (!pszValue) return -ENOMSG;
    int iValue = 0;
    int iRc = Convert_String_To_Integer(pszValue, iValue);
    if (iRc == -ERANGE) return -ERANGE;
    if (iRc != 0) return -EINVAL;
    if (iValue < iMin || iValue > iMax) return -ERANGE;
    riValue = iValue;
    return 0;
}

int O_CGI_AGENT::Is_In_Query(const char* pszName) const {
    if (!pszName) return 0;
    for (size_t i = 0; i < m_nQueryParams; ++i)
        if (m_ryParams[i].first == pszName) return 1;
    return 0;
}

const char* O_CGI_AGENT::Get_Cookie(const char* pszName) const {
    return Find_Pair(m_ryCookies, pszName);
}

// A browser names the page's origin on every POST it sends; a form posted from
// another site names that site. Without Origin, Sec-Fetch-Site (when sent)
// must say the request did not come from elsewhere; a client that sends
// neither is no browser carrying someone else's cookie.
int O_CGI_AGENT::Is_Same_Site_Post() const {
    if (m_strMethod != "POST") return 0;
    if (!m_bHasOrigin) {
        if (!m_bHasFetchSite) return 1;
        return m_strFetchSite == "same-origin" || m_strFetchSite == "none";
    }
    std::string strHostPort;
    int iDefaultPort = 0;
    if (Origin_Host_Port(m_strOrigin, strHostPort, iDefaultPort) != 0) return 0;
    // Host names are case-insensitive; nothing else may differ.
    if (m_bHasHost) return Equal_No_Case(strHostPort, m_strHost);
    if (m_strServerName.empty() || m_strServerPort.empty()) return 0;
    std::string strHost, strPort;
    Split_Host_Port(strHostPort, strHost, strPort);
    if (strPort.empty()) strPort = std::to_string(iDefaultPort);
    return Equal_No_Case(strHost, m_strServerName) && strPort == m_strServerPort;
}

// Any level but 0 asks for an administrator. The user's name is known only
// after a check passes; a failed check forgets it again.
int O_APP_CGI_AGENT::Revive_Session(int iLevel, const char* pszApp) {
    m_szUser[0] = '\0';
    if (!pszApp || !*pszApp) return -EINVAL;
    const char* pszToken = Get_Cookie("sid");
    if (!pszToken || !*pszToken) return -1;
    T_SESSION tSession;
    memset(&tSession, 0, sizeof tSession);
    int iRc = Session_Find(pszToken, &tSession);
    // A failure to look the session up must never read as a refusal.
    if (iRc != 0) return (iRc < 0 && iRc != SESSION_REFUSED) ? iRc : -1;
    if (iLevel != SESSION_LEVEL_USER && !tSession.bAdmin) return SESSION_REFUSED;
    if (!tSession.bAllApps) return SESSION_REFUSED;
    size_t cbUser = strnlen(tSession.szUser, sizeof tSession.szUser);
    if (cbUser >= sizeof m_szUser) cbUser = sizeof m_szUser - 1;
    memcpy(m_szUser, tSession.szUser, cbUser);
    m_szUser[cbUser] = '\0';
    return 0;
}
