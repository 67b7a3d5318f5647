// kelvane-mysql-port-util PORT
//
// Writes the port, as given, into the server option file and the service
// configuration file, and puts the package's port registration on it, all
// in one step: a failure leaves both files and the registration on the old
// port. The exit status is 1 for a missing argument or one that is not a
// TCP port, when the settings lock was not had within the lock wait, in
// recovery mode (the server read-only), or when the change failed (nothing is changed in any of these), else 0;
// 3306, 0 and negative numbers write nothing and exit 0.
#include <cstdlib>

#include "conf_file.h"
#include "convert.h"
#include "file_lock.h"
#include "file_util.h"
#include "mariadb_lib.h"

static const int nMaxPort = 65535;

// Stages both files with the port's own text in place of the old port.
static int Stage_Port(const char* pszCnf, const char* pszConf, const void* pvContext) {
    const char* pszPort = static_cast<const char*>(pvContext);
    int iRet = Copy_File(MARIADB_SERVER_CNF, pszCnf, nullptr, nullptr);
    if (iRet == 0) iRet = Copy_File(MARIADB_SERVICE_CONF, pszConf, nullptr, nullptr);
    if (iRet == 0) iRet = Set_Conf_File_String_Value(pszCnf, MARIADB_SECT_MYSQLD, MARIADB_KEY_MYSQLD_PORT, pszPort);
    if (iRet == 0) iRet = Set_Conf_File_String_Value(pszConf, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, pszPort);
    return iRet;
}

int main(int argc, char** argv) {
    if (argc < 2) return EXIT_FAILURE;
    int nPort = 0;
    if (Convert_String_To_Integer(argv[1], nPort) != 0) return EXIT_FAILURE;
    // Beyond the highest TCP port no server can listen: refuse it rather than
    // write a setting that would keep the server from starting.
    if (nPort > nMaxPort) return EXIT_FAILURE;
    if (nPort == MARIADB_DEFAULT_PORT || nPort <= 0) return EXIT_SUCCESS;
    // A change of the settings page or a restore in progress is waited for;
    // one that holds the lock past the lock wait leaves the files unwritten,
    // and the exit status says so.
    O_FILE_LOCK oSettings(MARIADB_SETTINGS_LOCK, MARIADB_LOCK_WAIT_MS);
    if (oSettings.Result() != 0) return EXIT_FAILURE;
    // Recovery mode changes nothing but the way out of it; it is entered and
    // left under the settings lock, so the check holds for the change.
    if (Get_Mysqld_Recovery_Level() > 0) return EXIT_FAILURE;
    T_MYSQLD_OPTIONS tmdOpts;
    Get_Mysqld_Default(&tmdOpts);
    int iRet = Get_Mysqld_Options(&tmdOpts);
    if (iRet >= 0) {
        T_MYSQLD_SETTINGS_CHANGE tChange = {Stage_Port, argv[1], tmdOpts.iPort, nPort, ID_SETTINGS_REG_ALIGN};
        iRet = Change_Mysqld_Settings(&tChange, nullptr);
    }
    return iRet == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
