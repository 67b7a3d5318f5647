// Changing the password of the database account 'root'@'localhost' through
// the database's own client protocol: log in to the local server over TCP on
// 127.0.0.1 with credentials the caller supplies, and let the server judge
// whether that account may give root a new password.
#ifndef ROOT_PASSWORD_H
#define ROOT_PASSWORD_H

#include <string>

typedef enum {
    ID_ROOT_PASSWORD_CHANGED = 0,
    ID_ROOT_PASSWORD_LOGIN_REFUSED,  // the server refused the user name or password
    ID_ROOT_PASSWORD_NO_SERVER,      // nothing could be reached on the port
    ID_ROOT_PASSWORD_FAILED,         // anything else: the change is not known to be made
} ID_ROOT_PASSWORD;

// Logs in as strUser with strPassword on 127.0.0.1:nPort and sends
// "FLUSH PRIVILEGES;" and the ALTER USER statement that gives root
// strNewPassword (set literally: the text is escaped for the connection's
// character set, utf8mb4) as one query. The change counts as made only when
// both statements succeed. The connection is closed before returning. No
// password is written anywhere but into the query.
ID_ROOT_PASSWORD Change_Root_Password(int nPort, const std::string& strUser, const std::string& strPassword,
                                      const std::string& strNewPassword);

#endif
