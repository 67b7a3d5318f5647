/*
 * Drives a MariaDB server inside a package tree of its own: writes its settings, finds and stops
 * its processes, clears its data and logs in over 127.0.0.1. Sandbox_Prepare stops the servers
 * before it touches settings or data, and starts none itself. Sandbox_Prepare_With_Database builds
 * on it and runs a server once when there is no database yet. The login and query helpers need a
 * server listening on the given port.
 */
#include "sandbox.h"

#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "conf_file.h"
#include "file_util.h"
#include "mariadb_lib.h"
#include "mysqld_data_swap.h"
#include "mysqld_process.h"
#include "mysqld_ready.h"
#include "process.h"
#include "test_support.h"

std::string Sandbox_Root() { return PAKYARD_ROOT; }

std::string Sandbox_Pkg(const std::string& strRel) {
    return MARIADB_PKG_DIR + (strRel.empty() ? "" : "/" + strRel);
}

static std::string Pid_File() { return MARIADB_PID_FILE; }

pid_t Sandbox_Server_Pid() {
    int iPid = -1;
    if (Check_Process(Pid_File().c_str(), &iPid) != 0) return -1;
    char szName[32];
    // A pid file can outlive its server and the number can be reused, so the process must also
    // carry the server's name.
    if (Get_Process_Name(iPid, szName, sizeof szName) != 0 || strcmp(szName, "mariadbd") != 0) return -1;
    return iPid;
}

// Stops one server of the sandbox: waits until it is ready, as the library
// judges it (a server signalled while it still starts up can hang for good),
// or has ended by itself; sends SIGTERM, and kills it if it still does not go.
static void Stop_Server_Process(pid_t iPid) {
    // The waits are bounded: 600 x 50 ms is 30 s for readiness, then 30 s after SIGTERM and 10 s
    // after SIGKILL.
    for (int i = 0; i < 600 && !Is_Mysqld_Ready(iPid) && Is_Process_Existed(iPid); ++i) usleep(50000);
    kill(iPid, SIGTERM);
    for (int i = 0; i < 3000 && Is_Process_Existed(iPid); ++i) usleep(10000);
    if (Is_Process_Existed(iPid)) {
        ADD_FAILURE() << "a sandbox server did not end on SIGTERM";
        kill(iPid, SIGKILL);
        for (int i = 0; i < 1000 && Is_Process_Existed(iPid); ++i) usleep(10000);
    }
}

std::vector<pid_t> Sandbox_Server_Pids() {
    std::string strDefaults = "--defaults-file=" + Sandbox_Pkg("data/conf/my.cnf");
    int ryPids[16];
    int nFound = Search_Process("mariadbd", strDefaults.c_str(), nullptr, 16, ryPids);
    std::vector<pid_t> ryOurs;
    // A matching name and option is not enough: a process counts as ours only if it sees the same
    // package folder. The limit of 16 keeps the loop inside ryPids whatever count came back.
    for (int i = 0; i < nFound && i < 16; ++i)
        if (Process_Sees_Same_File(ryPids[i], Sandbox_Pkg().c_str()) == 1) ryOurs.push_back(ryPids[i]);
    return ryOurs;
}

// Every server process of this sandbox goes, also one that a killed request
// left starting before it wrote its pid file.
void Sandbox_Stop_Server() {
    // The list is taken afresh each round, so a server that appears while others are being stopped
    // is caught by the next one.
    for (int nRound = 0; nRound < 10; ++nRound) {
        std::vector<pid_t> ryPids = Sandbox_Server_Pids();
        if (ryPids.empty()) return;
        for (pid_t pid : ryPids) Stop_Server_Process(pid);
    }
}

bool Sandbox_Prepare(int iPort, bool bFreshData) {
    RunResult tRun =
        Run_Program({"/bin/bash", Source_Path("package/make-sandbox"), TEST_LAYOUT_FILE, "--port", std::to_string(iPort)});
    EXPECT_EQ(tRun.iExit, 0) << tRun.strErr;
    if (tRun.iExit != 0) return false;
    Sandbox_Stop_Server();
    // A settings change that an earlier test cut off is undone before the
    // files are written here: left, it would be undone later, over them.
    Undo_Orphaned_Mysqld_Settings_Change();
    std::string strConf = Sandbox_Pkg("data/conf/kelvane.conf");
    std::string strCnf = Sandbox_Pkg("data/conf/conf.d/kelvane_my.cnf");
    // The chain ends at the first failed write, so a false result can leave the later settings
    // unwritten.
    bool bOk = Set_Conf_File_Boolean_Value(strConf.c_str(), "MySQL Server", "IsEnabled", 0) == 0 &&
               Set_Conf_File_Integer_Value(strConf.c_str(), "MySQL Server", "Port", iPort) == 0 &&
               Set_Conf_File_Integer_Value(strCnf.c_str(), "mysqld", "port", iPort) == 0 &&
               Set_Conf_File_String_Value(strCnf.c_str(), "mysqld", "bind-address", "127.0.0.1") == 0;
    EXPECT_TRUE(bOk);
    Remove_Tree(MARIADB_ENABLE_LIST);
    if (bFreshData) Sandbox_Forget_Database();
    return bOk;
}

// Gives a shell fragment that makes the first start fail: without the flag file it creates it and
// exits 1, and later runs pass. Runs with --no-defaults pass without touching the flag. The spaces
// around $* let the option match as a whole word in first or last place too. strFlag sits in
// single quotes, so it must not contain one.
std::string Sandbox_Fail_First_Start_Script(const std::string& strFlag) {
    return "case \" $* \" in *' --no-defaults '*) ;; *) [ -e '" + strFlag + "' ] || { touch '" + strFlag +
           "'; exit 1; } ;; esac\n";
}

std::vector<std::string> Sandbox_Kept_Data() {
    char ryszNames[64][MARIADB_REPLACED_NAME_MAX];
    int nNames = List_Mysqld_Replaced_Data(ryszNames, 64);
    std::vector<std::string> ryNames;
    for (int i = 0; i < nNames && i < 64; ++i) ryNames.push_back(ryszNames[i]);
    return ryNames;
}

// Clears replaced data that was kept as well as the live folder, the marks and the swap record.
// Both callers here have stopped the servers by then.
void Sandbox_Forget_Database() {
    for (const std::string& strKept : Sandbox_Kept_Data()) Remove_Tree(Sandbox_Pkg(strKept));
    for (const char* pszPath : {MARIADB_DATA_DIR, MARIADB_INSTALL_MARK, MARIADB_INSTALLED_MARK,
                                MARIADB_DATA_SWAP_RECORD, MARIADB_UPGRADE_COPY_DIR, MARIADB_DB_RESTORE_NEW_DIR})
        Remove_Tree(pszPath);
}

bool Sandbox_Prepare_With_Database(int iPort) {
    if (!Sandbox_Prepare(iPort, false)) return false;
    // The mysql/mysql folder serves as the sign of a usable database. Without it, leftovers are
    // cleared and one start creates the data; the login wait makes sure the server answers before
    // it is stopped.
    if (Check_File(Sandbox_Pkg("mysql/mysql").c_str()) != 1) {
        Sandbox_Forget_Database();
        EXPECT_EQ(Start_Mysqld(MARIADB_WAIT_MS), MARIADB_ALREADY_RUNNING);
        EXPECT_TRUE(Sandbox_Wait_Login(iPort, MARIADB_INITIAL_ROOT_PASSWORD));
        Sandbox_Stop_Server();
        // Preparing again writes the settings anew, so both paths go on from the same state.
        if (!Sandbox_Prepare(iPort, false)) return false;
    }
    int iRet = Register_Mysqld_Port(iPort);
    EXPECT_EQ(iRet, 0);
    return iRet == 0 && Check_File(Sandbox_Pkg("mysql/mysql").c_str()) == 1;
}

// Returns 0 after a successful login, the client library's error number when refused or
// unreachable, and -1 without a handle.
int Sandbox_Login(int iPort, const std::string& strUser, const std::string& strPassword) {
    MYSQL* pConn = mysql_init(nullptr);
    if (!pConn) return -1;
    unsigned int nTimeout = 5;
    mysql_options(pConn, MYSQL_OPT_CONNECT_TIMEOUT, &nTimeout);
    int iErr = 0;
    if (!mysql_real_connect(pConn, "127.0.0.1", strUser.c_str(), strPassword.c_str(), nullptr,
                            static_cast<unsigned int>(iPort), nullptr, 0))
        iErr = static_cast<int>(mysql_errno(pConn));
    mysql_close(pConn);
    return iErr;
}

int Sandbox_Root_Sql(int iPort, const std::string& strPassword, const std::string& strSql) {
    std::string strFirst, strError;
    return Sandbox_Root_Query(iPort, strPassword, strSql, strFirst, strError);
}

int Sandbox_Root_Query(int iPort, const std::string& strPassword, const std::string& strSql, std::string& strFirst,
                       std::string& strError) {
    strFirst.clear();
    strError.clear();
    MYSQL* pConn = mysql_init(nullptr);
    if (!pConn) return -1;
    int iErr = 0;
    if (!mysql_real_connect(pConn, "127.0.0.1", "root", strPassword.c_str(), nullptr, static_cast<unsigned int>(iPort),
                            nullptr, CLIENT_MULTI_STATEMENTS) ||
        mysql_query(pConn, strSql.c_str()) != 0) {
        // Number and text are read before mysql_close, which frees the handle that holds them.
        iErr = static_cast<int>(mysql_errno(pConn));
        strError = mysql_error(pConn);
    } else {
        bool bFound = false;
        do {
            // With several statements, each result has to be taken before the next. One without
            // rows gives null, and continue still goes on to mysql_next_result. So "DO 0; SELECT
            // 1; SELECT 2" leaves "1" in strFirst.
            MYSQL_RES* pRes = mysql_store_result(pConn);
            if (!pRes) continue;
            MYSQL_ROW row = mysql_fetch_row(pRes);
            if (row && !bFound) {
                // An SQL NULL becomes "", and bFound keeps a later result from replacing it.
                strFirst = row[0] ? row[0] : "";
                bFound = true;
            }
            mysql_free_result(pRes);
        } while (mysql_next_result(pConn) == 0);
    }
    mysql_close(pConn);
    return iErr;
}

bool Sandbox_Wait_Login(int iPort, const std::string& strPassword) {
    // 300 pauses of 100 ms make 30 s, plus the time the attempts themselves take.
    for (int i = 0; i < 300; ++i) {
        if (Sandbox_Login(iPort, "root", strPassword) == 0) return true;
        usleep(100000);
    }
    return false;
}
