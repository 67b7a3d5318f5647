// Users of the web administration. The state database keeps a crypt(3) hash
// of each password (yescrypt, or SHA-512 where yescrypt is missing), never
// the password itself.
#ifndef PLATFORM_USER_H
#define PLATFORM_USER_H

enum {
    USER_NAME_MAX = 127,       // bytes of a user name
    USER_PASSWORD_MAX = 511,   // bytes of a password: crypt(3) hashes no longer one
};

// 1 when the text can name a user: 1 to USER_NAME_MAX bytes, no control
// character. Users and login sessions share the rule.
int Is_Valid_User_Name(const char* pszUser);
// 1 when the text can be a password: 1 to USER_PASSWORD_MAX bytes.
int Is_Valid_User_Password(const char* pszPassword);
// Adds the user, or changes its password and administrator flag. 0; -22 for
// a name that is empty, longer than USER_NAME_MAX or holds a control
// character, or a password that is empty or longer than USER_PASSWORD_MAX;
// another negative errno on failure.
int User_Set(const char* pszUser, const char* pszPassword, int bAdmin);
// Adds a new user; an existing one is left as it is. 0; -17 when a user of
// that name exists; -22 as User_Set; another negative errno on failure.
int User_Add(const char* pszUser, const char* pszPassword, int bAdmin);
// Gives an existing user a new password, its right unchanged; every session
// of the user ends with the old password. 0; -2 no such user; -22 as
// User_Set; another negative errno on failure.
int User_Set_Password(const char* pszUser, const char* pszPassword);
// Gives or takes the user's administrator right, the password unchanged;
// every session of the user has the new right at its next check. 0; -2 no
// such user; -22 for a NULL name; -errno.
int User_Set_Admin(const char* pszUser, int bAdmin);
// 0 when the user exists and the password matches, *pbAdmin (may be NULL)
// then set; -13 for a wrong password and for an unknown user alike, which
// take about the same time, and for a password that no user can have (empty
// or longer than USER_PASSWORD_MAX); -22 for a NULL name or password; -errno.
int User_Check(const char* pszUser, const char* pszPassword, int* pbAdmin);
// Removes the user and ends every session of that name. 0; -2 when there was
// no such user; -22 for a NULL or empty name; -errno.
int User_Delete(const char* pszUser);

// As User_Set_Admin and User_Delete, but an administrator who is the last
// one is neither demoted nor removed: -179 (RC_LAST_ADMIN) and nothing
// changed. The count of the other administrators and the change are one
// transaction of the state database, so of two such calls that meet, one
// sees the other's change: they never leave no administrator between them.
int User_Set_Admin_Unless_Last_Admin(const char* pszUser, int bAdmin);
int User_Delete_Unless_Last_Admin(const char* pszUser);

// One user as For_Each_User hands it out; the name is valid during the call
// only. No password hash leaves the platform.
typedef struct _T_USER_ENTRY_ {
    const char* pszName;
    int bAdmin;
} T_USER_ENTRY, *PT_USER_ENTRY;

// Calls pfnVisit for every user, in the byte order of their names, all read
// in one transaction. Stops at the first non-zero result of pfnVisit and
// returns it; else 0; -22 for a NULL pfnVisit; another negative errno.
int For_Each_User(int (*pfnVisit)(const T_USER_ENTRY* ptUser, void* pvCtx), void* pvCtx);

#endif
