// platformctl: the command line over the platform's state (sessions, users,
// event logs, port registry, package records). Tests, scripts and the demo
// seed and inspect the platform with it.
//
// Exit status: 0 done; 1 the platform refused or failed (a message on
// stderr); 2 unknown subcommand or bad arguments (usage on stderr).
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "app_pkg.h"
#include "event_log.h"
#include "port_registry.h"
#include "result_codes.h"
#include "session.h"
#include "user.h"

// Runs one subcommand per process: main looks up the first argument in a table, hands the rest to
// that entry's function, and turns its result into the exit status. Each such function parses its
// arguments into local option and positional arrays, makes its library call, and reports a
// negative result through Fail. Results go to stdout and messages to stderr, so scripts can read
// the output unmixed. The same table supplies the usage texts, so a subcommand's name, arguments
// and help stand in one place. Output is flushed and checked last, since a failed write changes
// the exit status.
enum {
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
    SESSION_DEFAULT_TTL = 3600,
};

// One row of the subcommand table. The texts must not be null: a subcommand without arguments has
// an empty pszArgs, which the usage printers test by its first character. What pfnRun returns
// becomes the exit status, unless writing the output fails.
typedef struct _T_COMMAND_ {
    const char* pszName;
    const char* pszArgs;
    const char* pszHelp;
    int (*pfnRun)(int argc, char** argv);  // the arguments after the subcommand's name
} T_COMMAND, *PT_COMMAND;

// One option a subcommand knows; pszValue is set for one that takes a value.
typedef struct _T_OPTION_ {
    const char* pszName;
    int bTakesValue;
    // Must start at 0: Parse_Args sets it on the first sight of the option and refuses the option
    // when it is already set.
    int bSeen;
    const char* pszValue;
} T_OPTION, *PT_OPTION;

// Declared ahead because of a cycle: the table names the Run functions, these call Usage_Of, and
// Usage_Of searches the table.
static const T_COMMAND* Find_Command(const char* pszName);

// Sorts the arguments into the known options and exactly nPos positional
// ones. 0, or -1 for anything else (the caller shows its usage).
static int Parse_Args(int argc, char** argv, PT_OPTION ptOpts, int nOpts, const char** ryPos, int nPos) {
    // Options may stand before, between or after the positionals: "NAME --enabled" and "--enabled
    // NAME" give the same result. The arrays may be partly filled when -1 is returned, so callers
    // read them only after a 0.
    int nFound = 0;
    for (int i = 0; i < argc; ++i) {
        const char* pszArg = argv[i];
        if (strncmp(pszArg, "--", 2) != 0) {
            // Tested before the store, so ryPos may be null when nPos is 0.
            if (nFound == nPos) return -1;
            ryPos[nFound++] = pszArg;
            continue;
        }
        // Anything starting with two dashes must be a known option, so a positional argument
        // cannot start that way. A single dash is no option here and counts as positional.
        int iOpt = 0;
        while (iOpt < nOpts && strcmp(ptOpts[iOpt].pszName, pszArg) != 0) ++iOpt;
        if (iOpt == nOpts || ptOpts[iOpt].bSeen) return -1;
        ptOpts[iOpt].bSeen = 1;
        if (ptOpts[iOpt].bTakesValue) {
            // The next argument is taken as the value whatever it looks like, even with leading
            // dashes. Advancing i keeps the loop from reading it again.
            if (i + 1 >= argc) return -1;
            ptOpts[iOpt].pszValue = argv[++i];
        }
    }
    return nFound == nPos ? 0 : -1;
}

// A decimal number of digits only, from lMin to lMax. 0, or -1.
static int Parse_Number(const char* pszText, long lMin, long lMax, long* plValue) {
    // strtol would skip leading blanks and accept a sign, so the first character must already be a
    // digit. This also refuses an empty text.
    if (!pszText || *pszText < '0' || *pszText > '9') return -1;
    // strtol sets errno on overflow but does not clear it on success; an old value would make a
    // good number look bad.
    errno = 0;
    char* pszEnd = nullptr;
    long lValue = strtol(pszText, &pszEnd, 10);
    // With the range 1 to 65535, "80" passes, "80x" fails because parsing stops at the x, and
    // "70000" fails on the range. On failure *plValue is left alone, so a caller's default
    // survives.
    if (errno != 0 || *pszEnd != '\0' || lValue < lMin || lValue > lMax) return -1;
    *plValue = lValue;
    return 0;
}

// The name must be one in the table, spelled exactly, because the lookup's result is used without
// a null test.
static int Usage_Of(const char* pszName) {
    const T_COMMAND* ptCmd = Find_Command(pszName);
    fprintf(stderr, "usage: platformctl %s%s%s\n", ptCmd->pszName, *ptCmd->pszArgs ? " " : "", ptCmd->pszArgs);
    return EXIT_USAGE;
}

// The named codes get their own texts; any other is taken as a negated errno value, so -22 is
// described as errno 22, "Invalid argument".
static const char* Describe_Code(int iErr) {
    switch (iErr) {
    case RC_PORT_IN_USE:
        return "port in use";
    case RC_PORT_RESERVED:
        return "port reserved";
    case RC_NO_DATA:
        return "no such registration";
    default:
        return strerror(-iErr);
    }
}

// Returns the exit status so that a Run function can report and leave in one statement.
static int Fail(const char* pszWhat, const char* pszObject, int iErr) {
    fprintf(stderr, "platformctl: %s %s: %s (%d)\n", pszWhat, pszObject, Describe_Code(iErr), iErr);
    return EXIT_FAILED;
}

static const char* Level_Name(int idLevel) {
    switch (idLevel) {
    case ID_LEVEL_LOG_INFO:
        return "INFO";
    case ID_LEVEL_LOG_WARNING:
        return "WARNING";
    case ID_LEVEL_LOG_ERROR:
        return "ERROR";
    case ID_LEVEL_LOG_CRITICAL:
        return "CRITICAL";
    default:
        return "?";
    }
}

static int Print_Event(const T_EVENT_ENTRY* ptEntry, void* pvCtx) {
    // The context is the same flag Run_Events gives to the iteration, so the package column
    // appears just when the app log is read.
    int bApp = *static_cast<int*>(pvCtx);
    char szTime[32] = "?";
    time_t tTime = static_cast<time_t>(ptEntry->iTime);
    struct tm tmTime;
    // The "?" set above stays when the time cannot be converted to a calendar date. The format is
    // UTC: time 0 prints as 1970-01-01T00:00:00Z.
    if (gmtime_r(&tTime, &tmTime)) strftime(szTime, sizeof szTime, "%Y-%m-%dT%H:%M:%SZ", &tmTime);
    printf("%lld\t%s\t%s\t", ptEntry->iId, szTime, Level_Name(ptEntry->idLevel));
    Write_Event_Field(stdout, ptEntry->pszUser);
    putchar('\t');
    if (bApp) {
        Write_Event_Field(stdout, ptEntry->pszPkg);
        putchar('\t');
    }
    Write_Event_Field(stdout, ptEntry->pszText);
    putchar('\n');
    return 0;
}

static int Print_Port(const char* pszOwner, int iPort, int iPortEnd, void*) {
    Write_Event_Field(stdout, pszOwner);
    // A negative end marks a single port: 8000 with -1 prints "8000", 8000 with 8010 prints
    // "8000-8010".
    if (iPortEnd < 0)
        printf("\t%d\n", iPort);
    else
        printf("\t%d-%d\n", iPort, iPortEnd);
    return 0;
}

static int Run_Session(int argc, char** argv) {
    // The code below uses these by index, so the order matters: 0 user, 1 admin, 2 no-app, 3 ttl.
    T_OPTION ryOpts[] = {{"--user", 1, 0, nullptr}, {"--admin", 0, 0, nullptr}, {"--no-app", 0, 0, nullptr},
                         {"--ttl", 1, 0, nullptr}};
    long lTtl = SESSION_DEFAULT_TTL;
    if (Parse_Args(argc, argv, ryOpts, 4, nullptr, 0) != 0 || !ryOpts[0].bSeen ||
        (ryOpts[3].bSeen && Parse_Number(ryOpts[3].pszValue, 0, SESSION_MAX_TTL, &lTtl) != 0))
        return Usage_Of("session");
    char szToken[SESSION_TOKEN_LEN + 1];
    int iErr = Session_Create(ryOpts[0].pszValue, ryOpts[1].bSeen, !ryOpts[2].bSeen, lTtl, szToken, sizeof szToken);
    if (iErr < 0) return Fail("session for", ryOpts[0].pszValue, iErr);
    printf("%s\n", szToken);
    return 0;
}

static int Run_Session_End(int argc, char** argv) {
    const char* pszToken;
    if (Parse_Args(argc, argv, nullptr, 0, &pszToken, 1) != 0) return Usage_Of("session-end");
    int iErr = Session_Delete(pszToken);
    // The object is left empty, so the token does not appear in the error message.
    return iErr < 0 ? Fail("session-end", "", iErr) : 0;
}

static int Run_Events(int argc, char** argv) {
    T_OPTION ryOpts[] = {{"--app", 0, 0, nullptr}};
    if (Parse_Args(argc, argv, ryOpts, 1, nullptr, 0) != 0) return Usage_Of("events");
    int bApp = ryOpts[0].bSeen;
    int iErr = For_Each_Event_Entry(bApp, Print_Event, &bApp);
    return iErr < 0 ? Fail("events", bApp ? "of apps" : "of the system", iErr) : 0;
}

// Seeds the system log (tests and demos): N entries (default 1) of the
// level and user, the text followed by " #i" when there are several.
static int Run_Event_Add(int argc, char** argv) {
    T_OPTION ryOpts[] = {{"--repeat", 1, 0, nullptr}};
    const char* ryPos[3];
    long lLevel = 0, lRepeat = 1;
    // The order of the tests matters: ryPos has no values until Parse_Args succeeds, and the
    // option's value is null unless the option was seen.
    if (Parse_Args(argc, argv, ryOpts, 1, ryPos, 3) != 0 || Parse_Number(ryPos[0], 1, 8, &lLevel) != 0 ||
        (ryOpts[0].bSeen && Parse_Number(ryOpts[0].pszValue, 1, EVENT_LOG_MAX_ENTRIES, &lRepeat) != 0))
        return Usage_Of("event-add");
    for (long i = 1; i <= lRepeat; ++i) {
        // The user's text is passed as an argument to "%s", never as the format, so percent signs
        // in it are logged as they are.
        int iErr = lRepeat == 1
                       ? Log_System_Event(static_cast<ID_LEVEL_LOG>(lLevel), ryPos[1], "%s", ryPos[2])
                       : Log_System_Event(static_cast<ID_LEVEL_LOG>(lLevel), ryPos[1], "%s #%ld", ryPos[2], i);
        // Stops at the first failure; the entries already added stay in the log.
        if (iErr < 0) return Fail("event-add", ryPos[2], iErr);
    }
    return 0;
}

static int Run_Ports(int argc, char** argv) {
    if (Parse_Args(argc, argv, nullptr, 0, nullptr, 0) != 0) return Usage_Of("ports");
    int iErr = For_Each_Port_Register(Print_Port, nullptr);
    return iErr < 0 ? Fail("ports", "", iErr) : 0;
}

static int Run_Port_Add(int argc, char** argv) {
    const char* ryPos[2];
    long lPort;
    if (Parse_Args(argc, argv, nullptr, 0, ryPos, 2) != 0 || Parse_Number(ryPos[1], 1, 65535, &lPort) != 0)
        return Usage_Of("port-add");
    int iErr = Add_Port_Register(ryPos[0], static_cast<int>(lPort));
    return iErr < 0 ? Fail("port-add port", ryPos[1], iErr) : 0;
}

static int Run_Port_Del(int argc, char** argv) {
    const char* pszOwner;
    if (Parse_Args(argc, argv, nullptr, 0, &pszOwner, 1) != 0) return Usage_Of("port-del");
    // A count of 0 with no list leaves the owner without registrations.
    int iErr = Set_Port_Register(pszOwner, 0, nullptr);
    return iErr < 0 ? Fail("port-del", pszOwner, iErr) : 0;
}

static int Run_Port_Reserve(int argc, char** argv) {
    T_OPTION ryOpts[] = {{"--free", 0, 0, nullptr}};
    const char* pszPort;
    long lPort;
    if (Parse_Args(argc, argv, ryOpts, 1, &pszPort, 1) != 0 || Parse_Number(pszPort, 1, 65535, &lPort) != 0)
        return Usage_Of("port-reserve");
    // One call serves both directions: the second argument is 1 to reserve and 0 with --free.
    int iErr = Reserve_Port(static_cast<int>(lPort), !ryOpts[0].bSeen);
    return iErr < 0 ? Fail("port-reserve", pszPort, iErr) : 0;
}

static int Run_Pkg_Add(int argc, char** argv) {
    T_OPTION ryOpts[] = {{"--enabled", 0, 0, nullptr}};
    const char* pszPkg;
    if (Parse_Args(argc, argv, ryOpts, 1, &pszPkg, 1) != 0) return Usage_Of("pkg-add");
    // Without --enabled the flag is 0, so repeating the command for an enabled package asks for a
    // disabled record.
    int iErr = App_Install(pszPkg, ryOpts[0].bSeen);
    return iErr < 0 ? Fail("pkg-add", pszPkg, iErr) : 0;
}

static int Run_Pkg_Del(int argc, char** argv) {
    const char* pszPkg;
    if (Parse_Args(argc, argv, nullptr, 0, &pszPkg, 1) != 0) return Usage_Of("pkg-del");
    int iErr = App_Remove(pszPkg);
    return iErr < 0 ? Fail("pkg-del", pszPkg, iErr) : 0;
}

static int Run_Pkg_Status(int argc, char** argv) {
    const char* pszPkg;
    if (Parse_Args(argc, argv, nullptr, 0, &pszPkg, 1) != 0) return Usage_Of("pkg-status");
    int bEnabled = 0;
    int iErr = App_Status_Get(pszPkg, &bEnabled);
    if (iErr < 0) return Fail("pkg-status", pszPkg, iErr);
    // A disabled package is an answer, not a failure: the exit status is 0 and callers must read
    // the printed digit.
    printf("%d\n", bEnabled ? 1 : 0);
    return 0;
}

// Reads the password, one line, from standard input: a command line would
// show it to every user of the machine. From a terminal it asks, without
// echo. 0, or -1 when there is no line or it is too long for the buffer.
static int Read_Password(char* pszBuf, size_t cbBuf) {
    struct termios tOld;
    // tOld is filled only when both calls succeed, and it is read only under bTty.
    int bTty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &tOld) == 0;
    if (bTty) {
        struct termios tQuiet = tOld;
        tQuiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // The prompt goes to stderr to keep stdout for results.
        fputs("Password: ", stderr);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &tQuiet);
    }
    const char* pszLine = fgets(pszBuf, static_cast<int>(cbBuf), stdin);
    if (bTty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &tOld);
        // The user's Enter was not echoed, so the line is ended here.
        fputs("\n", stderr);
    }
    if (!pszLine) return -1;
    size_t cb = strlen(pszBuf);
    // Without a newline, either the input ended, which is accepted, or the buffer filled first,
    // which is refused rather than cutting the password short.
    if (cb > 0 && pszBuf[cb - 1] == '\n')
        pszBuf[--cb] = '\0';
    else if (!feof(stdin))
        return -1;  // longer than any password we take
    // Takes lines with CR LF endings: "abc" sent that way is 5 bytes, then 4, then 3. An empty
    // password yields -1.
    if (cb > 0 && pszBuf[cb - 1] == '\r') pszBuf[--cb] = '\0';
    return cb > 0 ? 0 : -1;
}

static int Run_User_Add(int argc, char** argv) {
    T_OPTION ryOpts[] = {{"--admin", 0, 0, nullptr}};
    const char* pszUser;
    if (Parse_Args(argc, argv, ryOpts, 1, &pszUser, 1) != 0) return Usage_Of("user-add");
    // Room for the longest password plus CR, LF and the terminating NUL.
    char szPassword[USER_PASSWORD_MAX + 3];
    // Both outcomes run on to the wipe below; an early return after the read would leave the
    // password on the stack.
    int iExit = 0;
    if (Read_Password(szPassword, sizeof szPassword) != 0) {
        fprintf(stderr, "platformctl: user-add %s: no password line (1 to %d bytes) on standard input\n", pszUser,
                USER_PASSWORD_MAX);
        iExit = EXIT_FAILED;
    } else {
        int iErr = User_Set(pszUser, szPassword, ryOpts[0].bSeen);
        if (iErr < 0) iExit = Fail("user-add", pszUser, iErr);
    }
    // A plain memset on a buffer that is not read again could be optimized away.
    explicit_bzero(szPassword, sizeof szPassword);
    return iExit;
}

static int Run_User_Del(int argc, char** argv) {
    const char* pszUser;
    if (Parse_Args(argc, argv, nullptr, 0, &pszUser, 1) != 0) return Usage_Of("user-del");
    int iErr = User_Delete(pszUser);
    return iErr < 0 ? Fail("user-del", pszUser, iErr) : 0;
}

// Print_Usage lists the entries in this order. Continuation lines in the help texts carry six
// spaces to match the indent it gives the first line.
static const T_COMMAND rytCommands[] = {
    {"session", "--user NAME [--admin] [--no-app] [--ttl SECONDS]",
     "makes a login session and prints its token; --admin for an administrator, --no-app\n"
     "      for one without access to any app; it lasts SECONDS (default 3600; 0: expired)",
     Run_Session},
    {"session-end", "TOKEN", "ends the session (also when there is none)", Run_Session_End},
    {"events", "[--app]",
     "prints the system event log, oldest first, one entry a line: id, time (UTC),\n"
     "      level, user, text, tab-separated; --app: the app log, with the package before the text.\n"
     "      Tab, newline, carriage return and backslash in a field print as \\t \\n \\r \\\\,\n"
     "      other control bytes as \\xHH",
     Run_Events},
    {"event-add", "LEVEL USER TEXT [--repeat N]",
     "adds an entry to the system event log (LEVEL 1 info, 2 warning, 4 error, 8 critical);\n"
     "      --repeat: N entries, the text of each followed by \" #1\" to \" #N\"",
     Run_Event_Add},
    {"ports", "", "prints one registration a line: owner, port (or first-last), tab-separated", Run_Ports},
    {"port-add", "OWNER PORT", "registers the TCP port for the owner; fails when it is taken or reserved",
     Run_Port_Add},
    {"port-del", "OWNER", "removes all of the owner's registrations", Run_Port_Del},
    {"port-reserve", "PORT [--free]", "reserves the port for the system; --free releases it", Run_Port_Reserve},
    {"pkg-add", "NAME [--enabled]", "installs (or updates) a package record, disabled unless --enabled",
     Run_Pkg_Add},
    {"pkg-del", "NAME", "removes a package record", Run_Pkg_Del},
    {"pkg-status", "NAME", "prints 1 when the package is enabled, 0 when not; fails when not installed",
     Run_Pkg_Status},
    {"user-add", "NAME [--admin]",
     "adds the web user or changes its password, read as one line from standard input", Run_User_Add},
    {"user-del", "NAME", "removes the web user and ends its sessions", Run_User_Del},
};

static const T_COMMAND* Find_Command(const char* pszName) {
    for (const T_COMMAND& tCmd : rytCommands)
        if (strcmp(tCmd.pszName, pszName) == 0) return &tCmd;
    return nullptr;
}

static void Print_Usage(FILE* pf) {
    fputs("usage: platformctl SUBCOMMAND [ARGUMENTS]\n"
          "The command line over the platform's state database.\n\n",
          pf);
    for (const T_COMMAND& tCmd : rytCommands) 
        fprintf(pf, "  %s%s%s\n      %s\n", tCmd.pszName, *tCmd.pszArgs ? " " : "", tCmd.pszArgs, tCmd.pszHelp);
    fputs("\nExit status: 0 done, 1 failed (message on stderr), 2 bad usage.\n", pf);
}

// A write error (a full disk, a closed pipe) must not pass for success.
static int Finish_Output(int iExit) {
    // Buffered output may fail only when flushed, while ferror recalls an earlier failed write;
    // both are needed. A failure here replaces the subcommand's own status.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "platformctl: cannot write the output: %s\n", strerror(errno));
        return EXIT_FAILED;
    }
    return iExit;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        Print_Usage(stderr);
        return EXIT_USAGE;
    }
    // Requested help is a result, on stdout with status 0; the same text after a mistake goes to
    // stderr with status 2.
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "help") == 0) {
        Print_Usage(stdout);
        return Finish_Output(0);
    }
    const T_COMMAND* ptCmd = Find_Command(argv[1]);
    if (!ptCmd) {
        fprintf(stderr, "platformctl: unknown subcommand '%s'\n", argv[1]);
        Print_Usage(stderr);
        return EXIT_USAGE;
    }
    // argc is at least 2 here, so the count passed on is never negative.
    return Finish_Output(ptCmd->pfnRun(argc - 2, argv + 2));
}
