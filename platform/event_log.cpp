// The system and app event logs in the platform's state database.
#include "event_log.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "state_db.h"

// The length of the text when cut to at most cbMax bytes without splitting a
// UTF-8 character: a cut inside one drops the whole character.
static size_t Whole_Char_Length(const char* pszText, size_t cbMax) {
    size_t cb = strnlen(pszText, cbMax + 1);
    if (cb <= cbMax) return cb;
    cb = cbMax;
    // pszText[cb] is the first byte left out; while it continues a character,
    // that character started before the cut. A UTF-8 character has at most
    // three continuation bytes.
    for (int i = 0; i < 3 && cb > 0 && (static_cast<unsigned char>(pszText[cb]) & 0xC0) == 0x80; ++i) --cb;
    if ((static_cast<unsigned char>(pszText[cb]) & 0xC0) == 0x80) return cbMax;  // not UTF-8: a plain cut
    return cb;
}

static int Is_Valid_Level(int idLevel) {
    return idLevel == ID_LEVEL_LOG_INFO || idLevel == ID_LEVEL_LOG_WARNING || idLevel == ID_LEVEL_LOG_ERROR ||
           idLevel == ID_LEVEL_LOG_CRITICAL;
}

static void Bind_Cut_Text(sqlite3_stmt* pStmt, int iParam, const char* pszText, size_t cbMax) {
    sqlite3_bind_text(pStmt, iParam, pszText, static_cast<int>(Whole_Char_Length(pszText, cbMax)), SQLITE_STATIC);
}

// Inside the open transaction: adds the entry and trims the log to its bound,
// so the log never holds more than its bound after any commit. pszTag (system
// log only) marks an entry that later repeats of itself may join.
static int Insert_Entry(sqlite3* pDb, int idLevel, const char* pszUser, const char* pszPkg, const char* pszTag,
                        const char* pszText) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(pDb,
                                pszPkg ? "INSERT INTO app_log(time, level, user, text, pkg) VALUES(?1, ?2, ?3, ?4, ?5)"
                                       : "INSERT INTO sys_log(time, level, user, text, tag) VALUES(?1, ?2, ?3, ?4, ?5)",
                                &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_int64(pStmt, 1, static_cast<sqlite3_int64>(time(nullptr)));
    sqlite3_bind_int(pStmt, 2, idLevel);
    Bind_Cut_Text(pStmt, 3, pszUser, EVENT_USER_MAX);
    Bind_Cut_Text(pStmt, 4, pszText, EVENT_TEXT_MAX);
    if (pszPkg) Bind_Cut_Text(pStmt, 5, pszPkg, EVENT_PKG_MAX);
    else if (pszTag) sqlite3_bind_text(pStmt, 5, pszTag, -1, SQLITE_STATIC);
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    if (iErr < 0) return iErr;

    sqlite3_int64 iOldest = sqlite3_last_insert_rowid(pDb) - EVENT_LOG_MAX_ENTRIES;
    if (iOldest <= 0) return 0;
    iErr = State_Db_Prepare(pDb, pszPkg ? "DELETE FROM app_log WHERE id <= ?1" : "DELETE FROM sys_log WHERE id <= ?1",
                            &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_int64(pStmt, 1, iOldest);
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    return iErr;
}

// Inside the open transaction: when an entry of the tag was made within the
// last nWindow seconds, it counts one more repeat and its text becomes
// pszText with the count; 1 then, 0 when there is none, or -errno. The
// entry keeps its id: an id taken by every repeat would trim other entries
// out of the log, which keeps the latest EVENT_LOG_MAX_ENTRIES ids.
static int Join_Repeat(sqlite3* pDb, const char* pszTag, int nWindow, const char* pszText) {
    sqlite3_stmt* pStmt;
    int iErr = State_Db_Prepare(
        pDb, "SELECT id, repeat FROM sys_log WHERE tag = ?1 AND time > ?2 ORDER BY id DESC LIMIT 1", &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_text(pStmt, 1, pszTag, -1, SQLITE_STATIC);
    sqlite3_bind_int64(pStmt, 2, static_cast<sqlite3_int64>(time(nullptr)) - nWindow);
    int iRc = sqlite3_step(pStmt);
    sqlite3_int64 iId = iRc == SQLITE_ROW ? sqlite3_column_int64(pStmt, 0) : 0;
    long long nRepeat = iRc == SQLITE_ROW ? sqlite3_column_int64(pStmt, 1) + 1 : 0;
    iErr = iRc == SQLITE_ROW || iRc == SQLITE_DONE ? 0 : State_Db_Errno(iRc);
    sqlite3_finalize(pStmt);
    if (iErr < 0 || iId == 0) return iErr;
    char szCount[48];
    snprintf(szCount, sizeof szCount, " (%lld times)", nRepeat);
    std::string strText(pszText, Whole_Char_Length(pszText, EVENT_TEXT_MAX - strlen(szCount)));
    strText += szCount;
    iErr = State_Db_Prepare(pDb, "UPDATE sys_log SET repeat = ?2, text = ?3 WHERE id = ?1", &pStmt);
    if (iErr < 0) return iErr;
    sqlite3_bind_int64(pStmt, 1, iId);
    sqlite3_bind_int64(pStmt, 2, nRepeat);
    sqlite3_bind_text(pStmt, 3, strText.c_str(), static_cast<int>(strText.size()), SQLITE_STATIC);
    iErr = State_Db_Step_Done(pStmt);
    sqlite3_finalize(pStmt);
    return iErr < 0 ? iErr : 1;
}

// Formats the text and writes the entry in one transaction of its own.
static int Write_Entry(ID_LEVEL_LOG idLevel, const char* pszUser, const char* pszPkg, const char* pszTag, int nWindow,
                       const char* pszFormat, va_list ap) __attribute__((format(printf, 6, 0)));
static int Write_Entry(ID_LEVEL_LOG idLevel, const char* pszUser, const char* pszPkg, const char* pszTag, int nWindow,
                       const char* pszFormat, va_list ap) {
    if (!Is_Valid_Level(idLevel) || !pszFormat) return -EINVAL;
    // Two bytes beyond the bound: the byte after the cut tells whether the
    // cut falls inside a character, and vsnprintf needs room for its NUL.
    char szText[EVENT_TEXT_MAX + 2];
    if (vsnprintf(szText, sizeof szText, pszFormat, ap) < 0) return -EINVAL;

    return In_State_Transaction([&](sqlite3* pDb) {
        int iJoined = pszTag ? Join_Repeat(pDb, pszTag, nWindow, szText) : 0;
        if (iJoined == 0) iJoined = Insert_Entry(pDb, idLevel, pszUser ? pszUser : "", pszPkg, pszTag, szText);
        return iJoined < 0 ? iJoined : 0;
    });
}

int Add_Event_Entry(ID_LEVEL_LOG idLevel, const char* pszUser, const char* pszPkg, const char* pszFormat,
                    va_list ap) {
    return Write_Entry(idLevel, pszUser, pszPkg, nullptr, 0, pszFormat, ap);
}

int Log_Repeated_System_Event(ID_LEVEL_LOG idLevel, const char* pszUser, const char* pszTag, int nWindow,
                              const char* pszFormat, ...) {
    if (!pszTag || nWindow < 0) return -EINVAL;
    va_list ap;
    va_start(ap, pszFormat);
    int iRet = Write_Entry(idLevel, pszUser, nullptr, pszTag, nWindow, pszFormat, ap);
    va_end(ap);
    return iRet;
}

int Log_System_Event(ID_LEVEL_LOG idLevel, const char* pszUser, const char* pszFormat, ...) {
    va_list ap;
    va_start(ap, pszFormat);
    int iRet = Add_Event_Entry(idLevel, pszUser, nullptr, pszFormat, ap);
    va_end(ap);
    return iRet;
}

static const char* Column_Text(sqlite3_stmt* pStmt, int iCol) {
    const char* psz = reinterpret_cast<const char*>(sqlite3_column_text(pStmt, iCol));
    return psz ? psz : "";
}

// Visits the entries of one log in the order of the statement, whose
// parameters pfnBind binds. The id grows with every entry (AUTOINCREMENT),
// so it orders by age even when the clock steps back.
static int Visit_Entries(const char* pszSql, void (*pfnBind)(sqlite3_stmt* pStmt, const void* pvArgs),
                         const void* pvArgs, int (*pfnVisit)(const T_EVENT_ENTRY* ptEntry, void* pvCtx),
                         void* pvCtx) {
    sqlite3* pDb;
    int iErr = State_Db_Open(&pDb);
    if (iErr < 0) return iErr;
    sqlite3_stmt* pStmt;
    iErr = State_Db_Prepare(pDb, pszSql, &pStmt);
    if (iErr == 0) pfnBind(pStmt, pvArgs);
    while (iErr == 0) {
        int iRc = sqlite3_step(pStmt);
        if (iRc != SQLITE_ROW) {
            iErr = iRc == SQLITE_DONE ? 0 : State_Db_Errno(iRc);
            break;
        }
        T_EVENT_ENTRY tEntry;
        tEntry.iId = sqlite3_column_int64(pStmt, 0);
        tEntry.iTime = sqlite3_column_int64(pStmt, 1);
        tEntry.idLevel = sqlite3_column_int(pStmt, 2);
        tEntry.pszUser = Column_Text(pStmt, 3);
        tEntry.pszPkg = Column_Text(pStmt, 4);
        tEntry.pszText = Column_Text(pStmt, 5);
        iErr = pfnVisit(&tEntry, pvCtx);
    }
    sqlite3_finalize(pStmt);
    State_Db_Close(pDb);
    return iErr;
}

static void Bind_Limit(sqlite3_stmt* pStmt, const void* pvArgs) {
    sqlite3_bind_int(pStmt, 1, *static_cast<const int*>(pvArgs));
}

int For_Each_Event_Entry(int bApp, int (*pfnVisit)(const T_EVENT_ENTRY* ptEntry, void* pvCtx), void* pvCtx) {
    if (!pfnVisit) return -EINVAL;
    const int nAll = -1;  // LIMIT -1: no limit
    return Visit_Entries(bApp ? "SELECT id, time, level, user, pkg, text FROM app_log ORDER BY id LIMIT ?1"
                              : "SELECT id, time, level, user, '', text FROM sys_log ORDER BY id LIMIT ?1",
                         Bind_Limit, &nAll, pfnVisit, pvCtx);
}

int For_Each_Latest_Event_Entry(int bApp, int nMax, int (*pfnVisit)(const T_EVENT_ENTRY* ptEntry, void* pvCtx),
                                void* pvCtx) {
    if (!pfnVisit || nMax < 1 || nMax > EVENT_READ_MAX) return -EINVAL;
    return Visit_Entries(bApp ? "SELECT id, time, level, user, pkg, text FROM app_log ORDER BY id DESC LIMIT ?1"
                              : "SELECT id, time, level, user, '', text FROM sys_log ORDER BY id DESC LIMIT ?1",
                         Bind_Limit, &nMax, pfnVisit, pvCtx);
}

// The phrase as a LIKE pattern that matches it anywhere: its own %, _ and
// the escape character stand for themselves.
static std::string Like_Pattern(const char* pszText) {
    std::string strPattern = "%";
    for (const char* pch = pszText; *pch; ++pch) {
        if (*pch == '%' || *pch == '_' || *pch == '\\') strPattern += '\\';
        strPattern += *pch;
    }
    return strPattern + "%";
}

struct T_QUERY_ARGS {
    const T_EVENT_QUERY* ptQuery;
    std::string strPattern;
};

static void Bind_Query(sqlite3_stmt* pStmt, const void* pvArgs) {
    const T_QUERY_ARGS* ptArgs = static_cast<const T_QUERY_ARGS*>(pvArgs);
    const T_EVENT_QUERY* ptQuery = ptArgs->ptQuery;
    sqlite3_bind_int64(pStmt, 1, ptQuery->iBefore > 0 ? ptQuery->iBefore : INT64_MAX);
    sqlite3_bind_int(pStmt, 2, ptQuery->idLevels);
    if (!ptArgs->strPattern.empty())
        sqlite3_bind_text(pStmt, 3, ptArgs->strPattern.c_str(), static_cast<int>(ptArgs->strPattern.size()),
                          SQLITE_STATIC);
    sqlite3_bind_int64(pStmt, 4, ptQuery->iFrom);
    sqlite3_bind_int64(pStmt, 5, ptQuery->iTo > 0 ? ptQuery->iTo : INT64_MAX);
    sqlite3_bind_int(pStmt, 6, ptQuery->nMax);
}

int For_Each_Matching_Event_Entry(const T_EVENT_QUERY* ptQuery,
                                  int (*pfnVisit)(const T_EVENT_ENTRY* ptEntry, void* pvCtx), void* pvCtx) {
    if (!ptQuery || !pfnVisit || ptQuery->nMax < 1 || ptQuery->nMax > EVENT_READ_MAX || ptQuery->iFrom < 0 ||
        ptQuery->iTo < 0 || ptQuery->iBefore < 0)
        return -EINVAL;
    T_QUERY_ARGS tArgs = {ptQuery, ptQuery->pszText && *ptQuery->pszText ? Like_Pattern(ptQuery->pszText) : ""};
    // The primary key is walked from the cursor down; a log holds at most
    // EVENT_LOG_MAX_ENTRIES entries, so a search that matches few of them
    // still reads a bounded number of rows. LIKE ignores the case of ASCII
    // letters.
#define EVENT_MATCH_WHERE                                                                                   \
    " WHERE id < ?1 AND (?2 = 0 OR (level & ?2) != 0) AND (?3 IS NULL OR text LIKE ?3 ESCAPE '\\')"      \
    " AND time >= ?4 AND time <= ?5 ORDER BY id DESC LIMIT ?6"
    return Visit_Entries(ptQuery->bApp ? "SELECT id, time, level, user, pkg, text FROM app_log" EVENT_MATCH_WHERE
                                       : "SELECT id, time, level, user, '', text FROM sys_log" EVENT_MATCH_WHERE,
                         Bind_Query, &tArgs, pfnVisit, pvCtx);
#undef EVENT_MATCH_WHERE
}

void Write_Event_Field(FILE* ptFile, const char* pszText) {
    for (const char* pch = pszText; *pch; ++pch) {
        unsigned char ch = static_cast<unsigned char>(*pch);
        if (ch == '\\')
            fputs("\\\\", ptFile);
        else if (ch == '\t')
            fputs("\\t", ptFile);
        else if (ch == '\n')
            fputs("\\n", ptFile);
        else if (ch == '\r')
            fputs("\\r", ptFile);
        else if (ch < 0x20 || ch == 0x7f)
            fprintf(ptFile, "\\x%02x", ch);
        else
            putc(ch, ptFile);
    }
}
