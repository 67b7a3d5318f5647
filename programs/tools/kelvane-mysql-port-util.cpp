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

#include "convert.h"
#include "file_lock.h"
#include "mariadb_lib.h"

int main(int argc, char** argv) {
    if (argc < 2) return EXIT_FAILURE;
    int nPort = 0;
    if (Convert_String_To_Integer(argv[1], nPort) != 0) return EXIT_FAILURE;
    if (nPort == MARIADB_DEFAULT_PORT || nPort <= 0) return EXIT_SUCCESS;
    // Beyond the highest TCP port no server can listen: refuse it rather than
    // write a setting that would keep the server from starting.
    if (Check_Mysqld_Setting_Value(ID_SETTING_PORT, nPort) != 0) return EXIT_FAILURE;
    // A change of the settings page or a restore in progress is waited for;
    // one that holds the lock past the lock wait leaves the files unwritten,
    // and the exit status says so.
    O_FILE_LOCK oSettings(MARIADB_SETTINGS_LOCK_PATH, MARIADB_LOCK_WAIT_MS);
    if (oSettings.Result() != 0) return EXIT_FAILURE;
    T_MYSQLD_OPTIONS tmdOpts;
    Get_Mysqld_Default(&tmdOpts);
    int iRet = Get_Mysqld_Options(&tmdOpts);
    if (iRet >= 0) {
        // The port row, written as the argument's own text; recovery mode is
        // refused at the change's door.
        T_MYSQLD_SETTING_VALUES tValues = {};
        tValues.rybGiven[ID_SETTING_PORT] = 1;
        tValues.ryiValue[ID_SETTING_PORT] = nPort;
        tValues.rypszText[ID_SETTING_PORT] = argv[1];
        T_MYSQLD_SETTINGS_CHANGE tChange = {&tValues, nullptr, nullptr, tmdOpts.iPort, nPort, ID_SETTINGS_REG_ALIGN};
        iRet = Change_Mysqld_Settings(&tChange, nullptr);
    }
    return iRet == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
