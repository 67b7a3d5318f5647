// Internal to the library: the data folder's database, and starting the
// server process itself.
#ifndef MARIADB_MYSQLD_INSTALL_H
#define MARIADB_MYSQLD_INSTALL_H

// Makes sure the data folder holds a database: a missing folder is created
// (0700), and a missing, emptied or half-built database is installed anew,
// which also starts the server. 0 when the folder holds a database now;
// -161 otherwise.
int Settle_Mysqld_Data_Dir();

// Start_Mysqld without settling the data folder first: what a caller that
// is installing the database itself uses.
int Start_Mysqld_Process(int msWait);

#endif
