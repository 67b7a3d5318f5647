// Private files that carry a secret to a MariaDB client tool.
#include "client_option_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_util.h"
#include "owned_folder.h"
#include "posix_io.h"
#include "secret.h"
#include "sys_calls.h"

namespace {

// Writes a secret into a file that sits alone in a new folder, and quotes values for option files
// and for SQL. The T_PRIVATE_FILE that a write fills is what the removal works from, so the caller
// keeps it until then. New folders and the sweep for stale ones share this prefix, which must stay
// the same for both.
const char kszPrefix[] = ".private-";

}  // namespace

void Remove_Stale_Private_Files() { Remove_Ended_Owned_Folders(MARIADB_PKG_DIR, kszPrefix); }

int Write_Private_File(const char* pszName, const std::string& strText, T_PRIVATE_FILE* ptFile) {
    // Emptied first, so that Remove_Private_File does nothing after an early failure.
    ptFile->szFolder[0] = ptFile->szFile[0] = '\0';
    std::string strFolder;
    int iRet = Make_Owned_Folder(MARIADB_PKG_DIR, kszPrefix, strFolder);
    if (iRet != 0) return iRet;
    if (strFolder.size() >= sizeof ptFile->szFolder) {
        Sys_Rmdir(strFolder.c_str());
        return -ENAMETOOLONG;
    }
    if (snprintf(ptFile->szFile, sizeof ptFile->szFile, "%s/%s", strFolder.c_str(), pszName) >=
        static_cast<int>(sizeof ptFile->szFile)) {
        Sys_Rmdir(strFolder.c_str());
        return -ENAMETOOLONG;
    }
    // Set only once both paths fit: a szFolder that is not empty tells Remove_Private_File that
    // there is something to remove.
    memcpy(ptFile->szFolder, strFolder.c_str(), strFolder.size() + 1);
    int fd = Retry_Eintr(
        [&] { return Sys_Openat(AT_FDCWD, ptFile->szFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
    int iErr = fd < 0 ? -errno : Write_All(fd, strText.data(), strText.size());
    // close can be the first to report a failed write; an error from before it is kept.
    if (fd >= 0 && close(fd) != 0 && iErr == 0) iErr = -errno;
    if (iErr < 0) Remove_Private_File(ptFile);
    return iErr;
}

void Remove_Private_File(T_PRIVATE_FILE* ptFile) {
    if (!ptFile->szFolder[0]) return;
    // The file goes first, since rmdir takes only an empty folder.
    Sys_Unlink(ptFile->szFile);
    Sys_Rmdir(ptFile->szFolder);
    ptFile->szFolder[0] = ptFile->szFile[0] = '\0';
}

std::string Quote_Option_Value(const char* pszValue) {
    std::string str = "\"";
    for (const char* pch = pszValue; *pch; ++pch) {
        switch (*pch) {
        // Doubled so that a backslash followed by n in the value is not read back as a line end.
        case '\\': str += "\\\\"; break;
        case '"': str += "\\\""; break;
        case '\n': str += "\\n"; break;
        case '\r': str += "\\r"; break;
        case '\t': str += "\\t"; break;
        case '\b': str += "\\b"; break;
        default: str += *pch;
        }
    }
    return str + "\"";
}

std::string Quote_Sql_Value(const char* pszValue) {
    std::string str = "'";
    for (const char* pch = pszValue; *pch; ++pch) {
        switch (*pch) {
        case '\\': str += "\\\\"; break;
        case '\'': str += "\\'"; break;
        case '\n': str += "\\n"; break;
        case '\r': str += "\\r"; break;
        case '\x1a': str += "\\Z"; break;
        default: str += *pch;
        }
    }
    return str + "'";
}

int Write_Client_Password_File(const char* pszPassword, T_PRIVATE_FILE* ptFile) {
    // The password comes after the include because the tools let the last value read win.
    std::string strText = "!include " MARIADB_PKG_OPTION_FILE "\n[client]\npassword = ";
    strText += Quote_Option_Value(pszPassword ? pszPassword : "");
    strText += '\n';
    int iErr = Write_Private_File("client.cnf", strText, ptFile);
    Wipe_Secret(&strText[0], strText.size());
    return iErr;
}
