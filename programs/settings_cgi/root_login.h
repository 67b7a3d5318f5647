#ifndef ROOT_LOGIN_H
#define ROOT_LOGIN_H

// 0 when root logs in with the password over TCP on 127.0.0.1 at the port;
// else the client's error number (1045 or 1698 for a wrong password, 2002
// or 2003 when nothing answers), -12 when no client could be made, -2 when
// the client library cannot be loaded.
// The password is never shown.
int Check_Root_Login(const char* pszPwd, int iPort);

#endif
