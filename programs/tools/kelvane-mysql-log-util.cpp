// kelvane-mysql-log-util rotate
//
// Keeps the server's error log from filling the disk while the server runs
// for months: "rotate" puts the log aside when it has grown past its size
// (the older ones kept compressed, the oldest removed) and has the running
// server open a new one; below that size it does nothing and the server is
// not disturbed. What the appliance's scheduler runs every few minutes (the
// package installs the cron entry; see the README). Prints one line:
// "rotated" or "not-due". Exit status 0 for either; 1 when the log could not
// be rotated (the reason on standard error); 2 with the usage text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mysqld_error_log_rotation.h"

static const char szProgramName[] = "kelvane-mysql-log-util";

int main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "rotate") != 0) {
        fprintf(stderr, "usage: %s rotate\n", szProgramName);
        return 2;
    }
    int iRet = Rotate_Mysqld_Error_Log(MARIADB_ERROR_LOG_ROTATE_BYTES);
    if (iRet < 0) {
        fprintf(stderr, "%s: the error log could not be rotated: %s (%d)\n", szProgramName, strerror(-iRet), iRet);
        return EXIT_FAILURE;
    }
    printf("%s\n", iRet == 1 ? "rotated" : "not-due");
    return fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
