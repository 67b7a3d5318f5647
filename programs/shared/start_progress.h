// A start that is still under way: whether the server the package spawned
// is still coming up, and what its error log says it is doing meanwhile.
// Read by "status" and by the replies of a start whose wait ran out.
#ifndef START_PROGRESS_H
#define START_PROGRESS_H

#include <sys/types.h>

#include <string>

// 1 and its pid when a server is still starting: the one the package
// spawned has not written its pid file yet (Get_Starting_Mysqld), or the
// one the pid file names has not been past its start-up ("ready for
// connections" in its log). 0 and -1 otherwise: none runs, or one runs
// that has started up (frozen or swamped later is not starting).
int Get_Mysqld_Still_Starting(pid_t* piPid);

// While the server spawned as pid starts: its crash recovery's latest
// progress as its error log tells it since the process's first line ("...
// as process <pid>"): the InnoDB line from "InnoDB:" on, control characters
// escaped; "" when it has said nothing of a recovery (an earlier run's lines
// never count).
std::string Read_Recovery_Progress(pid_t pid);

#endif
