// Recovery mode: the server started read-only with InnoDB's forced
// recovery, so that the databases of a damaged data folder can be exported
// or a backup restored, and nothing else changes them meanwhile.
//
// The mode is one option file in the folder of files the server includes;
// its presence is the mode. Its callers enter it by stopping the server,
// writing the file at once (a reader sees it whole or not at all) and
// starting; they leave it by stopping the server, removing the file and
// starting. A run killed between any two steps
// leaves a state that the status tells right and the next enter or leave
// completes: the server reads its options only when it starts, so the file
// and the mode of a stopped server always agree, and a server started
// afterwards starts in the mode the file says.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "mariadb_lib.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"
#include "sys_calls.h"

static const char szRecoveryFile[] = MARIADB_RECOVERY_CNF;

int Get_Mysqld_Recovery_Level() {
    std::string strText;
    if (Read_Fixed_File(szRecoveryFile, 1, 4096, 1, strText, nullptr) != 0) return 0;
    size_t iPos = strText.find("innodb_force_recovery");
    if (iPos == std::string::npos) return 1;
    iPos = strText.find('=', iPos);
    int iLevel = iPos == std::string::npos ? 1 : atoi(strText.c_str() + iPos + 1);
    return iLevel < 1 ? 1 : iLevel;
}

int Write_Mysqld_Recovery_Option(int iLevel) {
    if (iLevel < 1 || iLevel > MARIADB_RECOVERY_LEVEL_MAX) return RC_INVALID;
    std::string strText = "# Recovery mode, written by the package: the server starts read-only with\n"
                          "# InnoDB's forced recovery. Leaving recovery mode removes this file.\n"
                          "[mysqld]\n"
                          "innodb_force_recovery = " + std::to_string(iLevel) + "\n"
                          "read_only = ON\n";
    return Replace_File_Text(szRecoveryFile, ".new", 0644, nullptr, strText.data(), strText.size());
}

int Remove_Mysqld_Recovery_Option() {
    if (Sys_Unlink(szRecoveryFile) != 0 && errno != ENOENT) return -errno;
    return 0;
}
