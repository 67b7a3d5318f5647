// The handlers of server-cgi, one per act. Each prints exactly one reply
// line and writes its own event-log entries. The error codes are those of
// settings-cgi (settings_handlers.h).
#ifndef SERVER_HANDLERS_H
#define SERVER_HANDLERS_H

#include "cgi_agent.h"
#include "mariadb_lib.h"

// The one folder that the page's settings backup is written into and
// restored from; the library keeps its copy in "MySQL Server" inside.
#define MARIADB_SETTINGS_BACKUP_DIR MARIADB_PKG_DIR "/settings_backup"

void Get_Server_Status(O_APP_CGI_AGENT* pocgiAgent);
void Get_Server_Log(O_APP_CGI_AGENT* pocgiAgent);
void Start_Server(O_APP_CGI_AGENT* pocgiAgent);
void Stop_Server(O_APP_CGI_AGENT* pocgiAgent);
void Restart_Server(O_APP_CGI_AGENT* pocgiAgent);
void Backup_Settings(O_APP_CGI_AGENT* pocgiAgent);
void Examine_Settings_Backup(O_APP_CGI_AGENT* pocgiAgent);
void Restore_Settings(O_APP_CGI_AGENT* pocgiAgent);

#endif
