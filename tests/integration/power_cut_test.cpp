// Power cuts, as near as a test gets: the server killed with SIGKILL while a
// client commits rows, started again through the package's tool, and every
// row whose commit the client saw acknowledged is there. Bounded in cycles
// and time; it prints what it ran.
#include <gtest/gtest.h>
#include <mysql.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "mariadb_lib.h"
#include "sandbox.h"
#include "test_support.h"

namespace {

enum { nCycles = 20, nMaxSeconds = 240 };

MYSQL* Connect(int iPort) {
    MYSQL* pConn = mysql_init(nullptr);
    unsigned int nTimeout = 5;
    mysql_options(pConn, MYSQL_OPT_CONNECT_TIMEOUT, &nTimeout);
    mysql_options(pConn, MYSQL_OPT_READ_TIMEOUT, &nTimeout);
    mysql_options(pConn, MYSQL_OPT_WRITE_TIMEOUT, &nTimeout);
    if (!mysql_real_connect(pConn, "127.0.0.1", "root", MARIADB_INITIAL_ROOT_PASSWORD, nullptr,
                            static_cast<unsigned>(iPort), nullptr, 0)) {
        mysql_close(pConn);
        return nullptr;
    }
    return pConn;
}

// The one number a query gives; -1 when it fails.
long long Query_Number(int iPort, const std::string& strQuery) {
    MYSQL* pConn = Connect(iPort);
    if (!pConn) return -1;
    long long n = -1;
    if (mysql_query(pConn, strQuery.c_str()) == 0) {
        MYSQL_RES* pRes = mysql_store_result(pConn);
        MYSQL_ROW ryRow = pRes ? mysql_fetch_row(pRes) : nullptr;
        if (ryRow && ryRow[0]) n = atoll(ryRow[0]);
        if (pRes) mysql_free_result(pRes);
    }
    mysql_close(pConn);
    return n;
}

TEST(PowerCut, EveryAcknowledgedCommitSurvivesAKill) {
    int iPort = Free_Port();
    ASSERT_TRUE(Sandbox_Prepare_With_Database(iPort));
    ASSERT_EQ(Run_Program({Bin_Path("kelvane-mysql-server-util"), "start"}).iExit, 0);
    ASSERT_TRUE(Sandbox_Wait_Login(iPort, MARIADB_INITIAL_ROOT_PASSWORD));
    {
        MYSQL* pConn = Connect(iPort);
        ASSERT_NE(pConn, nullptr);
        for (const char* pszQuery : {"DROP DATABASE IF EXISTS powercut", "CREATE DATABASE powercut",
                                     "CREATE TABLE powercut.t (id BIGINT PRIMARY KEY, pad VARCHAR(200)) ENGINE=InnoDB"})
            ASSERT_EQ(mysql_query(pConn, pszQuery), 0) << mysql_error(pConn);
        mysql_close(pConn);
    }

    auto tBegin = std::chrono::steady_clock::now();
    long long iAcked = 0;  // the last id whose commit was acknowledged
    long long iNext = 1;   // the id the next cycle inserts first
    int nCyclesRun = 0;
    for (int iCycle = 0; iCycle < nCycles; ++iCycle) {
        if (std::chrono::steady_clock::now() - tBegin > std::chrono::seconds(nMaxSeconds)) break;
        // The client commits one row at a time and counts what the server
        // acknowledged, until its connection breaks.
        std::atomic<long long> iLastAcked{iAcked};
        const long long iFirst = iNext;
        std::atomic<bool> bStarted{false};
        std::thread tClient([&] {
            MYSQL* pConn = Connect(iPort);
            bStarted = true;
            if (!pConn) return;
            for (long long iId = iFirst;; ++iId) {
                std::string strQuery = "INSERT INTO powercut.t VALUES (" + std::to_string(iId) + ", REPEAT('p', 200))";
                if (mysql_query(pConn, strQuery.c_str()) != 0) break;
                iLastAcked = iId;
            }
            mysql_close(pConn);
        });
        while (!bStarted) usleep(1000);
        // The kill comes while commits flow: after the first one, at a
        // moment that differs from cycle to cycle.
        for (int i = 0; i < 1000 && iLastAcked == iAcked; ++i) usleep(10000);
        usleep(50000 + 30000 * static_cast<useconds_t>(iCycle % 7));
        pid_t iPid = Sandbox_Server_Pid();
        ASSERT_GT(iPid, 0);
        kill(iPid, SIGKILL);
        tClient.join();
        ASSERT_GT(iLastAcked.load(), iAcked) << "cycle " << iCycle << ": no commit before the kill";
        iAcked = iLastAcked;
        // A killed server leaves its pid file; the package's start must
        // see through it and recover the data.
        for (int i = 0; i < 200 && kill(iPid, 0) == 0; ++i) usleep(10000);
        RunResult tStart = Run_Program({Bin_Path("kelvane-mysql-server-util"), "start"});
        ASSERT_EQ(tStart.iExit, 0) << "cycle " << iCycle;
        ASSERT_TRUE(Sandbox_Wait_Login(iPort, MARIADB_INITIAL_ROOT_PASSWORD));
        // Every id up to the last acknowledged one was acknowledged (a row
        // in flight at the kill may be there too, above it).
        ASSERT_EQ(Query_Number(iPort, "SELECT COUNT(*) FROM powercut.t WHERE id <= " + std::to_string(iAcked)), iAcked)
            << "cycle " << iCycle << ": committed rows lost";
        iNext = Query_Number(iPort, "SELECT COALESCE(MAX(id), 0) + 1 FROM powercut.t");
        ASSERT_GT(iNext, iAcked);
        ++nCyclesRun;
    }
    printf("power cut: %d cycles, %lld acknowledged rows, all there after every restart\n", nCyclesRun, iAcked);
    EXPECT_GE(nCyclesRun, 5);
    MYSQL* pConn = Connect(iPort);
    if (pConn) {
        mysql_query(pConn, "DROP DATABASE IF EXISTS powercut");
        mysql_close(pConn);
    }
    Sandbox_Stop_Server();
}

}  // namespace
