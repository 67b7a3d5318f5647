// kelvane-mysql-server-util start|stop|reload
//
// Starts, stops or reloads the database server with the standard wait. The
// exit status is the only outcome: 0 when the operation succeeded, 1 for
// every other result (not running included) and for a missing or unknown
// action, which prints the usage text on standard error. A start succeeds
// whenever the server ends up taking clients: also when it was running
// already, when an earlier start was still under way (nothing more is
// spawned: that server is waited for), or when the first start's install of
// a new database started it.
// A reload also rotates the server's error log once it has grown past its
// size (the package's scheduled reload keeps the log from filling the disk):
// the log is put aside and the reload's own flush makes the server open a
// new one. A stop is recorded as asked (with the time) for the console's
// status until the server has ended; a start clears that record.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mariadb_lib.h"
#include "mysqld_error_log_rotation.h"

static const char szProgramName[] = "kelvane-mysql-server-util";
static const char szvArgStart[] = "start";
static const char szvArgStop[] = "stop";
static const char szvArgReload[] = "reload";

static int Print_Usage() {
    fprintf(stderr, "usage: \n");
    fflush(stderr);
    fprintf(stderr, "\t%s [%s|%s|%s]\n", szProgramName, szvArgStart, szvArgStop, szvArgReload);
    fflush(stderr);
    return EXIT_FAILURE;
}

int main(int argc, char** argv) {
    if (argc < 2) return Print_Usage();
    int iRet;
    if (strcmp(argv[1], szvArgStart) == 0) {
        Forget_Mysqld_Stop_Asked();
        iRet = Start_Mysqld(MARIADB_WAIT_MS);
        if (iRet == MARIADB_ALREADY_RUNNING || iRet == MARIADB_START_PENDING)
            iRet = Wait_For_Mysqld_Clients(MARIADB_WAIT_MS);
    }
    else if (strcmp(argv[1], szvArgStop) == 0) {
        // Recorded first, so that the console can tell a stop that has not
        // ended; a stop seen through leaves no record.
        Note_Mysqld_Stop_Asked();
        iRet = Stop_Mysqld_By(MARIADB_WAIT_MS, MARIADB_STOP_BY_TOOL);
        if (iRet == 0) Forget_Mysqld_Stop_Asked();
    }
    else if (strcmp(argv[1], szvArgReload) == 0)
        iRet = Rotate_Mysqld_Error_Log(MARIADB_ERROR_LOG_ROTATE_BYTES) == 1 ? 0 : Reload_Mysqld(MARIADB_WAIT_MS);
    else
        return Print_Usage();
    return iRet == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
