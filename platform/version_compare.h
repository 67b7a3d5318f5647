// Comparing server version texts the way mysql_upgrade judges whether a
// database is current.
#ifndef PLATFORM_VERSION_COMPARE_H
#define PLATFORM_VERSION_COMPARE_H

// 1 when both texts begin with the same "major.minor" (decimal digits, a dot,
// decimal digits, then the end, a dot or any non-digit such as "-MariaDB"), so
// "10.11.19-MariaDB" and "10.11.19.1" are the same and "10.1" and "10.11" are
// not. 0 otherwise, also when either text has no such beginning ("10", "",
// NULL).
int Same_Major_Minor(const char* pszA, const char* pszB);

#endif
