// kelvane-mysql-port-util PORT
//
// Writes the port, as given, into the server option file and the service
// configuration file. When a write fails, both files get the default port
// 3306 and the package's port registration is moved back to it. The exit
// status is 1 for a missing argument or one that is not a TCP port (nothing
// is written then), else 0; 3306 itself writes nothing.
#include "conf_file.h"
#include "convert.h"
#include "mariadb_lib.h"
#include "port_registry.h"

static const char szDefaultPort[] = "3306";
static const int nMaxPort = 65535;

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    int nPort = 0;
    if (Convert_String_To_Integer(argv[1], nPort) != 0) return 1;
    // Beyond the highest TCP port no server can listen: refuse it rather than
    // write a setting that would keep the server from starting.
    if (nPort > nMaxPort) return 1;
    if (nPort == MARIADB_DEFAULT_PORT || nPort <= 0) return 0;

    if (Set_Conf_File_String_Value(MARIADB_SERVER_CNF, MARIADB_SECT_MYSQLD, MARIADB_KEY_MYSQLD_PORT, argv[1]) == 0 &&
        Set_Conf_File_String_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, argv[1]) == 0)
        return 0;

    Set_Conf_File_String_Value(MARIADB_SERVER_CNF, MARIADB_SECT_MYSQLD, MARIADB_KEY_MYSQLD_PORT, szDefaultPort);
    Set_Conf_File_String_Value(MARIADB_SERVICE_CONF, MARIADB_SECT_SERVICE, MARIADB_KEY_PORT, szDefaultPort);
    T_PORT_CHANGE rytPortChange[1] = {{nPort, MARIADB_DEFAULT_PORT}};
    Change_Registered_Port_Number(MARIADB_PORT_OWNER, 1, rytPortChange);
    return 0;
}
