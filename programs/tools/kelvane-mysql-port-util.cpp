// kelvane-mysql-port-util PORT
//
// Writes the port, as given, into the server option file and the service
// configuration file, and puts the package's port registration on it. When
// a write fails, both files get the default port 3306 and the registration
// goes back to it. The exit status is 1 for a missing argument or one that
// is not a TCP port, or when the settings lock was not had within the lock
// wait (nothing is written then), else 0; 3306 itself writes nothing.
#include <cstdlib>

#include "conf_file.h"
#include "convert.h"
#include "file_lock.h"
#include "mariadb_lib.h"
#include "port_registry.h"

static const char szDefaultPort[] = "3306";
static const int nMaxPort = 65535;

// Writes the port into both files, or the default port when that fails;
// the package's registration follows the port the files end with. The
// caller holds the settings lock.
static void Write_Port(int nPort, const char* pszPort) {
    if (Set_Conf_File_String_Value(MARIADB_SERVER_CNF, MARIADB_SECT_MYSQLD, MARIADB_KEY_MYSQLD_PORT, pszPort) == 0 &&
        Set_Conf_File_String_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, pszPort) == 0) {
        Align_Mysqld_Port_Registration(nPort);
        return;
    }
    Set_Conf_File_String_Value(MARIADB_SERVER_CNF, MARIADB_SECT_MYSQLD, MARIADB_KEY_MYSQLD_PORT, szDefaultPort);
    Set_Conf_File_String_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, szDefaultPort);
    Align_Mysqld_Port_Registration(MARIADB_DEFAULT_PORT);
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
    int fdLock = -1;
    if (Get_File_Lock(MARIADB_SETTINGS_LOCK, MARIADB_LOCK_WAIT_MS, fdLock) != 0) return EXIT_FAILURE;
    Write_Port(nPort, argv[1]);
    Release_File_Lock(fdLock);
    return EXIT_SUCCESS;
}
