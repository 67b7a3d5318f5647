// Users of the web administration. The state database keeps a crypt(3) hash
// of each password (yescrypt, or SHA-512 where yescrypt is missing), never
// the password itself.
#ifndef PLATFORM_USER_H
#define PLATFORM_USER_H

enum {
    USER_NAME_MAX = 127,       // bytes of a user name
    USER_PASSWORD_MAX = 1024,  // bytes of a password
};

// 1 when the text can name a user: 1 to USER_NAME_MAX bytes, no control
// character. Users and login sessions share the rule.
int Is_Valid_User_Name(const char* pszUser);
// Adds the user, or changes its password and administrator flag. 0; -22 for
// a name that is empty, longer than USER_NAME_MAX or holds a control
// character, or a password that is empty or longer than USER_PASSWORD_MAX;
// another negative errno on failure.
int User_Set(const char* pszUser, const char* pszPassword, int bAdmin);
// Gives or takes the user's administrator right, the password unchanged;
// every session of the user has the new right at its next check. 0; -2 no
// such user; -22 for a NULL name; -errno.
int User_Set_Admin(const char* pszUser, int bAdmin);
// 0 when the user exists and the password matches, *pbAdmin (may be NULL)
// then set; -13 for a wrong password and for an unknown user alike, which
// take about the same time; -22 for a NULL name or password; -errno.
int User_Check(const char* pszUser, const char* pszPassword, int* pbAdmin);
// Removes the user and ends every session of that name. 0; -2 when there was
// no such user; -22 for a NULL or empty name; -errno.
int User_Delete(const char* pszUser);

#endif
