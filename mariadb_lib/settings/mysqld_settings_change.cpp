// A settings change as one step: both configuration files and the package's
// port registration move together, or none of them does.
//
// The change is journalled beside the files. Before anything live changes,
// each new file is written whole next to its live one (".<name>.next"), the
// live file gets a second name (".<name>.prev", a hard link: the old file
// itself, no copy), and then the intent record, which holds the old and the
// new port, is made durable. The registration moves, the two new files are
// renamed over the live ones, and the removal of the intent record is the
// moment the change is done. Whoever finds an intent record while holding
// the settings lock finds a change cut off half way (its maker was killed)
// and undoes it: the ".prev" names go back over the live files and the
// registration back to the old port. Leftovers of a change or of a copy that
// was killed (staged files, ".prev" names, temporary files of the atomic
// writes) are removed by the next undo (Undo_Cut_Off_Change_Locked).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "file_lock.h"
#include "file_util.h"
#include "folder_tree.h"
#include "mariadb_lib.h"
#include "mysqld_result_codes.h"
#include "mysqld_settings_table.h"
#include "posix_io.h"
#include "sys_calls.h"

#define MARIADB_SETTINGS_INTENT MARIADB_CONF_DIR "/.settings-change"

namespace {

const char* const rypszLive[] = {MARIADB_SERVER_CNF, MARIADB_SERVICE_CONF};
enum { nLive = 2 };

std::string Sibling(const char* pszLive, const char* pszSuffix) {
    const char* pszName = strrchr(pszLive, '/') + 1;
    return std::string(pszLive, static_cast<size_t>(pszName - pszLive)) + "." + pszName + pszSuffix;
}

std::string Folder_Of(const char* pszPath) {
    return std::string(pszPath, static_cast<size_t>(strrchr(pszPath, '/') - pszPath));
}

int Sync_Folders() {
    int iRet = Sync_Folder(Folder_Of(MARIADB_SERVER_CNF).c_str());
    int iRet2 = Sync_Folder(Folder_Of(MARIADB_SERVICE_CONF).c_str());
    return iRet != 0 ? iRet : iRet2;
}

// Removes what a killed change or copy of pszLive (a live file or the
// intent record) left in its folder: every entry named ".<name>." or
// "..<name>." followed by anything (staged file, old name, temporary files
// of atomic writes). The caller holds the file's
// writer lock, so no writer's temporary file is taken from under it.
// bRemove 0 only counts them. The number found.
int Scan_Leftovers(const char* pszLive, int bRemove) {
    const char* pszName = strrchr(pszLive, '/') + 1;
    std::string strOne = std::string(".") + pszName + ".";
    std::string strTwo = "." + strOne;
    const char* const rypszPrefix[] = {strOne.c_str(), strTwo.c_str()};
    return Remove_Leftover_Entries(Folder_Of(pszLive).c_str(), rypszPrefix, 2,
                                   bRemove ? LEFTOVERS_FILES : LEFTOVERS_COUNT);
}

void Remove_Change_Leftovers(const char* pszLive) { Scan_Leftovers(pszLive, 1); }

// The writer locks of both live files, so that no single-key write (the
// enable flag of a reset, say) lands between staging and the rename and is
// lost. Always in this order; a writer takes only one of them.
// Freed in the opposite order when the record goes.
struct T_WRITER_LOCKS {
    O_FILE_LOCK ryoLock[nLive];
};

// 0 with both held, or RC_BUSY with none.
int Take_Writer_Locks(T_WRITER_LOCKS& tLocks) {
    for (int i = 0; i < nLive; ++i) {
        if (tLocks.ryoLock[i].Take(rypszLive[i], "conf", MARIADB_LOCK_WAIT_MS) != 0) {
            for (int j = i - 1; j >= 0; --j) tLocks.ryoLock[j].Release();
            return RC_BUSY;
        }
    }
    return 0;
}

// The intent record: "<old port> <new port>\n".
int Read_Intent(int* piPrevPort, int* piNewPort) {
    std::string strText;
    int iRet = Read_Fixed_File(MARIADB_SETTINGS_INTENT, 1, 64, 0, strText, nullptr);
    if (iRet < 0) return iRet;
    if (sscanf(strText.c_str(), "%d %d", piPrevPort, piNewPort) != 2) return RC_BAD_DATA;
    return 0;
}

// Puts everything back as the intent record's change found it. The caller
// holds the settings lock and both writer locks. 0 or the first failure;
// the record stays until the files are back.
int Undo_Change(int iPrevPort) {
    int iRet = 0;
    for (const char* pszLive : rypszLive) {
        std::string strPrev = Sibling(pszLive, ".prev");
        // The old file's second name goes back over the live name. Already
        // done by an undo that was itself cut off: the name is gone. Still
        // the live file's own second name (nothing was renamed yet): the
        // rename does nothing, and the extra name goes.
        if (Sys_Rename(strPrev.c_str(), pszLive) != 0 && errno != ENOENT && iRet == 0) iRet = -errno;
        if (iRet == 0) Sys_Unlink(strPrev.c_str());
    }
    if (iRet == 0) iRet = Sync_Folders();
    if (iRet != 0) return iRet;
    // The registration follows the old port again. Should the registry
    // refuse, it is left where it is: the next change puts a registration
    // found elsewhere on the port the files name.
    if (iPrevPort > 0) Align_Mysqld_Port_Registration(iPrevPort);
    if (Sys_Unlink(MARIADB_SETTINGS_INTENT) != 0 && errno != ENOENT) return -errno;
    return Sync_Folder(Folder_Of(MARIADB_SETTINGS_INTENT).c_str());
}

// Undoes a change cut off half way and removes what killed changes and copies
// left, under both writer locks. The caller holds the settings lock. 0 or
// the undo's failure.
int Undo_Cut_Off_Change_Locked() {
    int iPrevPort = 0, iNewPort = 0;
    int iRet = Read_Intent(&iPrevPort, &iNewPort);
    if (iRet == 0) {
        iRet = Undo_Change(iPrevPort);
        if (iRet != 0) return iRet;
    } else if (iRet != RC_NO_FILE) {
        // A record that cannot be read tells no port: the files alone are
        // put back; the registration follows them at the next change.
        Undo_Change(0);
        Sys_Unlink(MARIADB_SETTINGS_INTENT);
    }
    for (const char* pszLive : rypszLive) Remove_Change_Leftovers(pszLive);
    Remove_Change_Leftovers(MARIADB_SETTINGS_INTENT);
    return 0;
}

// A live file that is missing gets an empty one first (it reads as the
// defaults either way), so that every change has an old file to go back to.
int Create_Live_File_If_Missing(const char* pszLive) {
    if (Check_File(pszLive) == 1) return 0;
    return Replace_File_Text(pszLive, ".tmp", 0644, nullptr, "", 0);
}

// The change under both writer locks, after the undo of a cut-off one.
int Change_Locked(const T_MYSQLD_SETTINGS_CHANGE* ptChange, int* pidStep) {
    *pidStep = ID_SETTINGS_STEP_FILES;
    int iRet = 0;
    for (const char* pszLive : rypszLive)
        if ((iRet = Create_Live_File_If_Missing(pszLive)) != 0) return iRet;
    const std::string strCnfNext = Sibling(MARIADB_SERVER_CNF, ".next");
    const std::string strConfNext = Sibling(MARIADB_SERVICE_CONF, ".next");
    // Staged: the new files, whole, beside the live ones. A full disk or a
    // folder that cannot be written stops the change here, with nothing
    // live touched.
    iRet = ptChange->ptValues ? Stage_Mysqld_Setting_Values(ptChange->ptValues, strCnfNext.c_str(), strConfNext.c_str())
                              : ptChange->pfnStage(strCnfNext.c_str(), strConfNext.c_str(), ptChange->pvContext);
    int iNewPort = ptChange->iNewPort;
    if (iRet == 0 && iNewPort == 0 && ptChange->idRegistration != ID_SETTINGS_REG_NONE) {
        T_MYSQLD_SETTING_VALUE tPort;
        iRet = Read_Mysqld_Setting(ID_SETTING_PORT, ID_SETTING_FILE_SERVICE, strConfNext.c_str(), &tPort);
        if (iRet == 0 && tPort.iRead != 0) iRet = tPort.iRead;
        if (iRet == 0 && Check_Mysqld_Setting_Value(ID_SETTING_PORT, tPort.iValue) != 0) iRet = RC_BAD_DATA;
        iNewPort = static_cast<int>(tPort.iValue);
    }
    for (const char* pszLive : rypszLive) {
        if (iRet != 0) break;
        std::string strPrev = Sibling(pszLive, ".prev");
        Sys_Unlink(strPrev.c_str());
        if (Sys_Link(pszLive, strPrev.c_str()) != 0) iRet = -errno;
    }
    if (iRet == 0) iRet = Sync_Folders();
    char szIntent[64];
    snprintf(szIntent, sizeof szIntent, "%d %d\n", ptChange->iPrevPort, iNewPort);
    if (iRet == 0) iRet = Replace_File_Text(MARIADB_SETTINGS_INTENT, ".tmp", 0600, nullptr, szIntent, strlen(szIntent));
    if (iRet == 0) iRet = Sync_Folder(Folder_Of(MARIADB_SETTINGS_INTENT).c_str());
    if (iRet != 0) {
        Sys_Unlink(MARIADB_SETTINGS_INTENT);
        for (const char* pszLive : rypszLive) Remove_Change_Leftovers(pszLive);
        return iRet;
    }

    // From here on the intent record is there: a kill is undone by the next
    // change, start or read of the options, a failure at once.
    *pidStep = ID_SETTINGS_STEP_REGISTRY;
    switch (ptChange->idRegistration) {
        case ID_SETTINGS_REG_NONE: iRet = 0; break;
        case ID_SETTINGS_REG_MOVE: iRet = Move_Mysqld_Port_Registration(ptChange->iPrevPort, iNewPort); break;
        case ID_SETTINGS_REG_REGISTER: iRet = Register_Mysqld_Port(iNewPort); break;
        default:
            iRet = Align_Mysqld_Port_Registration(iNewPort);
            if (iRet == RC_NO_DATA) iRet = 0;  // nothing registered: nothing to follow
            break;
    }
    if (iRet == 0) {
        *pidStep = ID_SETTINGS_STEP_FILES;
        if (Sys_Rename(strCnfNext.c_str(), MARIADB_SERVER_CNF) != 0 ||
            Sys_Rename(strConfNext.c_str(), MARIADB_SERVICE_CONF) != 0)
            iRet = -errno;
    }
    if (iRet == 0) iRet = Sync_Folders();
    if (iRet != 0) {
        // A refused registration moved nothing; every other failure is
        // undone whole.
        if (Undo_Change(ptChange->iPrevPort) == 0)
            for (const char* pszLive : rypszLive) Remove_Change_Leftovers(pszLive);
        return iRet;
    }
    // Done: the record goes, then the old names. The record's removal is
    // synced as well as the disk allows, and no failure of that sync is the
    // change's: the change is whole either way (a crash that loses the
    // removal has the next change, start or read of the options undo the
    // change, to the old files whole).
    // So it is no step at which the seam's faults make the change fail.
    if (Sys_Unlink(MARIADB_SETTINGS_INTENT) != 0) return -errno;
    int fdIntentFolder = open(Folder_Of(MARIADB_SETTINGS_INTENT).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdIntentFolder >= 0) {
        (void)!fsync(fdIntentFolder);  // seam-exempt: see above
        close(fdIntentFolder);
    }
    for (const char* pszLive : rypszLive) Remove_Change_Leftovers(pszLive);
    return 0;
}

}  // namespace

int Change_Mysqld_Settings(const T_MYSQLD_SETTINGS_CHANGE* ptChange, int* pidStep) {
    int idStep = ID_SETTINGS_STEP_FILES;
    if (!pidStep) pidStep = &idStep;
    *pidStep = ID_SETTINGS_STEP_FILES;
    if (!ptChange || (!ptChange->ptValues && !ptChange->pfnStage)) return RC_INVALID;
    if (ptChange->ptValues && Check_Mysqld_Setting_Values(ptChange->ptValues) != 0) return RC_INVALID;
    // The door: one check for every writer, before anything is touched.
    int iRet = Check_Mysqld_Settings_Door(ptChange->ptValues);
    if (iRet != 0) return iRet;
    T_WRITER_LOCKS tLocks;
    iRet = Take_Writer_Locks(tLocks);
    if (iRet != 0) return iRet;
    iRet = Undo_Cut_Off_Change_Locked();
    // A change that moves no port and finds every row as it would write it
    // writes nothing: a start with the server enabled already needs no room
    // on a full disk, and the files keep their times.
    int bHeld = iRet == 0 && ptChange->ptValues && ptChange->idRegistration == ID_SETTINGS_REG_NONE &&
                Are_Mysqld_Setting_Values_Live(ptChange->ptValues);
    if (iRet == 0 && !bHeld) iRet = Change_Locked(ptChange, pidStep);
    return iRet;
}

// The options record as the rows it writes: enable flag, port and remote
// access, and the pid file with them.
static T_MYSQLD_SETTING_VALUES Option_Values(const T_MYSQLD_OPTIONS* ptmdOpts) {
    T_MYSQLD_SETTING_VALUES tValues = {};
    const int ryidRows[] = {ID_SETTING_ENABLE, ID_SETTING_PID_FILE, ID_SETTING_REMOTE_ACCESS, ID_SETTING_PORT};
    const long long ryiValues[] = {ptmdOpts->bEnable != 0, 0, ptmdOpts->bRemote != 0,
                                   ptmdOpts->iPort == 0 ? MARIADB_DEFAULT_PORT : ptmdOpts->iPort};
    for (size_t i = 0; i < sizeof ryidRows / sizeof ryidRows[0]; ++i) {
        tValues.rybGiven[ryidRows[i]] = 1;
        tValues.ryiValue[ryidRows[i]] = ryiValues[i];
    }
    return tValues;
}

int Change_Mysqld_Options(const T_MYSQLD_OPTIONS* ptmdPrev, const T_MYSQLD_OPTIONS* ptmdNew, int* pidStep) {
    if (!ptmdPrev || !ptmdNew) return RC_INVALID;
    T_MYSQLD_SETTING_VALUES tValues = Option_Values(ptmdNew);
    T_MYSQLD_SETTINGS_CHANGE tChange = {&tValues, nullptr, nullptr, ptmdPrev->iPort,
                                        static_cast<int>(tValues.ryiValue[ID_SETTING_PORT]), ID_SETTINGS_REG_MOVE};
    return Change_Mysqld_Settings(&tChange, pidStep);
}

int Set_Mysqld_Options(PT_MYSQLD_OPTIONS ptmdOpts) {
    if (!ptmdOpts) return RC_INVALID;
    T_MYSQLD_SETTING_VALUES tValues = Option_Values(ptmdOpts);
    T_MYSQLD_SETTINGS_CHANGE tChange = {&tValues, nullptr, nullptr, 0, 0, ID_SETTINGS_REG_NONE};
    return Change_Mysqld_Settings(&tChange, nullptr);
}

int Set_Mysqld_Enable_Flag(int bEnable) {
    T_MYSQLD_SETTING_VALUES tValues = {};
    tValues.rybGiven[ID_SETTING_ENABLE] = 1;
    tValues.ryiValue[ID_SETTING_ENABLE] = bEnable != 0;
    T_MYSQLD_SETTINGS_CHANGE tChange = {&tValues, nullptr, nullptr, 0, 0, ID_SETTINGS_REG_NONE};
    return Change_Mysqld_Settings(&tChange, nullptr);
}

int Undo_Cut_Off_Mysqld_Settings_Change() {
    T_WRITER_LOCKS tLocks;
    int iRet = Take_Writer_Locks(tLocks);
    return iRet == 0 ? Undo_Cut_Off_Change_Locked() : iRet;
}

int Undo_Orphaned_Mysqld_Settings_Change() {
    if (access(MARIADB_SETTINGS_INTENT, F_OK) != 0 && Scan_Leftovers(MARIADB_SERVER_CNF, 0) == 0 &&
        Scan_Leftovers(MARIADB_SERVICE_CONF, 0) == 0 && Scan_Leftovers(MARIADB_SETTINGS_INTENT, 0) == 0)
        return 0;
    // A change in progress holds the settings lock: it is its maker's to
    // finish. Only a record that nobody holds the lock for is undone.
    O_FILE_LOCK oSettings(MARIADB_SETTINGS_LOCK_PATH, 0);
    return oSettings.Result() == 0 ? Undo_Cut_Off_Mysqld_Settings_Change() : 0;
}
