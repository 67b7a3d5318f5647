// What the server has room for: the free space where its data lie, the
// largest files in the package's folders, and the memory it may use.
#ifndef MARIADB_MYSQLD_SPACE_USERS_H
#define MARIADB_MYSQLD_SPACE_USERS_H

#include <string>
#include <vector>

// A file that takes room in the package's folders.
struct T_SPACE_USER {
    std::string strPath;
    long long cbSize;
    int bRemovable;  // 1: a log the package may remove (an old binary log, a rotated error log)
};

// Bytes free for the server on the data folder's file system (the package
// folder's while there is no data folder); -1 when unknown.
long long Get_Mysqld_Free_Bytes();

// The largest files (at most a few, largest first) in the data folder, the
// error log's folder and the server's temporary folder, each marked
// removable when it is a log the package may remove: a binary log older
// than the newest, or a rotated error log. Data files never are.
void Find_Mysqld_Space_Users(std::vector<T_SPACE_USER>& rySpaceUsers);

// Removes the files that Find_Mysqld_Space_Users marks removable (it asks
// afresh) and rewrites the binary logs' index without them. The number of
// bytes freed, or a negative errno of the first failed removal.
long long Remove_Mysqld_Old_Logs();

// The memory the server may use: the box's memory, or a lower limit set on
// this process (and so on the server it starts) or on its control group.
// -1 when unknown.
long long Get_Mysqld_Memory_Limit();

#endif
