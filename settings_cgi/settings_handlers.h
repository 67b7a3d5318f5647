// The handlers of settings-cgi, one per act. Each prints exactly one reply
// line and writes its own event-log entries.
#ifndef SETTINGS_HANDLERS_H
#define SETTINGS_HANDLERS_H

#include "cgi_agent.h"

// Error codes of the settings endpoint.
enum {
    ERR_SESSION = 5000,
    ERR_NO_DATA = 5005,
    ERR_READ_SETTINGS = 5006,
    ERR_WRONG_PASSWORD = 5014,
    ERR_IN_PROGRESS = 5022,
    ERR_PORT_IN_USE = 5032,
    ERR_START_TIMEOUT = 5036,
    ERR_STOP_TIMEOUT = 5037,
    ERR_RESTART_TIMEOUT = 5038,
    ERR_PORT_RESERVED = 5048,
    ERR_NOT_ADMIN = 5053,
    ERR_UNKNOWN_ACT = 5301,
    ERR_BAD_PARAMS = 5302,
    ERR_BAD_PARAM = 5303,
    ERR_FAILED = 5401,
    ERR_NO_MEMORY = 5402,
};

void Get_Settings(O_APP_CGI_AGENT* pocgiAgent);
void Set_Settings(O_APP_CGI_AGENT* pocgiAgent);
void Run_Reset_Password(O_APP_CGI_AGENT* pocgiAgent);
void Run_Reinitialize_DB(O_APP_CGI_AGENT* pocgiAgent);
void Run_Upgrade_DB(O_APP_CGI_AGENT* pocgiAgent);

#endif
