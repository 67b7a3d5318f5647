// The data folder's size, walked at most once a minute.
#include "console_state.h"
#include "data_size.h"
#include "mariadb_lib.h"
#include "server_facts.h"

static const char szSizeFact[] = "data_size";

// Bounds one walk of a broken or huge tree; a larger one shows what was
// counted.
enum { nDataDirMaxEntries = 2000000 };

long long Get_Data_Size(long long iNow) {
    long long iTaken = 0, cbData = 0;
    if (Read_Console_Fact(szSizeFact, &iTaken, &cbData) == 0 && iTaken <= iNow && iNow - iTaken < nDataSizeMaxAge)
        return cbData;
    cbData = Get_Folder_Tree_Bytes(MARIADB_DATA_DIR, nDataDirMaxEntries);
    Write_Console_Fact(szSizeFact, iNow, cbData);
    return cbData;
}
