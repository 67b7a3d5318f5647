// Internal to the library: starting the server process itself.
#ifndef MARIADB_MYSQLD_LIFECYCLE_H
#define MARIADB_MYSQLD_LIFECYCLE_H

// Start_Mysqld without settling the data folder first: what a caller that
// is installing the database itself uses.
int Start_Mysqld_Process(int msWait);

// Start_Mysqld for a caller that holds the data folder's lock already (a
// restore, a password reset): the same steps, without taking it.
int Start_Mysqld_Holding_Data(int msWait);

// The wait for a start that the next steps need (a new database's first
// start, a start that resets root's password, a restored data folder's):
// six times msWait. Such a start may be slow on a busy box, and giving up
// on it early would undo or lose what the user asked for.
int Long_Start_Wait(int msWait);

#endif
