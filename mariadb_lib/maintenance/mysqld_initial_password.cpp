// The initial root password of a new database: the package's private
// setting file when it is there, else the build's value.
#include <cerrno>
#include <string>

#include "mariadb_lib.h"
#include "posix_io.h"
#include "secret.h"

int Get_Mysqld_Initial_Password(std::string& rstrPwd) {
    Wipe_Secret(&rstrPwd[0], rstrPwd.size());
    rstrPwd.clear();
    std::string strText;
    // One line, its newline allowed: a longer file is refused, never cut.
    int iRet = Read_Fixed_File(MARIADB_INITIAL_PASSWORD_FILE, 1, MARIADB_NEW_PASSWORD_MAX + 1, 0, strText, nullptr);
    if (iRet == -ENOENT) {
        rstrPwd = MARIADB_INITIAL_ROOT_PASSWORD;
        return 0;
    }
    if (iRet == 0 && !strText.empty() && strText.back() == '\n') strText.pop_back();
    if (iRet == 0 && (strText.empty() || strText.size() > MARIADB_NEW_PASSWORD_MAX ||
                      strText.find_first_of("\r\n", 0) != std::string::npos || strText.find('\0') != std::string::npos))
        iRet = RC_INVALID;
    if (iRet == 0) rstrPwd.swap(strText);
    Wipe_Secret(&strText[0], strText.size());
    return iRet;
}
