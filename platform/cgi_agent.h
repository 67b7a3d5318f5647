// The web-request agent of a CGI program.
//
// A program makes one O_APP_CGI_AGENT on its stack, first, and destroys it
// last. The constructor reads the request from the CGI environment: the query
// string, and for POST an application/x-www-form-urlencoded body of at most
// 64 KiB (a larger or short body is ignored). Names and values are strictly
// percent-decoded ("+" is a blank); a pair that does not decode, or decodes to
// a NUL, is dropped, so malformed input reads as a missing parameter. The query
// string is read first and the first of repeated parameters wins. The login
// session token comes from the cookie "sid".
#ifndef PLATFORM_CGI_AGENT_H
#define PLATFORM_CGI_AGENT_H

#include <string>
#include <utility>
#include <vector>

enum { CGI_MAX_BODY = 64 * 1024 };

class O_TEXT_FILE {
public:
    O_TEXT_FILE();
    ~O_TEXT_FILE();
};

class O_LOGIN_LOG : public O_TEXT_FILE {
public:
    O_LOGIN_LOG();
    ~O_LOGIN_LOG();
    // The login user's name after a passed session check; never NULL.
    const char* Get_User() const { return m_szUser; }

protected:
    char m_szUser[128];
};

class O_CGI_AGENT : public O_LOGIN_LOG {
public:
    explicit O_CGI_AGENT(int iFlags);
    ~O_CGI_AGENT();
    O_CGI_AGENT(const O_CGI_AGENT&) = delete;
    O_CGI_AGENT& operator=(const O_CGI_AGENT&) = delete;

    // The header block with the default content type and its empty line.
    void Print_Content_Type_Header();
    // The parameter's text, valid while the agent lives; NULL when absent.
    const char* Get_Param(const char* pszName) const;
    // 0 and 1 or 0 for true/false, 1/0, yes/no, on/off (any case); else -22
    // (-42 when absent).
    int Get_Boolean_Param(const char* pszName, int& rbValue) const;
    // 0 and the value when the parameter is a decimal integer from iMin to
    // iMax; -42 absent, -22 not an integer, -34 out of bounds.
    int Get_Integer_Param(const char* pszName, int& riValue, int iMin, int iMax) const;
    // 1 when the query string (the URL) holds the parameter: a secret that
    // came there has been seen by logs and history already.
    int Is_In_Query(const char* pszName) const;
    // The cookie's value, NULL when absent.
    const char* Get_Cookie(const char* pszName) const;
    // "GET", "POST", ... ("" when unset).
    const char* Get_Method() const { return m_strMethod.c_str(); }
    // 1 when the request may change state: it came by POST and, when the
    // browser names its origin, from this very site (Origin against Host).
    int Is_Same_Site_Post() const;

protected:
    std::string m_strMethod;
    std::vector<std::pair<std::string, std::string>> m_ryParams;
    size_t m_nQueryParams;  // the first ones of m_ryParams came from the query string
    std::vector<std::pair<std::string, std::string>> m_ryCookies;
    // What Is_Same_Site_Post weighs, as the web server passed it; the flags
    // tell an absent header from an empty one.
    std::string m_strOrigin, m_strHost, m_strServerName, m_strServerPort, m_strFetchSite;
    int m_bHasOrigin, m_bHasHost, m_bHasFetchSite;
};

class O_APP_CGI_AGENT : public O_CGI_AGENT {
public:
    explicit O_APP_CGI_AGENT(int iFlags) : O_CGI_AGENT(iFlags) {}
    // 0 when the request carries a live session of a user with access to the
    // app (level 0) or of an administrator (level 1), the user then known to
    // Get_User; -256 when the live session does not meet the level or has no
    // access to the app; another negative code when the session is missing,
    // unknown or expired.
    int Revive_Session(int iLevel, const char* pszApp);
};

#endif
