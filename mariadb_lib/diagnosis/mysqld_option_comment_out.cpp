// Commenting out a misspelt option's line in a package option file, and
// putting it back.
#include "mysqld_option_comment_out.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_lock.h"
#include "mariadb_lib.h"
#include "mysqld_option_scan.h"
#include "mysqld_result_codes.h"
#include "posix_io.h"
#include "sys_calls.h"

enum { cbOptionFileMax = 1024 * 1024, cbRecordMax = 8192 };

// The record: "<line>\n<file>\n<text before>\n".
static const char szRecordFile[] = MARIADB_CONF_DIR "/commented_out_option";
static const char szConfD[] = MARIADB_CONF_DIR "/conf.d/";
static const char szCommentMark[] = "# ";
// The tag of the configuration writer's temporary files, so that either
// clears the other's leftovers of a killed run.
static const char szTempTag[] = ".tmp";

int Is_Mysqld_Package_Option_File(const std::string& strFile) {
    const size_t cbConfD = strlen(szConfD);
    bool bNamed = strFile == MARIADB_SERVER_DEFAULTS;
    if (!bNamed && strFile.compare(0, cbConfD, szConfD) == 0) {
        std::string strName = strFile.substr(cbConfD);
        bNamed = strName.size() > 4 && strName[0] != '.' && strName.find('/') == std::string::npos &&
                 strName.compare(strName.size() - 4, 4, ".cnf") == 0;
    }
    if (!bNamed || strFile.find('\n') != std::string::npos) return 0;
    char* pszReal = realpath(strFile.c_str(), nullptr);
    int bSame = pszReal && strFile == pszReal;
    free(pszReal);
    return bSame;
}

// The bytes of line iLine (from 1) in strText, without its newline: 0 and
// its start and end; RC_NO_DATA when the text is shorter.
static int Find_Line(const std::string& strText, int iLine, size_t& iStart, size_t& iEnd) {
    if (iLine < 1) return RC_NO_DATA;
    iStart = 0;
    for (int i = 1; i < iLine; ++i) {
        size_t iEol = strText.find('\n', iStart);
        if (iEol == std::string::npos) return RC_NO_DATA;
        iStart = iEol + 1;
    }
    if (iStart >= strText.size()) return RC_NO_DATA;
    iEnd = strText.find('\n', iStart);
    if (iEnd == std::string::npos) iEnd = strText.size();
    return 0;
}

// An option file read under its configuration lock (the configuration
// writer's, so neither loses the other's change), with one line found.
struct T_LOCKED_LINE {
    O_FILE_LOCK oLock;
    std::string strText;
    struct stat tStat;
    size_t iStart, iEnd;
    std::string strLine;  // the line as it stands, without its newline
};

// 0 with the lock held in tLocked.oLock (freed when tLocked goes);
// MARIADB_ERR_NOT_OPTION_FILE; MARIADB_ERR_LINE_CHANGED no such line now;
// RC_BUSY; -errno: without the lock.
static int Read_Line_Locked(const std::string& strFile, int iLine, T_LOCKED_LINE& tLocked) {
    if (!Is_Mysqld_Package_Option_File(strFile)) return MARIADB_ERR_NOT_OPTION_FILE;
    int iRet = tLocked.oLock.Take(strFile.c_str(), "conf", FILE_LOCK_CONF_WAIT_MS);
    if (iRet < 0) return iRet;
    // Read without following a link: a link put in the file's place since
    // the check is refused here, and the replacement puts a file in place
    // of a link, never writes through one.
    iRet = Read_Fixed_File(strFile.c_str(), 1, cbOptionFileMax, 0, tLocked.strText, &tLocked.tStat);
    if (iRet == -ELOOP) iRet = MARIADB_ERR_NOT_OPTION_FILE;
    if (iRet == 0 && Find_Line(tLocked.strText, iLine, tLocked.iStart, tLocked.iEnd) != 0)
        iRet = MARIADB_ERR_LINE_CHANGED;
    if (iRet != 0) {
        tLocked.oLock.Release();
        return iRet;
    }
    tLocked.strLine = tLocked.strText.substr(tLocked.iStart, tLocked.iEnd - tLocked.iStart);
    return 0;
}

// Replaces the file whole with the line as strNew, keeping its mode and
// owner. 0 or -errno.
static int Write_Line(const std::string& strFile, T_LOCKED_LINE& tLocked, const std::string& strNew) {
    std::string strText = tLocked.strText;
    strText.replace(tLocked.iStart, tLocked.iEnd - tLocked.iStart, strNew);
    return Replace_File_Text(strFile.c_str(), szTempTag, tLocked.tStat.st_mode & 07777, &tLocked.tStat,
                             strText.data(), strText.size());
}

int Comment_Out_Mysqld_Option_Line(const char* pszFile, int iLine, const char* pszOption) {
    T_LOCKED_LINE tLocked;
    int iRet = Read_Line_Locked(pszFile, iLine, tLocked);
    if (iRet != 0) return iRet;
    if (!Is_Mysqld_Option_Line(tLocked.strLine, pszOption)) iRet = MARIADB_ERR_LINE_CHANGED;
    // The record first: a run killed between the two leaves a record of a
    // line that was not changed, which the undo refuses and drops; never a
    // changed line that the page cannot put back.
    std::string strRecord = std::to_string(iLine) + "\n" + pszFile + "\n" + tLocked.strLine + "\n";
    if (iRet == 0) iRet = Replace_File_Text(szRecordFile, szTempTag, 0600, nullptr, strRecord.data(), strRecord.size());
    if (iRet == 0) {
        iRet = Write_Line(pszFile, tLocked, szCommentMark + tLocked.strLine);
        if (iRet != 0) Sys_Unlink(szRecordFile);
    }
    return iRet;
}

int Get_Mysqld_Commented_Line(T_MYSQLD_COMMENTED_LINE& tLine) {
    std::string strRecord;
    if (Read_Fixed_File(szRecordFile, 1, cbRecordMax, 0, strRecord, nullptr) != 0) return 0;
    size_t iFirst = strRecord.find('\n');
    size_t iSecond = iFirst == std::string::npos ? iFirst : strRecord.find('\n', iFirst + 1);
    if (iSecond == std::string::npos || strRecord.back() != '\n') return 0;
    tLine.iLine = atoi(strRecord.substr(0, iFirst).c_str());
    tLine.strFile = strRecord.substr(iFirst + 1, iSecond - iFirst - 1);
    tLine.strText = strRecord.substr(iSecond + 1, strRecord.size() - iSecond - 2);
    return tLine.iLine > 0 && tLine.strText.find('\n') == std::string::npos ? 1 : 0;
}

int Undo_Mysqld_Comment_Out(T_MYSQLD_COMMENTED_LINE& tLine) {
    if (Get_Mysqld_Commented_Line(tLine) != 1) return RC_NO_DATA;
    T_LOCKED_LINE tLocked;
    int iRet = Read_Line_Locked(tLine.strFile, tLine.iLine, tLocked);
    if (iRet == 0 && tLocked.strLine != szCommentMark + tLine.strText) iRet = MARIADB_ERR_LINE_CHANGED;
    if (iRet == 0) iRet = Write_Line(tLine.strFile, tLocked, tLine.strText);
    if (iRet == 0 || iRet == MARIADB_ERR_LINE_CHANGED || iRet == MARIADB_ERR_NOT_OPTION_FILE) Sys_Unlink(szRecordFile);
    return iRet;
}
