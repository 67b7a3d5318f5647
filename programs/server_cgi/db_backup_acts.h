// The page's database backups: back up now (in the background), progress
// and list, restore, delete, export one database (and the list it picks
// from), and the backup settings.
// Each prints one reply line, except a successful export, which sends the
// compressed dump as a download with its own header.
#ifndef DB_BACKUP_ACTS_H
#define DB_BACKUP_ACTS_H

#include <json-c/json.h>

#include "cgi_agent.h"

void Start_DB_Backup(O_APP_CGI_AGENT* pocgiAgent);
void Get_DB_Backup_Status(O_APP_CGI_AGENT* pocgiAgent);
// The reply object of "db_backup_status", owned by the caller: the state,
// the settings and the list, which are read without failing.
json_object* DB_Backup_Status_Json();
void Restore_DB(O_APP_CGI_AGENT* pocgiAgent);
void Discard_DB_Restore_Old(O_APP_CGI_AGENT* pocgiAgent);
void Delete_DB_Backup_Act(O_APP_CGI_AGENT* pocgiAgent);
void Set_DB_Backup_Settings_Act(O_APP_CGI_AGENT* pocgiAgent);
// The schedule's check of run-due, from the page (see the .cpp's head).
void Run_DB_Backup_Due_Act(O_APP_CGI_AGENT* pocgiAgent);
// The running server's databases that an export can take.
void List_DBs_Act(O_APP_CGI_AGENT* pocgiAgent);
// Prints its own header: the download's, or the default one before a reply line.
void Export_DB_Act(O_APP_CGI_AGENT* pocgiAgent);

#endif
