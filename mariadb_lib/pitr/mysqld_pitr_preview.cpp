// The preview of a restore to a point: the backup copied beside the data
// folder, a private server started on the copy, the archived logs replayed
// into it with mariadb-binlog and the client, its tables counted against
// the live server's. The live server and its data folder are only read.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "deadline.h"
#include "convert.h"
#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mysqld_data_swap.h"
#include "mysqld_db_backup_files.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_db_backup_verify.h"
#include "mysqld_db_tool.h"
#include "mysqld_disk_room.h"
#include "mysqld_pitr_plan.h"
#include "mysqld_pitr_records.h"
#include "mysqld_pitr_state.h"
#include "posix_io.h"
#include "sys_calls.h"

namespace {

const int kmsTick = 500;
// The longest the live server's rows are counted for the comparison: a
// frozen server must not hold the preview (and its lock) without end.
const int kmsLiveCounts = 5 * 60 * 1000;

// The replay's shared record: the feeder thread runs mariadb-binlog over
// the logs into the pipe, the client reads it.
struct T_REPLAY {
    const T_PITR_PLAN* ptPlan;
    T_PITR_STATE* ptState;
    int iFeedStatus = 0;
    std::string strFeedError;
    std::string strNoSpace;
    long long msReplay = 0;
};

// One run of mariadb-binlog over every log of the plan, as by hand: the
// start position applies to the first log, the stop position to the last.
void Feed_Logs(T_REPLAY* ptReplay, int fdOut) {
    const T_PITR_PLAN& tPlan = *ptReplay->ptPlan;
    std::string strStart = "--start-position=" + std::to_string(tPlan.iStartPos);
    std::string strStop = "--stop-position=" + std::to_string(tPlan.iStopPos);
    std::vector<std::string> ryPaths;
    for (const T_ARCHIVED_LOG& tLog : tPlan.rytLogs) ryPaths.push_back(tPlan.strArchive + "/" + tLog.strName);
    std::vector<const char*> ryArgv = {MARIADB_BINLOG_TOOL, "--no-defaults", strStart.c_str()};
    if (tPlan.iStopPos > 0) ryArgv.push_back(strStop.c_str());
    for (const std::string& strPath : ryPaths) ryArgv.push_back(strPath.c_str());
    ryArgv.push_back(nullptr);
    int fdError = Open_Tool_Error_File();
    T_DB_TOOL_RUN tRun = {ryArgv.data(), nullptr, nullptr, fdOut, fdError, nullptr, nullptr, 0, -1, nullptr, nullptr};
    int iStatus = 0;
    int iRet = Run_DB_Tool(&tRun, &iStatus);
    ptReplay->strFeedError = Tool_Error_Text(fdError);
    ptReplay->iFeedStatus = iRet != 0 ? iRet : iStatus;
    close(fdOut);
}

// The bytes that our child mariadb-binlog has read so far (its /proc io
// record), -1 when it is not found.
long long Bytes_Read_By_Feeder() {
    DIR* ptDir = opendir("/proc/self/task");
    if (!ptDir) return -1;
    std::vector<std::string> ryChildren;
    while (struct dirent* ptEntry = readdir(ptDir)) {
        if (ptEntry->d_name[0] == '.') continue;
        char szChildren[4096];
        std::string strPath = std::string("/proc/self/task/") + ptEntry->d_name + "/children";
        ssize_t cb = Read_Proc_File_At(AT_FDCWD, strPath.c_str(), szChildren, sizeof szChildren);
        if (cb <= 0) continue;
        char* pszSave = nullptr;
        for (char* psz = strtok_r(szChildren, " \n", &pszSave); psz; psz = strtok_r(nullptr, " \n", &pszSave))
            ryChildren.push_back(psz);
    }
    closedir(ptDir);
    for (const std::string& strPid : ryChildren) {
        char szComm[64];
        if (Read_Proc_File_At(AT_FDCWD, ("/proc/" + strPid + "/comm").c_str(), szComm, sizeof szComm) <= 0 ||
            strncmp(szComm, "mariadb-binlog", 14) != 0)
            continue;
        char szIo[1024];
        if (Read_Proc_File_At(AT_FDCWD, ("/proc/" + strPid + "/io").c_str(), szIo, sizeof szIo) <= 0) return -1;
        const char* pszRead = strstr(szIo, "rchar: ");
        return pszRead ? atoll(pszRead + 7) : -1;
    }
    return -1;
}

// Every half second: the progress in the state, and the disk's margin
// (the private server would wait for room without end on a full disk).
int Replay_Tick(void* pv) {
    T_REPLAY* ptReplay = static_cast<T_REPLAY*>(pv);
    // Read of the logs, less the part of the first before the backup's
    // position that the tool skips: about the bytes replayed.
    long long cbRead = Bytes_Read_By_Feeder();
    if (cbRead >= 0) {
        long long cbDone = cbRead - ptReplay->ptPlan->iStartPos;
        ptReplay->ptState->cbDone = std::max(0LL, std::min(cbDone, ptReplay->ptState->cbTotal));
    }
    Write_PITR_State(ptReplay->ptState, 0);
    T_DISK_ROOM tRoom = {0, 0};
    if (Get_Disk_Room(MARIADB_PKG_DIR, &tRoom) != 0 || tRoom.cbFree >= tRoom.cbMargin) return 0;
    ptReplay->strNoSpace = "the replay was stopped because the disk of the package's folder was getting full: it had " +
                           Bytes_Words(tRoom.cbFree) + " free, less than the " + Bytes_Words(tRoom.cbMargin) +
                           " that must stay free";
    return 1;
}

// The private server's work: the replay, the client reading what the
// feeder writes. 0, RC_NO_SPACE or MARIADB_ERR_PITR_REPLAY_FAILED with the
// reason.
int Replay(const std::string& strSocket, void* pv, std::string& strReason) {
    T_REPLAY* ptReplay = static_cast<T_REPLAY*>(pv);
    ptReplay->ptState->strPhase = "replaying";
    Write_PITR_State(ptReplay->ptState, 0);
    long long msStart = Monotonic_Ms();
    int ryPipe[2];
    if (pipe2(ryPipe, O_CLOEXEC) != 0) {
        strReason = "the replay could not be started";
        return -errno;
    }
    std::thread tFeeder(Feed_Logs, ptReplay, ryPipe[1]);
    std::string strSocketArg = "--socket=" + strSocket;
    const char* ryArgv[] = {MARIADB_CLIENT_PATH, "--no-defaults", strSocketArg.c_str(), "--user=root", "--binary-mode",
                            "--max-allowed-packet=1073741824", nullptr};
    int fdError = Open_Tool_Error_File();
    T_DB_TOOL_RUN tRun = {ryArgv, nullptr, nullptr, -1, fdError, Replay_Tick, ptReplay, kmsTick, ryPipe[0], nullptr, nullptr};
    int iStatus = 0;
    int iRet = Run_DB_Tool(&tRun, &iStatus);
    std::string strError = Tool_Error_Text(fdError);
    // A feeder still writing meets a closed pipe and ends.
    close(ryPipe[0]);
    tFeeder.join();
    ptReplay->msReplay = Monotonic_Ms() - msStart;
    if (!ptReplay->strNoSpace.empty()) {
        strReason = ptReplay->strNoSpace;
        return RC_NO_SPACE;
    }
    if (iRet != 0 || iStatus != 0) {
        strReason = "the replay of the binary logs failed: the client said: " +
                    (strError.empty() ? "nothing (status " + std::to_string(iRet != 0 ? iRet : iStatus) + ")" : strError);
        return MARIADB_ERR_PITR_REPLAY_FAILED;
    }
    if (ptReplay->iFeedStatus != 0) {
        strReason = "mariadb-binlog could not read the archived logs: " +
                    (ptReplay->strFeedError.empty() ? "status " + std::to_string(ptReplay->iFeedStatus)
                                                    : ptReplay->strFeedError);
        return MARIADB_ERR_PITR_REPLAY_FAILED;
    }
    ptReplay->ptState->cbDone = ptReplay->ptState->cbTotal;
    ptReplay->ptState->strPhase = "checking";
    Write_PITR_State(ptReplay->ptState, 0);
    return 0;
}

// The live server's rows per table, by name, into *pmapCounts; a table
// listed but not counted (dropped meanwhile, unreadable, or not reached
// within kmsLiveCounts) is PITR_ROWS_NOT_COUNTED. 0, or the client's
// failure when the tables could not be listed (the server does not answer).
int Live_Counts(std::map<std::string, long long>* pmapCounts) {
    T_DEADLINE tDeadline = Deadline_After(kmsLiveCounts);
    std::string strList, strError;
    int iRet = Run_Root_SQL_Each("SELECT table_schema, table_name FROM information_schema.tables "
                                 "WHERE table_type = 'BASE TABLE' AND table_schema NOT IN "
                                 "('information_schema', 'performance_schema', 'sys');\n",
                                 Ms_Left(tDeadline), &strList, strError);
    if (iRet != 0) return iRet;
    std::vector<std::string> ryNames;
    std::string strSql;
    for (const std::string& strLine : Text_Lines(strList)) {
        std::vector<std::string> ryFields = Batch_Fields(strLine);
        if (ryFields.size() != 2) continue;
        // Numbered, so that a count that fails leaves the others in place.
        strSql += "SELECT " + std::to_string(ryNames.size()) + ", COUNT(*) FROM " + Quote_SQL_Name(ryFields[0]) +
                  "." + Quote_SQL_Name(ryFields[1]) + ";\n";
        ryNames.push_back(ryFields[0] + "." + ryFields[1]);
        (*pmapCounts)[ryNames.back()] = PITR_ROWS_NOT_COUNTED;
    }
    std::string strOut;
    if (Ms_Left(tDeadline) > 0) Run_Root_SQL_Each(strSql, Ms_Left(tDeadline), &strOut, strError);
    for (const std::string& strLine : Text_Lines(strOut)) {
        std::vector<std::string> ryFields = Batch_Fields(strLine);
        size_t i = ryFields.size() == 2 ? strtoul(ryFields[0].c_str(), nullptr, 10) : ryNames.size();
        if (i < ryNames.size()) (*pmapCounts)[ryNames[i]] = atoll(ryFields[1].c_str());
    }
    return 0;
}

// Every table of either side, by name: rows now and at the point. When
// the live server does not answer, no table's rows now are known.
std::vector<T_PITR_TABLE> Compare_With_Live(const std::vector<T_DB_TABLE_COUNT>& rytAt) {
    std::map<std::string, long long> mapNow;
    bool bLive = Live_Counts(&mapNow) == 0;
    std::map<std::string, T_PITR_TABLE> mapTables;
    for (const auto& tNow : mapNow) mapTables[tNow.first] = {tNow.first, tNow.second, -1};
    for (const T_DB_TABLE_COUNT& tAt : rytAt) {
        T_PITR_TABLE& tTable = mapTables[tAt.strName];
        if (tTable.strName.empty()) tTable = {tAt.strName, bLive ? -1 : PITR_ROWS_NOT_COUNTED, -1};
        tTable.nRowsAt = tAt.nRows;
    }
    std::vector<T_PITR_TABLE> rytTables;
    for (const auto& tTable : mapTables) rytTables.push_back(tTable.second);
    return rytTables;
}

// Removes the earlier preview (a newer one replaces it) and what a killed
// run left, once a swap that a kill cut off is completed: only then is the
// preview's name surely no data folder. 0 or RC_BUSY.
int Clear_Preview_Folders() {
    O_FILE_LOCK oData;
    if (Lock_Mysqld_Data(MARIADB_LOCK_WAIT_MS, oData) != 0) return RC_BUSY;
    Complete_Killed_Mysqld_Data_Work_Locked();
    Remove_Folder_Tree(MARIADB_PITR_PREVIEW_DIR, 0, nullptr);
    Remove_Folder_Tree(MARIADB_PITR_CHECK_DIR, 0, nullptr);
    return 0;
}

// The preview with its lock held, from the plan to the tables. 0 or the
// failure with the reason in the state.
int Preview_Locked(const T_PITR_TARGET* ptTarget, T_PITR_STATE* ptState) {
    long long msStart = Monotonic_Ms();
    T_PITR_PLAN tPlan;
    int iRet = Plan_PITR_Replay(ptTarget, 1, &tPlan, ptState->strReason);
    if (iRet != 0) return iRet;
    ptState->strBackup = tPlan.tBackup.strName;
    ptState->cbTotal = tPlan.cbReplay;
    // A missing or damaged log is refused before anything is replayed.
    for (const T_ARCHIVED_LOG& tLog : tPlan.rytLogs) {
        int iWhole = Is_Archived_Log_Whole(tPlan.strArchive, tLog, 1, ptState->strReason);
        if (iWhole != 1) return iWhole < 0 ? MARIADB_ERR_PITR_LOG_MISSING : MARIADB_ERR_PITR_LOG_DAMAGED;
    }
    std::string strBackup = tPlan.tBackup.strFolder + "/" + tPlan.tBackup.strName;
    long long cbBackup = tPlan.tBackup.cbSize > 0 ? tPlan.tBackup.cbSize : Folder_Bytes(strBackup + "/data");
    if ((iRet = Clear_Preview_Folders()) != 0) {
        ptState->strReason = "another operation on the data folder is under way";
        return iRet;
    }
    // The copy and what the replay adds to it (about its logs' size).
    iRet = Check_Disk_Room(MARIADB_PKG_DIR, cbBackup + tPlan.cbReplay, "The preview's copy of the backup",
                           ptState->strReason);
    if (iRet != 0) return iRet;
    // The backup stays as it is while it is copied.
    O_FILE_LOCK oBackups;
    if (oBackups.Take(MARIADB_DB_BACKUP_LOCK_PATH, "lock", MARIADB_LOCK_WAIT_MS) != 0) {
        ptState->strReason = "a backup or a restore is under way";
        return RC_BUSY;
    }
    long long msCopy = Monotonic_Ms();
    std::string strWhy;
    iRet = Copy_DB_Backup_Checked(strBackup + "/data", MARIADB_PITR_PREVIEW_DIR, tPlan.tBackup.rytFiles, strWhy);
    if (iRet == 0) iRet = chmod(MARIADB_PITR_PREVIEW_DIR, MARIADB_DATA_DIR_MODE) == 0 ? 0 : -errno;
    oBackups.Release();
    if (iRet != 0) {
        ptState->strReason = iRet == MARIADB_ERR_BACKUP_CHANGED ? "the backup is not as it was made: " + strWhy
                             : iRet == -ENOSPC ? "the disk became full while the backup was copied: " + strWhy
                                               : "the backup could not be copied: " + strWhy;
        return iRet == -ENOSPC ? RC_NO_SPACE : iRet;
    }
    msCopy = Monotonic_Ms() - msCopy;
    struct stat tStat;
    if (stat(MARIADB_PITR_PREVIEW_DIR, &tStat) == 0) ptState->iPreviewInode = static_cast<long long>(tStat.st_ino);
    T_REPLAY tReplay;
    tReplay.ptPlan = &tPlan;
    tReplay.ptState = ptState;
    T_PRIVATE_SERVER_WORK tWork = {1, Replay, &tReplay};
    T_DB_BACKUP_INFO tAt;
    if (Sys_Mkdir(MARIADB_PITR_CHECK_DIR, 0700) != 0) return -errno;
    iRet = Verify_DB_Copy_After_Work(MARIADB_PITR_PREVIEW_DIR, MARIADB_PITR_CHECK_DIR, &tWork, &tAt);
    Remove_Folder_Tree(MARIADB_PITR_CHECK_DIR, 0, nullptr);
    if (iRet != 0) {
        ptState->strReason = tAt.strReason.empty() ? std::string(strerror(-iRet)) : tAt.strReason;
        return iRet == MARIADB_ERR_NOT_VERIFIED ? MARIADB_ERR_PITR_REPLAY_FAILED : iRet;
    }
    // The copy is on the disk before it may become the data folder.
    if ((iRet = Sync_Folder_Tree(MARIADB_PITR_PREVIEW_DIR)) != 0) {
        ptState->strReason = "the preview could not be written to the disk";
        return iRet;
    }
    ptState->rytTables = Compare_With_Live(tAt.rytTables);
    // The rates that the next prediction takes.
    long long msTotal = Monotonic_Ms() - msStart;
    if (msCopy > 0 && cbBackup > 0) ptState->cbCopyRate = cbBackup * 1000 / msCopy;
    if (tReplay.msReplay > 0 && tPlan.cbReplay > 0) ptState->cbReplayRate = tPlan.cbReplay * 1000 / tReplay.msReplay;
    long long msFixed = msTotal - msCopy - tReplay.msReplay;
    ptState->msFixed = msFixed > 0 ? msFixed : 0;
    return 0;
}

}  // namespace

int Run_PITR_Preview(const T_PITR_TARGET* ptTarget, void (*pfnLocked)(int iRet, void* pv), void* pv,
                     T_PITR_OUTCOME* ptOutcome) {
    *ptOutcome = T_PITR_OUTCOME();
    O_FILE_LOCK oLock(MARIADB_PITR_LOCK_PATH, MARIADB_LOCK_TRY_MS);
    if (oLock.Result() != 0) {
        if (pfnLocked) pfnLocked(RC_BUSY, pv);
        ptOutcome->strPhase = "busy";
        return RC_BUSY;
    }
    T_PITR_STATE tState;
    Read_PITR_State(&tState);
    // What this run measures replaces the last; until then the last stays.
    T_PITR_STATE tNew;
    tNew.cbReplayRate = tState.cbReplayRate;
    tNew.cbCopyRate = tState.cbCopyRate;
    tNew.msFixed = tState.msFixed;
    tNew.strPhase = "preparing";
    tNew.tStart = time(nullptr);
    tNew.tTarget = *ptTarget;
    if (!ptTarget->strLog.empty()) {
        T_PITR_EVENT tEvent;
        if (Find_PITR_Event_At(ptTarget->strLog, ptTarget->iPos, &tEvent) == 0) {
            tNew.tTarget.tTime = tEvent.tTime;
            tNew.strTargetKind = tEvent.strKind;
            tNew.strTargetTable = tEvent.strDatabase + (tEvent.strTable.empty() ? "" : "." + tEvent.strTable);
        }
    }
    // The caller hears that the preview runs only once the state says so:
    // a page that reads the state on that answer must find this run, not
    // how the last one ended.
    int iRet = Write_PITR_State(&tNew, 1);
    if (pfnLocked) pfnLocked(iRet, pv);
    if (iRet != 0) {
        ptOutcome->strPhase = "failed";
        return iRet;
    }
    long long msStart = Monotonic_Ms();
    iRet = Preview_Locked(ptTarget, &tNew);
    if (iRet != 0) {
        // The preview's copy is the package's own: it goes on a failure.
        O_FILE_LOCK oData;
        if (Lock_Mysqld_Data(MARIADB_LOCK_WAIT_MS, oData) == 0) Remove_Folder_Tree(MARIADB_PITR_PREVIEW_DIR, 0, nullptr);
        Remove_Folder_Tree(MARIADB_PITR_CHECK_DIR, 0, nullptr);
        tNew.iPreviewInode = 0;
        tNew.rytTables.clear();
    }
    tNew.strPhase = iRet == 0 ? "ready" : "failed";
    if (iRet == 0) tNew.strReason.clear();
    tNew.tEnd = time(nullptr);
    Write_PITR_State(&tNew, 1);
    ptOutcome->strPhase = tNew.strPhase;
    ptOutcome->strBackup = tNew.strBackup;
    ptOutcome->strReason = tNew.strReason;
    ptOutcome->cbReplayed = tNew.cbDone;
    ptOutcome->nSeconds = (Monotonic_Ms() - msStart + 500) / 1000;
    return iRet;
}

int Predict_PITR_Restore(const T_PITR_TARGET* ptTarget, T_PITR_PREDICTION* ptPrediction, std::string& strReason) {
    *ptPrediction = T_PITR_PREDICTION();
    ptPrediction->nSeconds = ptPrediction->msPredicted = -1;
    T_PITR_PLAN tPlan;
    int iRet = Plan_PITR_Replay(ptTarget, 1, &tPlan, strReason);
    if (iRet != 0) return iRet;
    T_PITR_STATE tState;
    Read_PITR_State(&tState);
    ptPrediction->strBackup = tPlan.tBackup.strName;
    ptPrediction->tBackupEnd = tPlan.tBackup.tEnd;
    ptPrediction->cbBackup = tPlan.tBackup.cbSize;
    ptPrediction->cbReplay = tPlan.cbReplay;
    ptPrediction->cbReplayRate = tState.cbReplayRate;
    ptPrediction->cbCopyRate = tState.cbCopyRate;
    if (tState.cbReplayRate > 0 && tState.cbCopyRate > 0) {
        ptPrediction->msPredicted = tPlan.tBackup.cbSize * 1000 / tState.cbCopyRate + tState.msFixed +
                                    tPlan.cbReplay * 1000 / tState.cbReplayRate;
        ptPrediction->nSeconds = (ptPrediction->msPredicted + 500) / 1000;
    }
    return 0;
}
