// "backup", "examine", "restore": the library's settings backup into and
// from the package's one backup folder, administrators only.
//
// "examine" answers whether there is a backup and whether restoring it
// would meet a port that another app holds:
//   { "success": true, "exists": 0 }
//   { "success": true, "exists": 1, "time": <seconds since 1970>, "port": N,
//     "current_port": N, "port_taken": 0 }
// "backup" and "restore" answer with the success line or a message line.
// A restore changes only the two configuration files and the port registry;
// a running server keeps its settings until it is started again.
#include <fcntl.h>
#include <json-c/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "act_reply.h"
#include "file_util.h"
#include "folder_tree.h"
#include "json_util.h"
#include "log_event.h"
#include "mariadb_lib.h"
#include "reply_line.h"
#include "settings_backup_acts.h"
#include "work_folder.h"
#include "sys_calls.h"

#define BACKUP_COPY_DIR MARIADB_SETTINGS_BACKUP_DIR "/MySQL Server"

// The working folders of this act are the backup folder's name, this suffix
// and the writer's pid, beside the backup folder.
#define BACKUP_WORK_SUFFIX ".new-"

// A new backup is made beside the old one and then put in its place in one
// step, so that a failed backup leaves the previous one as it was and a
// reader never sees half of one. A killed run leaves only its working folder
// (a new backup, or the previous one after the exchange), which the next
// run removes once its writer is dead. 0 or a negative code.
static int Replace_Backup() {
    Remove_Dead_Work_Folders(MARIADB_PKG_DIR, MARIADB_SETTINGS_BACKUP_NAME BACKUP_WORK_SUFFIX);
    char szNew[sizeof MARIADB_SETTINGS_BACKUP_DIR + 32];
    int iRet = Form_Work_Name(MARIADB_SETTINGS_BACKUP_DIR, BACKUP_WORK_SUFFIX, szNew, sizeof szNew);
    if (iRet != 0) return iRet;
    if (Sys_Mkdir(szNew, 0755) != 0) return -errno;
    iRet = Backup_Mysqld_Settings(szNew);
    if (iRet >= 0) {
        if (Sys_Renameat2(AT_FDCWD, szNew, AT_FDCWD, MARIADB_SETTINGS_BACKUP_DIR, RENAME_EXCHANGE) == 0) iRet = 0;
        else if (errno == ENOENT && Sys_Rename(szNew, MARIADB_SETTINGS_BACKUP_DIR) == 0) iRet = 0;
        else iRet = -errno;
    }
    // After an exchange this is the previous backup.
    Remove_Folder_Tree(szNew, 0, nullptr);
    return iRet;
}

void Backup_Settings(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    int iRet = Replace_Backup();
    if (iRet < 0) {
        Log_Event<ID_EVENT_SETTINGS_BACKUP_FAILED>(pszLogUser, iRet);
        return Print_Numbered_Reply(ID_REPLY_BACKUP_FAILED, iRet);
    }
    Log_Event<ID_EVENT_SETTINGS_BACKED_UP>(pszLogUser);
    Print_Success_Line();
}

T_ACT_REPLY Settings_Backup_Examination() {
    struct stat tStat;
    PT_JSON ptjReply = Json_Dict_Init();
    Json_Dict_Add_Bool(ptjReply, "success", 1);
    if (stat(BACKUP_COPY_DIR, &tStat) != 0) {
        Json_Dict_Add_Int(ptjReply, "exists", 0);
    } else {
        int iRet = Examine_Mysqld_Backup_Data(MARIADB_SETTINGS_BACKUP_DIR);
        if (iRet != 0 && iRet != MARIADB_ERR_PORT_IN_USE) {
            Json_Free(ptjReply);
            return Act_Failure(ID_REPLY_EXAMINE_FAILED, iRet);
        }
        // The examination passed: both ports are there and usable.
        T_MYSQLD_SETTING_VALUE tPort = {}, tCurrent = {};
        Read_Mysqld_Setting(ID_SETTING_PORT, ID_SETTING_FILE_SERVICE, BACKUP_COPY_DIR "/kelvane.conf", &tPort);
        Read_Mysqld_Setting(ID_SETTING_PORT, ID_SETTING_FILE_SERVICE, nullptr, &tCurrent);
        int iPort = static_cast<int>(tPort.iValue), iCurrentPort = static_cast<int>(tCurrent.iValue);
        Json_Dict_Add_Int(ptjReply, "exists", 1);
        json_object_object_add(ptjReply, "time", json_object_new_int64(static_cast<long long>(tStat.st_mtime)));
        Json_Dict_Add_Int(ptjReply, "port", iPort);
        Json_Dict_Add_Int(ptjReply, "current_port", iCurrentPort);
        Json_Dict_Add_Int(ptjReply, "port_taken", iRet == MARIADB_ERR_PORT_IN_USE);
    }
    return Act_Success(ptjReply, ID_REPLY_EXAMINE_FAILED);
}

void Examine_Settings_Backup(O_APP_CGI_AGENT*) {
    T_ACT_REPLY tReply = Settings_Backup_Examination();
    Print_Act_Reply(tReply);
}

// The settings' door comes first (recovery mode refuses a restore whatever
// the backup holds), then the examination: a backup whose port another app
// holds now is not restored. The restore takes the settings lock itself,
// which "set" holds too, so the two never write the files at once.
void Restore_Settings(O_APP_CGI_AGENT* pocgiAgent) {
    const char* pszLogUser = Log_User(pocgiAgent->Get_User(), "-");
    if (Check_Mysqld_Settings_Door(nullptr) != 0) return Print_Reply(ID_REPLY_RECOVERY_MODE);
    if (Check_File(BACKUP_COPY_DIR) != 1) return Print_Reply(ID_REPLY_NO_DATA);
    int iRet = Examine_Mysqld_Backup_Data(MARIADB_SETTINGS_BACKUP_DIR);
    if (iRet == MARIADB_ERR_PORT_IN_USE) return Print_Reply(ID_REPLY_PORT_IN_USE);
    if (iRet == 0) iRet = Restore_Mysqld_Settings(MARIADB_SETTINGS_BACKUP_DIR);
    if (iRet != 0) {
        Log_Event<ID_EVENT_SETTINGS_RESTORE_FAILED>(pszLogUser, iRet);
        return Print_Numbered_Reply(ID_REPLY_RESTORE_FAILED, iRet);
    }
    Log_Event<ID_EVENT_SETTINGS_RESTORED>(pszLogUser);
    Print_Success_Line();
}
