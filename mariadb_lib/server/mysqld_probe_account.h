// Internal to the library: the readiness probe's own account, with which a
// probe logs in and out cleanly, so that the server writes nothing about it
// (a client that only reads the greeting and hangs up is logged as an
// aborted connection, one line per probe).
#ifndef MARIADB_MYSQLD_PROBE_ACCOUNT_H
#define MARIADB_MYSQLD_PROBE_ACCOUNT_H

#include "deadline.h"
#include "pakyard_layout.h"

// The account's option file (mode 0600): its user and random password. The
// account may do nothing but log in.
#define MARIADB_PROBE_ACCOUNT_CNF MARIADB_CONF_DIR "/probe_account.cnf"
#define MARIADB_PROBE_USER "kelvane_probe"

// Results of Probe_Mysqld_Login.
enum {
    ID_PROBE_LOGGED_IN = 1,     // logged in and out
    ID_PROBE_REFUSED = 0,       // the server answered but refused the login (no account, another password)
    ID_PROBE_NO_ANSWER = -1,    // no server there, not taking clients yet, frozen
    ID_PROBE_NO_ACCOUNT = -2,   // the account's option file cannot be read: no login was tried
};
// Logs in as the probe account over the Unix socket at pszSocket and out
// again, never past the deadline: one of the ID_PROBE_ results.
int Probe_Mysqld_Login(const char* pszSocket, const T_DEADLINE& tDeadline);

// Makes sure the probe account logs in on the running server at pszSocket:
// when it does not, a new password goes into its option file and the account
// is made (or given it) with no rights at all. 0, or the failing step's code.
int Ensure_Mysqld_Probe_Account(const char* pszSocket);

#endif
