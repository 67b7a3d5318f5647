// Internal to the library: the data folder's database.
#ifndef MARIADB_MYSQLD_REINIT_H
#define MARIADB_MYSQLD_REINIT_H

// With the data folder's lock held: completes what a cut-off swap left and
// makes sure the data folder holds a database. A half-built one, or none
// where the package has never had one, is installed anew (0700), which also
// starts the server. 0 when the folder holds a database now; -161 otherwise,
// and a folder that is missing, empty or without its system tables or
// system tablespace although the package has had a database is recorded as
// the failed start's cause (damaged data), never installed over.
int Ensure_Mysqld_Database_Locked();

#endif
