// Internal to the library: starting the server process itself.
#ifndef MARIADB_MYSQLD_LIFECYCLE_H
#define MARIADB_MYSQLD_LIFECYCLE_H

// Start_Mysqld without settling the data folder first: what a caller that
// is installing the database itself uses.
int Start_Mysqld_Process(int msWait);

#endif
