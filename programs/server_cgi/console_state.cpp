// The facts of server-cgi's status, each a line "<time> <value>" in a file
// of its own in the console's state folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "console_state.h"
#include "mariadb_lib.h"
#include "posix_io.h"
#include "sys_calls.h"

// Bounds both the read and the write buffer. The longest pair fits: two numbers of up to 20
// characters with sign, a space, a newline and the terminating NUL make 43 bytes.
enum { cbFactMax = 64 };

static std::string Fact_Path(const char* pszName) { return std::string(MARIADB_CONSOLE_STATE_DIR "/") + pszName; }

int Read_Console_Fact(const char* pszName, long long* piTime, long long* piValue) {
    std::string strText;
    int iRet = Read_Fixed_File(Fact_Path(pszName).c_str(), 1, cbFactMax, 0, strText, nullptr);
    if (iRet != 0) return iRet;
    char chEnd = '\0';
    // The third conversion must yield the newline, so a line cut short is refused: "17 42"
    // converts two items, "17 42x" ends in x. Either number may already be stored when this fails,
    // so callers use them only on 0.
    if (sscanf(strText.c_str(), "%lld %lld%c", piTime, piValue, &chEnd) != 3 || chEnd != '\n') return -EBADMSG;
    return 0;
}

int Write_Console_Fact(const char* pszName, long long iTime, long long iValue) {
    // A folder left by an earlier call gives EEXIST, which counts as success.
    if (Sys_Mkdir(MARIADB_CONSOLE_STATE_DIR, 0700) != 0 && errno != EEXIST) return -errno;
    char szText[cbFactMax];
    int cb = snprintf(szText, sizeof szText, "%lld %lld\n", iTime, iValue);
    return Replace_File_Text(Fact_Path(pszName).c_str(), ".new", 0600, nullptr, szText, static_cast<size_t>(cb));
}

int Remove_Console_Fact(const char* pszName) {
    if (Sys_Unlink(Fact_Path(pszName).c_str()) != 0 && errno != ENOENT) return -errno;
    return 0;
}
