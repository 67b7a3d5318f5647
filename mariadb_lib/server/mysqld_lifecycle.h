// Internal to the library: a start for a caller that holds the data folder.
#ifndef MARIADB_MYSQLD_LIFECYCLE_H
#define MARIADB_MYSQLD_LIFECYCLE_H

// Start_Mysqld for a caller that holds the data folder's lock already (a
// restore, a password reset): the same steps, without taking it.
int Start_Mysqld_Holding_Data(int msWait);

#endif
