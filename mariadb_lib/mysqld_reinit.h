// Internal to the library: the data folder's database.
#ifndef MARIADB_MYSQLD_REINIT_H
#define MARIADB_MYSQLD_REINIT_H

// Makes sure the data folder holds a database: a missing folder is created
// (0700), and a missing, emptied or half-built database is installed anew,
// which also starts the server. 0 when the folder holds a database now;
// -161 otherwise.
int Settle_Mysqld_Data_Dir();

#endif
