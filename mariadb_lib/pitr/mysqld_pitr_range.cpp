// The recoverable range: the archived logs after the newest gap, from the
// oldest verified backup whose position lies in them to their last event;
// each gap named with its times; and the plan of a replay within it.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "mysqld_binlog_archive.h"
#include "mysqld_db_backup_state.h"
#include "mysqld_error_log.h"
#include "mysqld_pitr.h"
#include "mysqld_pitr_plan.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"

namespace {

// A verified backup with its place in the logs.
struct T_BASE {
    T_DB_BACKUP_INFO tInfo;
    // The log's number and the byte offset in it from which a replay on this backup starts. As
    // numbers they compare with a target: the log first, the offset only within the same log.
    long long nLog, iPos;
};

// What the range is made of: the archive, its logs and the gaps, the
// continuous part after the newest gap (rytLogs[iFirst..]), and the
// verified backups that can start from it, oldest first.
struct T_RANGE_PARTS {
    std::string strArchive;
    T_ARCHIVE_INDEX tIndex;
    // Equal to rytLogs.size() when no archived log is usable. It has no value until Find_Parts
    // sets it.
    size_t iFirst;
    std::vector<T_PITR_GAP> rytGaps;
    std::vector<T_BASE> rytBases;
};

// The callback returns 1 at the first event because tFirst is all that is wanted of the log.
long long First_Event_Time(const std::string& strPath) {
    T_BINLOG_SUMMARY tSummary;
    Read_Binlog_File(strPath, &tSummary, [](const T_BINLOG_EVENT&, void*) { return 1; }, nullptr);
    return tSummary.tFirst;
}

// A time of 0 means unknown or open: the words then leave out the period, while the gap itself is
// still recorded.
void Add_Gap(T_RANGE_PARTS* ptParts, const char* pszKind, long long tFrom, long long tTo, const std::string& strLog,
             const std::string& strWhat) {
    std::string strWords = strWhat;
    if (tFrom > 0 && tTo > 0) strWords += ": nothing from " + PITR_Time_Words(tFrom) + " to " + PITR_Time_Words(tTo) + " can be recovered";
    ptParts->rytGaps.push_back({pszKind, tFrom, tTo, strLog, strWords});
}

// Walks the logs in number order and moves iFirst forward at each gap, so that it ends just past
// the newest one. Only then are the backups matched against what is left, which is why the order
// of the steps matters.
void Find_Parts(T_RANGE_PARTS* ptParts) {
    ptParts->strArchive = Binlog_Archive_Folder();
    Read_Archive_Index(ptParts->strArchive, &ptParts->tIndex);
    const std::vector<T_ARCHIVED_LOG>& rytLogs = ptParts->tIndex.rytLogs;
    ptParts->iFirst = 0;
    for (size_t i = 0; i < rytLogs.size(); ++i) {
        long long n = Binlog_Number(rytLogs[i].strName);
        // The first log has no predecessor, so n - 1 stands in for it: no gap is reported before
        // it, and of the breaks only one that starts exactly at this log counts.
        long long nBefore = i > 0 ? Binlog_Number(rytLogs[i - 1].strName) : n - 1;
        for (const T_ARCHIVE_BREAK& tBreak : ptParts->tIndex.rytBreaks) {
            long long nBreak = Binlog_Number(tBreak.strFirstLog);
            // The break belongs to the first archived log at or after it. With logs 5 and 8 and a
            // break at 7, it is found at 8, since 7 > 5 and 7 <= 8; log 8 then also gets the gap
            // for the missing 6 and 7.
            if (nBreak > nBefore && nBreak <= n) {
                Add_Gap(ptParts, "restored", tBreak.tTime, 0, tBreak.strFirstLog,
                        "the data was replaced by a restore at " + PITR_Time_Words(tBreak.tTime) +
                            (tBreak.strWords.empty() ? "" : " (" + tBreak.strWords + ")") +
                            ": the logs before it do not lead to the data after it");
                ptParts->iFirst = i;
            }
        }
        if (i > 0 && n != nBefore + 1) {
            std::string strFirst = Binlog_Name(nBefore + 1);
            // After log 5, log 7 gives the single name 6, and log 8 gives the names 6 to 7. The
            // lost time runs from the last event before the hole to the first one after it.
            Add_Gap(ptParts, "missing", rytLogs[i - 1].tLast, rytLogs[i].tFirst, strFirst,
                    n == nBefore + 2 ? "the binary log " + strFirst + " is missing from the archive"
                                     : "the binary logs " + strFirst + " to " + Binlog_Name(n - 1) +
                                           " are missing from the archive");
            ptParts->iFirst = i;
        }
        std::string strWhy;
        int iWhole = Is_Archived_Log_Whole(ptParts->strArchive, rytLogs[i], 0, strWhy);
        // A negative result is reported as missing, any other but 1 as damaged. Unlike the gaps
        // above, the log itself is unusable here, so the continuous part can start no earlier than
        // the next one.
        if (iWhole != 1) {
            Add_Gap(ptParts, iWhole < 0 ? "missing" : "damaged", rytLogs[i].tFirst, rytLogs[i].tLast,
                    rytLogs[i].strName, strWhy);
            ptParts->iFirst = i + 1;
        }
    }
    // Logs the server removed (or that were removed from its folder) before
    // the archiver had them.
    std::vector<std::string> ryServer = Server_Binlog_Names();
    if (!rytLogs.empty() && !ryServer.empty()) {
        long long nLast = Binlog_Number(rytLogs.back().strName), nServer = Binlog_Number(ryServer.front());
        // With 10 as the last archived log, a server whose oldest is 11 has lost nothing. If its
        // oldest is 13, logs 11 and 12 are gone.
        if (nServer > nLast + 1) {
            bool bBreak = false;
            for (const T_ARCHIVE_BREAK& tBreak : ptParts->tIndex.rytBreaks)
                bBreak = bBreak || Binlog_Number(tBreak.strFirstLog) > nLast;
            // A break past the last archived log explains the jump in numbers, and the loop below
            // reports it, so no second gap is added. The archived logs are unusable either way,
            // hence iFirst is set outside this condition.
            if (!bBreak)
                Add_Gap(ptParts, "purged", rytLogs.back().tLast,
                        First_Event_Time(std::string(MARIADB_DATA_DIR) + "/" + ryServer.front()), Binlog_Name(nLast + 1),
                        "the binary log " + Binlog_Name(nLast + 1) +
                            (nServer > nLast + 2 ? " and the ones after it up to " + Binlog_Name(nServer - 1) : "") +
                            " went from the server before they were archived");
            ptParts->iFirst = rytLogs.size();
        }
    }
    // A break whose first log is not archived yet: no archived log leads on from it.
    for (const T_ARCHIVE_BREAK& tBreak : ptParts->tIndex.rytBreaks)
        if (rytLogs.empty() || Binlog_Number(tBreak.strFirstLog) > Binlog_Number(rytLogs.back().strName)) {
            Add_Gap(ptParts, "restored", tBreak.tTime, 0, tBreak.strFirstLog,
                    "the data was replaced by a restore at " + PITR_Time_Words(tBreak.tTime) +
                        ": no backup made since has its logs archived yet");
            ptParts->iFirst = rytLogs.size();
        }
    // Without a continuous part rytBases stays empty, which Fill_Range and Plan_PITR_Replay take
    // as nothing recoverable. The return also keeps the next line from indexing past the end.
    if (ptParts->iFirst >= rytLogs.size()) return;
    long long nFirst = Binlog_Number(rytLogs[ptParts->iFirst].strName), nLast = Binlog_Number(rytLogs.back().strName);
    T_DB_BACKUP_SETTINGS tSettings;
    Get_DB_Backup_Settings(&tSettings);
    std::vector<T_DB_BACKUP_INFO> rytBackups;
    List_Known_DB_Backups(tSettings, rytBackups);
    for (const T_DB_BACKUP_INFO& tInfo : rytBackups) {
        std::string strLog;
        long long iPos = 0;
        if (!tInfo.bVerified || !Parse_Backup_Position(tInfo.strBinlog, strLog, &iPos)) continue;
        long long nLog = Binlog_Number(strLog);
        // A backup whose log is not archived yet is left out as well as one from before the newest
        // gap. The list's order is kept, and the callers rely on it being oldest first.
        if (nLog >= nFirst && nLog <= nLast) ptParts->rytBases.push_back({tInfo, nLog, iPos});
    }
}

// Expects a freshly reset range, because cbArchive is added to and the fields of an unrecoverable
// range are left as they are.
void Fill_Range(const T_RANGE_PARTS& tParts, T_PITR_RANGE* ptRange) {
    const std::vector<T_ARCHIVED_LOG>& rytLogs = tParts.tIndex.rytLogs;
    ptRange->rytGaps = tParts.rytGaps;
    ptRange->nArchived = static_cast<int>(rytLogs.size());
    for (const T_ARCHIVED_LOG& tLog : rytLogs) ptRange->cbArchive += tLog.cbSize;
    ptRange->tLastArchive = tParts.tIndex.tLastRun;
    ptRange->strArchiveReason = tParts.tIndex.strLastReason;
    // A base is only added when there are logs in the continuous part, so rytLogs.back() below
    // exists.
    if (tParts.rytBases.empty()) return;
    const T_BASE& tOldest = tParts.rytBases.front();
    ptRange->bRecoverable = 1;
    ptRange->tFrom = tOldest.tInfo.tEnd;
    // A backup can end after the last archived event; the range is then the single moment of its
    // end instead of running backwards.
    ptRange->tTo = std::max(rytLogs.back().tLast, ptRange->tFrom);
    ptRange->strFromBackup = tOldest.tInfo.strName;
}

std::string Range_Words(const T_PITR_RANGE& tRange) {
    if (!tRange.bRecoverable) return "no time is recoverable: no verified backup has its binary logs archived after it";
    return "recoverable from " + PITR_Time_Words(tRange.tFrom) + " to " + PITR_Time_Words(tRange.tTo);
}

// A size as an option file may write it: digits and K, M or G.
long long Option_Bytes(const std::string& strValue) {
    char* pszEnd = nullptr;
    long long n = strtoll(strValue.c_str(), &pszEnd, 10);
    // Only the first character after the digits counts, in either case: "64M" gives 64 << 20 =
    // 67108864, and an empty value gives 0. The cast is needed because toupper is undefined for
    // negative characters.
    switch (pszEnd && *pszEnd ? toupper(static_cast<unsigned char>(*pszEnd)) : 0) {
    case 'K': return n << 10;
    case 'M': return n << 20;
    case 'G': return n << 30;
    default: return n;
    }
}

// The server's option for its logs as its option files have it ("" none).
std::string Server_Option(const char* pszName) {
    std::string strValue;
    Get_Mysqld_Server_Default(pszName, strValue);
    return strValue;
}

}  // namespace

// Gives local time, so the words follow the time zone of the process. The re-entrant localtime_r
// avoids the static buffer that localtime shares between threads.
std::string PITR_Time_Words(long long t) {
    time_t s = static_cast<time_t>(t);
    struct tm tLocal;
    localtime_r(&s, &tLocal);
    char sz[32];
    strftime(sz, sizeof sz, "%Y-%m-%d %H:%M:%S", &tLocal);
    return sz;
}

std::string PITR_Position_Text(const std::string& strLog, long long iPos) {
    return strLog + ":" + std::to_string(iPos);
}

// Reads the form that PITR_Position_Text writes. The target may already be filled when a position
// is refused, so a caller must go by the result.
int Parse_PITR_Position(const char* pszText, T_PITR_TARGET* ptTarget) {
    if (!pszText) return RC_INVALID;
    const char* pszColon = strchr(pszText, ':');
    if (!pszColon) return RC_INVALID;
    std::string strLog(pszText, pszColon - pszText);
    const char* pszPos = pszColon + 1;
    // Digits only, and at most 12 of them, so atoll below can neither overflow nor see a sign.
    if (Binlog_Number(strLog) < 0 || !*pszPos || strlen(pszPos) > 12 || strspn(pszPos, "0123456789") != strlen(pszPos))
        return RC_INVALID;
    ptTarget->strLog = strLog;
    ptTarget->iPos = atoll(pszPos);
    ptTarget->tTime = 0;
    // A binary log opens with a magic number of 4 bytes, so its first event begins at 4 and no
    // smaller position can be one.
    return ptTarget->iPos >= 4 ? 0 : RC_INVALID;
}

// Returns 0 also when nothing can be recovered; bRecoverable tells that.
int Get_PITR_Range(T_PITR_RANGE* ptRange) {
    *ptRange = T_PITR_RANGE();
    T_RANGE_PARTS tParts;
    Find_Parts(&tParts);
    Fill_Range(tParts, ptRange);
    ptRange->bLogOn = !Server_Option("log-bin").empty() || !Server_Option("log_bin").empty();
    ptRange->cbMaxLogSize = Option_Bytes(Server_Option("max_binlog_size"));
    ptRange->nExpireSeconds = atoll(Server_Option("binlog_expire_logs_seconds").c_str());
    for (const std::string& strName : Server_Binlog_Names()) {
        struct stat tStat;
        // A log that the server removes between the listing and this call is left out of the sum.
        if (stat((std::string(MARIADB_DATA_DIR) + "/" + strName).c_str(), &tStat) == 0)
            ptRange->cbServerLogs += static_cast<long long>(tStat.st_size);
    }
    return 0;
}

// Picks the backup, collects the logs from its position on, and finds where the last one stops.
// With bExact 0 the logs' groups are not read, so a time target gets no stop position and cbReplay
// counts its last log whole. strReason is set only when the plan is refused.
int Plan_PITR_Replay(const T_PITR_TARGET* ptTarget, int bExact, T_PITR_PLAN* ptPlan, std::string& strReason) {
    *ptPlan = T_PITR_PLAN();
    T_RANGE_PARTS tParts;
    Find_Parts(&tParts);
    T_PITR_RANGE tRange;
    Fill_Range(tParts, &tRange);
    const std::vector<T_ARCHIVED_LOG>& rytLogs = tParts.tIndex.rytLogs;
    // A log name makes the target a position; otherwise its time counts.
    bool bPosition = !ptTarget->strLog.empty();
    long long nTargetLog = bPosition ? Binlog_Number(ptTarget->strLog) : -1;
    // The newest backup at or before the point.
    const T_BASE* ptBase = nullptr;
    for (const T_BASE& tBase : tParts.rytBases) {
        // Equality is enough: a backup taken exactly at the point needs no replay. By time it is
        // the backup's end that counts, since its data stands as of then.
        bool bBefore = bPosition ? (tBase.nLog < nTargetLog || (tBase.nLog == nTargetLog && tBase.iPos <= ptTarget->iPos))
                                 : tBase.tInfo.tEnd <= ptTarget->tTime;
        // The bases run from oldest to newest, so the last match is the newest.
        if (bBefore) ptBase = &tBase;
    }
    // Only a time is checked against the end of the range here. A position past the last archived
    // log is caught after the loop.
    bool bInside = ptBase && (bPosition || ptTarget->tTime <= tRange.tTo);
    if (!bInside) {
        strReason = "that point cannot be recovered: " + Range_Words(tRange);
        for (const T_PITR_GAP& tGap : tParts.rytGaps)
            if (!bPosition && tGap.tFrom > 0 && ptTarget->tTime >= tGap.tFrom && (tGap.tTo == 0 || ptTarget->tTime <= tGap.tTo))
                strReason += "; it lies in a gap: " + tGap.strWords;
        return MARIADB_ERR_PITR_OUT_OF_RANGE;
    }
    ptPlan->tBackup = ptBase->tInfo;
    ptPlan->strArchive = tParts.strArchive;
    ptPlan->iStartPos = ptBase->iPos;
    for (size_t i = tParts.iFirst; i < rytLogs.size(); ++i) {
        long long n = Binlog_Number(rytLogs[i].strName);
        if (n < ptBase->nLog) continue;
        if (bPosition && n > nTargetLog) break;
        ptPlan->rytLogs.push_back(rytLogs[i]);
        if (bPosition && n == nTargetLog) {
            // A stop inside a transaction would replay part of it.
            T_BINLOG_SUMMARY tSummary;
            if (bExact) Read_Binlog_File(tParts.strArchive + "/" + rytLogs[i].strName, &tSummary, nullptr, nullptr);
            // The end of the log is accepted besides the start of a group, since everything in the
            // log is then replayed whole.
            bool bGroup = !bExact || ptTarget->iPos == tSummary.cbSize ||
                          std::any_of(tSummary.rytGroups.begin(), tSummary.rytGroups.end(),
                                      [&](const T_BINLOG_GROUP& tGroup) { return tGroup.iPos == ptTarget->iPos; });
            if (ptTarget->iPos > rytLogs[i].cbSize || !bGroup) {
                strReason = "the position " + PITR_Position_Text(ptTarget->strLog, ptTarget->iPos) +
                            " is not where a statement of the log begins";
                return RC_INVALID;
            }
            ptPlan->iStopPos = ptTarget->iPos;
            break;
        }
        // Logs that end at or before the second are replayed whole, so only the first one that
        // goes past it needs a stop.
        if (!bPosition && rytLogs[i].tLast > ptTarget->tTime) {
            if (!bExact) break;
            // The first group after the second, past the backup's position.
            T_BINLOG_SUMMARY tSummary;
            Read_Binlog_File(tParts.strArchive + "/" + rytLogs[i].strName, &tSummary, nullptr, nullptr);
            // In the first log the groups before the start position are already in the backup.
            // With groups at 4, 500 and 900, a start at 500 and only the last one later than the
            // target, the stop is 900.
            long long iFrom = ptPlan->rytLogs.size() == 1 ? ptPlan->iStartPos : 0;
            auto it = std::find_if(tSummary.rytGroups.begin(), tSummary.rytGroups.end(), [&](const T_BINLOG_GROUP& tGroup) {
                return tGroup.iPos >= iFrom && tGroup.tTime > ptTarget->tTime;
            });
            // The log's last event can be later than the target without any group being so. The
            // log then stays in the plan whole, and the search goes on in the next.
            if (it == tSummary.rytGroups.end()) continue;
            ptPlan->iStopPos = it->iPos;
            break;
        }
    }
    // With a target in log 15 and an archive that ends at 12, the loop runs out at 12 without
    // reaching it.
    if (bPosition && (ptPlan->rytLogs.empty() || Binlog_Number(ptPlan->rytLogs.back().strName) != nTargetLog)) {
        strReason = "the log " + ptTarget->strLog + " is not in the recoverable part of the archive: " + Range_Words(tRange);
        return MARIADB_ERR_PITR_OUT_OF_RANGE;
    }
    for (size_t i = 0; i < ptPlan->rytLogs.size(); ++i) {
        // A stop position of 0 means the end of the log. A start at 1000 in a log of 5000 bytes, a
        // whole log of 3000 and a stop at 700 in the last give 4000 + 3000 + 700 = 7700.
        long long iEnd = i + 1 == ptPlan->rytLogs.size() && ptPlan->iStopPos > 0 ? ptPlan->iStopPos : ptPlan->rytLogs[i].cbSize;
        long long iBegin = i == 0 ? ptPlan->iStartPos : 0;
        if (iEnd > iBegin) ptPlan->cbReplay += iEnd - iBegin;
    }
    return 0;
}

// Since bExact is 0, a position inside a transaction passes here and is refused only by an exact
// plan.
int Check_PITR_Target(const T_PITR_TARGET* ptTarget, std::string& strReason) {
    T_PITR_PLAN tPlan;
    return Plan_PITR_Replay(ptTarget, 0, &tPlan, strReason);
}
