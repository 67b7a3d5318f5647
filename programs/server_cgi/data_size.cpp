// The data folder's size, walked at most once a minute, and at once when
// another folder has taken the data folder's place (a reinitialization, a
// restore, an upgrade's roll-back swap in a new one).
#include <sys/stat.h>

#include "console_state.h"
#include "data_size.h"
#include "mariadb_lib.h"
#include "server_facts.h"

static const char szSizeFact[] = "data_size";
// The data folder's inode when its size was taken.
static const char szFolderFact[] = "data_size_folder";

// Bounds one walk of a broken or huge tree; a larger one shows what was
// counted.
enum { nDataDirMaxEntries = 2000000 };

long long Get_Data_Size(long long iNow) {
    struct stat tStat;
    long long iFolder = stat(MARIADB_DATA_DIR, &tStat) == 0 ? static_cast<long long>(tStat.st_ino) : -1;
    long long iTaken = 0, cbData = 0, iKeptAt = 0, iKeptFolder = -1;
    if (Read_Console_Fact(szSizeFact, &iTaken, &cbData) == 0 && iTaken <= iNow && iNow - iTaken < nDataSizeMaxAge &&
        Read_Console_Fact(szFolderFact, &iKeptAt, &iKeptFolder) == 0 && iKeptFolder == iFolder)
        return cbData;
    cbData = Get_Folder_Tree_Bytes(MARIADB_DATA_DIR, nDataDirMaxEntries);
    Write_Console_Fact(szSizeFact, iNow, cbData);
    Write_Console_Fact(szFolderFact, iNow, iFolder);
    return cbData;
}
