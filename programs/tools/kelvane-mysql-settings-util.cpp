// kelvane-mysql-settings-util backup|examine|restore FOLDER
//
// Runs one settings operation on the backup folder FOLDER (its settings live
// in FOLDER/"MySQL Server") and prints the operation's result code as one
// line on standard output. Exit status 0 when the code is 0 or more, 1 when
// it is negative. A missing or unknown action, or a missing folder, prints
// the usage text on standard error and exits 1 without running anything.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mariadb_lib.h"

static const char szProgramName[] = "kelvane-mysql-settings-util";
static const char szvArgBackup[] = "backup";
static const char szvArgExamine[] = "examine";
static const char szvArgRestore[] = "restore";

struct T_ACTION {
    const char* pszName;
    int (*pfnRun)(const char*);
};

static const T_ACTION rytActions[] = {
    {szvArgBackup, Backup_Mysqld_Settings},
    {szvArgExamine, Examine_Mysqld_Backup_Data},
    {szvArgRestore, Restore_Mysqld_Settings},
};

static int Print_Usage() {
    fprintf(stderr, "usage: \n");
    fprintf(stderr, "\t%s [%s|%s|%s] FOLDER\n", szProgramName, szvArgBackup, szvArgExamine, szvArgRestore);
    fflush(stderr);
    return EXIT_FAILURE;
}

int main(int argc, char** argv) {
    if (argc != 3) return Print_Usage();
    for (const T_ACTION& tAction : rytActions) {
        if (strcmp(argv[1], tAction.pszName) != 0) continue;
        int iRet = tAction.pfnRun(argv[2]);
        printf("%d\n", iRet);
        if (fflush(stdout) != 0) return EXIT_FAILURE;
        return iRet >= 0 ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    return Print_Usage();
}
