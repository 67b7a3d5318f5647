// The data folder's size for the status, kept with its time so that a page
// refreshing every few seconds does not walk a folder of thousands of tables
// at every call.
#ifndef DATA_SIZE_H
#define DATA_SIZE_H

enum { nDataSizeMaxAge = 60 };  // seconds a kept size stays good

// The bytes the data folder takes on disk (-1 when it cannot be read): the
// size kept when it was taken less than nDataSizeMaxAge seconds before iNow
// (seconds since 1970) from the same data folder (its inode: a folder
// swapped in since is walked at once), else walked afresh and kept with
// iNow. A kept time in the future (the clock stepped back) counts as old.
long long Get_Data_Size(long long iNow);

#endif
