// The page's settings backup: write, examine and restore; each prints one
// reply line.
#ifndef SETTINGS_BACKUP_ACTS_H
#define SETTINGS_BACKUP_ACTS_H

#include "act_reply.h"
#include "cgi_agent.h"
#include "mariadb_lib.h"

// The one folder that the page's settings backup is written into and
// restored from; the library keeps its copy in "MySQL Server" inside.
#define MARIADB_SETTINGS_BACKUP_NAME "settings_backup"
#define MARIADB_SETTINGS_BACKUP_DIR MARIADB_PKG_DIR "/" MARIADB_SETTINGS_BACKUP_NAME

void Backup_Settings(O_APP_CGI_AGENT* pocgiAgent);
void Examine_Settings_Backup(O_APP_CGI_AGENT* pocgiAgent);
// The reply of "examine": the examination, or EXAMINE_FAILED with the code.
T_ACT_REPLY Settings_Backup_Examination();
void Restore_Settings(O_APP_CGI_AGENT* pocgiAgent);

#endif
