// Internal to the library: starting the server process itself, below the
// data folder's settling (which may install a database and start it so).
#ifndef MARIADB_MYSQLD_START_PROCESS_H
#define MARIADB_MYSQLD_START_PROCESS_H

// Start_Mysqld without settling the data folder first: what a caller that
// is installing the database itself uses.
int Start_Mysqld_Process(int msWait);

// The wait for a start that the next steps need (a new database's first
// start, a start that resets root's password, a restored data folder's):
// six times msWait. Such a start may be slow on a busy box, and giving up
// on it early would undo or lose what the user asked for.
int Long_Start_Wait(int msWait);

#endif
