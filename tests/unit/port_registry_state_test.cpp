// The port registry against the build root's state database: result codes of
// every call, all-or-none changes, and moves from several processes at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "port_registry.h"

namespace {

// Given for a port that is registered already, be it to a move, an add or a reservation, and for
// two moves onto one port.
const int ERR_IN_USE = -318;
const int ERR_RESERVED = -319;
// ConcurrentMovesEndConsistent needs the most, four own ports and three shared ones, so this must
// stay at 7 or more.
const int N_PORTS = 8;

// A name no other test uses: the test's name, a tag and the process id.
std::string Unique_Name(const std::string& strTag) {
    const ::testing::TestInfo* ptInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("t-") + ptInfo->name() + "-" + strTag + "-" + std::to_string(getpid());
}

// Who has registered the port: the owner, "<free>", or the error code.
std::string Holder_Of(int iPort) {
    // Starts out null, so the free() at the end does no harm when the call hands back no record. A
    // port that is only reserved reads as "<free>" here.
    PT_PORT_REGISTER ptReg = nullptr;
    int iRet = Is_Port_Registered(iPort, &ptReg);
    std::string strHolder;
    if (iRet == 1 && ptReg)
        strHolder = ptReg->szOwner;
    else if (iRet == 0)
        strHolder = "<free>";
    else
        strHolder = "<error " + std::to_string(iRet) + ">";
    free(ptReg);
    return strHolder;
}

// With iPortEnd left at -1 the entry is a single port; otherwise it runs from iPort through
// iPortEnd, both included.
T_NET_PORT Net_Port(int iPort, int iPortEnd = -1) {
    T_NET_PORT tPort = {iPort, iPortEnd, 'T', 1, 2, 0, 0};
    return tPort;
}

// Gives each test two owner names of its own and eight consecutive ports, and clears both away
// afterwards. The range tests count on the ports being neighbours.
class PortRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        m_strOwner = Unique_Name("owner");
        m_strOther = Unique_Name("other");
        // A run of ports that nobody holds right now, starting somewhere
        // that depends on the process so reruns spread out.
        int iFirst = 20000 + getpid() % 20000;
        // Counts free ports from iFirst and, on meeting a held one, starts again just past it.
        // From 25000 with 25003 held, nFree is 3 and the next try starts at 25004. The bound at
        // 65000 ends the search.
        for (;;) {
            int nFree = 0;
            while (nFree < N_PORTS && Is_Port_Registered(iFirst + nFree, nullptr) == 0) ++nFree;
            if (nFree == N_PORTS || iFirst > 65000) break;
            iFirst += nFree + 1;
        }
        for (int i = 0; i < N_PORTS; ++i) p[i] = iFirst + i;
    }
    // gtest runs this after a failed ASSERT too. Dropping owners and reservations that a test
    // never made is harmless, so it simply goes through all of them.
    void TearDown() override {
        Set_Port_Register(m_strOwner.c_str(), 0, nullptr);
        Set_Port_Register(m_strOther.c_str(), 0, nullptr);
        for (const std::string& strOwner : m_ryMoreOwners) Set_Port_Register(strOwner.c_str(), 0, nullptr);
        for (int iPort : p) Reserve_Port(iPort, 0);
    }
    // iPrev must be the first port of a registration; for a range, iNew becomes its new first port
    // and the length stays.
    int Move(const std::string& strOwner, int iPrev, int iNew) {
        T_PORT_CHANGE tChange = {iPrev, iNew};
        return Change_Registered_Port_Number(strOwner.c_str(), 1, &tChange);
    }

    std::string m_strOwner;
    std::string m_strOther;
    std::vector<std::string> m_ryMoreOwners;  // removed at the end, too
    // Consecutive, so p[i] - p[0] is i.
    int p[N_PORTS] = {};
};

TEST_F(PortRegistry, RegistersAndReportsTheOwner) {
    T_NET_PORT tPort = Net_Port(p[0]);
    ASSERT_EQ(0, Set_Port_Register(m_strOwner.c_str(), 1, &tPort));
    EXPECT_EQ(1, Is_Port_Registered(p[0], nullptr));

    PT_PORT_REGISTER ptReg = nullptr;
    // The record handed out belongs to the caller, who has to free() it.
    ASSERT_EQ(1, Is_Port_Registered(p[0], &ptReg));
    ASSERT_NE(nullptr, ptReg);
    EXPECT_STREQ(m_strOwner.c_str(), ptReg->szOwner);
    EXPECT_EQ(p[0], ptReg->iPort);
    free(ptReg);

    // A free port leaves no record behind, whatever the pointer held.
    ptReg = reinterpret_cast<PT_PORT_REGISTER>(&tPort);
    EXPECT_EQ(0, Is_Port_Registered(p[1], &ptReg));
    EXPECT_EQ(nullptr, ptReg);
    // Ports run from 1 to 65535, so 0 and 65536 are the nearest values outside.
    for (int iBad : {0, -1, 65536}) EXPECT_EQ(-22, Is_Port_Registered(iBad, nullptr)) << iBad;
}

TEST_F(PortRegistry, MovesTheRegistration) {
    ASSERT_EQ(0, Add_Port_Register(m_strOwner.c_str(), p[0]));
    // What the settings page does: ask, then move.
    ASSERT_EQ(0, Is_Port_Registered(p[1], nullptr));
    ASSERT_EQ(0, Move(m_strOwner, p[0], p[1]));
    EXPECT_EQ("<free>", Holder_Of(p[0]));
    EXPECT_EQ(m_strOwner, Holder_Of(p[1]));

    // The same port is no change, and no failure.
    EXPECT_EQ(0, Move(m_strOwner, p[1], p[1]));
    EXPECT_EQ(m_strOwner, Holder_Of(p[1]));
}

TEST_F(PortRegistry, ChangeRefusesWithItsCodeAndChangesNothing) {
    ASSERT_EQ(0, Add_Port_Register(m_strOwner.c_str(), p[0]));
    ASSERT_EQ(0, Add_Port_Register(m_strOther.c_str(), p[2]));
    ASSERT_EQ(0, Reserve_Port(p[3], 1));
    const std::string strNobody = Unique_Name("nobody");
    const std::string strLong(64, 'o');
    // One object serves all the cases: the table stores its address, and the loop writes each
    // case's two ports into it before the call.
    T_PORT_CHANGE tChange = {p[0], p[1]};

    // The code tells the refusals apart: -42 when this owner has no registration at prev, even if
    // another owner has one there, and -22 when an argument is malformed. The in-use and reserved
    // codes concern the new port.
    struct Case {
        const char* pszName;
        const char* pszOwner;
        int nCount;
        PT_PORT_CHANGE ptChanges;
        int iPrev, iNew;
        int iExpect;
    } ryCases[] = {
        {"owner without registration", strNobody.c_str(), 1, &tChange, p[0], p[1], -42},
        {"no registration at prev", m_strOwner.c_str(), 1, &tChange, p[1], p[4], -42},
        {"prev is another owner's", m_strOwner.c_str(), 1, &tChange, p[2], p[4], -42},
        {"new taken by another owner", m_strOwner.c_str(), 1, &tChange, p[0], p[2], ERR_IN_USE},
        {"new reserved", m_strOwner.c_str(), 1, &tChange, p[0], p[3], ERR_RESERVED},
        {"NULL owner", nullptr, 1, &tChange, p[0], p[1], -22},
        {"empty owner", "", 1, &tChange, p[0], p[1], -22},
        {"owner of 64 bytes", strLong.c_str(), 1, &tChange, p[0], p[1], -22},
        {"owner with a newline", "app#a\nb", 1, &tChange, p[0], p[1], -22},
        {"count 0", m_strOwner.c_str(), 0, &tChange, p[0], p[1], -22},
        {"negative count", m_strOwner.c_str(), -1, &tChange, p[0], p[1], -22},
        {"NULL changes", m_strOwner.c_str(), 1, nullptr, p[0], p[1], -22},
        {"prev 0", m_strOwner.c_str(), 1, &tChange, 0, p[1], -22},
        {"new 0", m_strOwner.c_str(), 1, &tChange, p[0], 0, -22},
        {"new 65536", m_strOwner.c_str(), 1, &tChange, p[0], 65536, -22},
        {"negative prev", m_strOwner.c_str(), 1, &tChange, -5, p[1], -22},
    };
    // The whole state is checked after every case, so a refused call that still changed something
    // is reported under its own name and not under a later one.
    for (const Case& tCase : ryCases) {
        tChange.iPrevPort = tCase.iPrev;
        tChange.iNewPort = tCase.iNew;
        EXPECT_EQ(tCase.iExpect, Change_Registered_Port_Number(tCase.pszOwner, tCase.nCount, tCase.ptChanges))
            << tCase.pszName;
        EXPECT_EQ(m_strOwner, Holder_Of(p[0])) << tCase.pszName;
        EXPECT_EQ("<free>", Holder_Of(p[1])) << tCase.pszName;
        EXPECT_EQ(m_strOther, Holder_Of(p[2])) << tCase.pszName;
        // Holder_Of does not show reservations, so this tries to register p[3] instead: the
        // refusal proves that the reservation still stands.
        EXPECT_EQ(ERR_RESERVED, Add_Port_Register(m_strOther.c_str(), p[3])) << tCase.pszName;
        EXPECT_EQ("<free>", Holder_Of(p[4])) << tCase.pszName;
    }
}

TEST_F(PortRegistry, MovesAllOrNone) {
    ASSERT_EQ(0, Add_Port_Register(m_strOwner.c_str(), p[0]));
    ASSERT_EQ(0, Add_Port_Register(m_strOwner.c_str(), p[1]));
    ASSERT_EQ(0, Add_Port_Register(m_strOther.c_str(), p[2]));

    // The first move could succeed alone; the second runs into the other owner's p[2]. That p[4]
    // is still free afterwards shows the first was not kept.
    T_PORT_CHANGE ryBlocked[] = {{p[0], p[4]}, {p[1], p[2]}};
    EXPECT_EQ(ERR_IN_USE, Change_Registered_Port_Number(m_strOwner.c_str(), 2, ryBlocked));
    EXPECT_EQ(m_strOwner, Holder_Of(p[0]));
    EXPECT_EQ(m_strOwner, Holder_Of(p[1]));
    EXPECT_EQ("<free>", Holder_Of(p[4]));

    // Both targets checked against what stays, so a swap of the owner's own
    // ports is no clash; two moves onto one port are.
    T_PORT_CHANGE rySwap[] = {{p[0], p[1]}, {p[1], p[0]}};
    EXPECT_EQ(0, Change_Registered_Port_Number(m_strOwner.c_str(), 2, rySwap));
    T_PORT_CHANGE ryOnto[] = {{p[0], p[5]}, {p[1], p[5]}};
    EXPECT_EQ(ERR_IN_USE, Change_Registered_Port_Number(m_strOwner.c_str(), 2, ryOnto));
    // Naming one registration twice is a malformed request, -22, while two registrations aimed at
    // one port are a clash.
    T_PORT_CHANGE ryTwice[] = {{p[0], p[5]}, {p[0], p[6]}};
    EXPECT_EQ(-22, Change_Registered_Port_Number(m_strOwner.c_str(), 2, ryTwice));
    EXPECT_EQ(m_strOwner, Holder_Of(p[0]));
    EXPECT_EQ(m_strOwner, Holder_Of(p[1]));
    EXPECT_EQ("<free>", Holder_Of(p[5]));

    T_PORT_CHANGE ryBoth[] = {{p[0], p[4]}, {p[1], p[5]}};
    EXPECT_EQ(0, Change_Registered_Port_Number(m_strOwner.c_str(), 2, ryBoth));
    EXPECT_EQ("<free>", Holder_Of(p[0]));
    EXPECT_EQ("<free>", Holder_Of(p[1]));
    EXPECT_EQ(m_strOwner, Holder_Of(p[4]));
    EXPECT_EQ(m_strOwner, Holder_Of(p[5]));
}

TEST_F(PortRegistry, ReservedPortCannotBeRegistered) {
    // Registered first, so that the attempt to reserve p[0] below meets a port in use.
    ASSERT_EQ(0, Add_Port_Register(m_strOther.c_str(), p[0]));
    ASSERT_EQ(0, Reserve_Port(p[3], 1));
    EXPECT_EQ(0, Reserve_Port(p[3], 1));
    EXPECT_EQ("<free>", Holder_Of(p[3])) << "a reservation is no registration";

    T_NET_PORT tPort = Net_Port(p[3]);
    EXPECT_EQ(ERR_RESERVED, Set_Port_Register(m_strOwner.c_str(), 1, &tPort));
    EXPECT_EQ(ERR_RESERVED, Add_Port_Register(m_strOwner.c_str(), p[3]));
    EXPECT_EQ(ERR_IN_USE, Reserve_Port(p[0], 1));
    EXPECT_EQ(-22, Reserve_Port(0, 1));

    // The same tPort that was refused above is accepted once the reservation is lifted, so nothing
    // else stood in its way.
    EXPECT_EQ(0, Reserve_Port(p[3], 0));
    EXPECT_EQ("<free>", Holder_Of(p[3]));
    EXPECT_EQ(0, Set_Port_Register(m_strOwner.c_str(), 1, &tPort));
}

TEST_F(PortRegistry, SetReplacesTheOwnersPorts) {
    T_NET_PORT ryTwo[] = {Net_Port(p[0]), Net_Port(p[1])};
    ASSERT_EQ(0, Set_Port_Register(m_strOwner.c_str(), 2, ryTwo));
    ASSERT_EQ(0, Add_Port_Register(m_strOther.c_str(), p[2]));
    T_NET_PORT tOne = Net_Port(p[4]);
    // Set gives the owner exactly this list, so p[0] and p[1] are dropped. Add_Port_Register keeps
    // what the owner already has.
    ASSERT_EQ(0, Set_Port_Register(m_strOwner.c_str(), 1, &tOne));
    EXPECT_EQ("<free>", Holder_Of(p[0]));
    EXPECT_EQ("<free>", Holder_Of(p[1]));
    EXPECT_EQ(m_strOwner, Holder_Of(p[4]));

    // Taking another owner's port fails as a whole: the old set stays.
    T_NET_PORT ryClash[] = {Net_Port(p[5]), Net_Port(p[2])};
    EXPECT_EQ(ERR_IN_USE, Set_Port_Register(m_strOwner.c_str(), 2, ryClash));
    EXPECT_EQ(m_strOwner, Holder_Of(p[4]));
    EXPECT_EQ("<free>", Holder_Of(p[5]));

    // Each of these lists is refused before anything changes. Ranges include their end, so p[5] to
    // p[6] overlaps a single p[6]. Rows with one entry leave the second element zeroed.
    struct Case {
        const char* pszName;
        int nCount;
        T_NET_PORT ryPorts[2];
    } ryBad[] = {
        {"port 0", 1, {Net_Port(0)}},
        {"port 65536", 1, {Net_Port(65536)}},
        {"end below port", 1, {Net_Port(p[5], p[5] - 1)}},
        {"end above 65535", 1, {Net_Port(65530, 65536)}},
        {"the same port twice", 2, {Net_Port(p[5]), Net_Port(p[5])}},
        {"overlapping ranges", 2, {Net_Port(p[5], p[6]), Net_Port(p[6])}},
        {"negative count", -1, {Net_Port(p[5])}},
    };
    for (Case& tCase : ryBad) {
        EXPECT_EQ(-22, Set_Port_Register(m_strOwner.c_str(), tCase.nCount, tCase.ryPorts)) << tCase.pszName;
        EXPECT_EQ(m_strOwner, Holder_Of(p[4])) << tCase.pszName;
    }
    // A null list is accepted only with a count of 0, where it clears the owner, as the call
    // further down does. An empty owner is refused even then.
    EXPECT_EQ(-22, Set_Port_Register(m_strOwner.c_str(), 1, nullptr));
    EXPECT_EQ(-22, Set_Port_Register("", 0, nullptr));

    EXPECT_EQ(0, Set_Port_Register(m_strOwner.c_str(), 0, nullptr));
    EXPECT_EQ("<free>", Holder_Of(p[4]));
    EXPECT_EQ(m_strOther, Holder_Of(p[2]));
}

TEST_F(PortRegistry, RangeCoversItsPortsAndMovesWhole) {
    // One registration of three ports, p[0] to p[2]: each of them reads as held, and neither an
    // add nor a reservation can take one out of it.
    T_NET_PORT tRange = Net_Port(p[0], p[2]);
    ASSERT_EQ(0, Set_Port_Register(m_strOwner.c_str(), 1, &tRange));
    EXPECT_EQ(m_strOwner, Holder_Of(p[1]));
    EXPECT_EQ(m_strOwner, Holder_Of(p[2]));
    EXPECT_EQ(ERR_IN_USE, Add_Port_Register(m_strOther.c_str(), p[1]));
    EXPECT_EQ(ERR_IN_USE, Reserve_Port(p[2], 1));

    // A move names the range by its first port; inside it there is none.
    EXPECT_EQ(-42, Move(m_strOwner, p[1], p[5]));
    ASSERT_EQ(0, Add_Port_Register(m_strOther.c_str(), p[6]));
    EXPECT_EQ(ERR_IN_USE, Move(m_strOwner, p[0], p[4]));  // p4..p6 reaches the other's p6
    // The range becomes p[3] to p[5], ending just before the other owner's p[6].
    ASSERT_EQ(0, Move(m_strOwner, p[0], p[3]));
    EXPECT_EQ("<free>", Holder_Of(p[0]));
    EXPECT_EQ("<free>", Holder_Of(p[2]));
    for (int i = 3; i <= 5; ++i) EXPECT_EQ(m_strOwner, Holder_Of(p[i])) << i;
    // Three ports from 65534 would end at 65536, so the move is refused as invalid.
    EXPECT_EQ(-22, Move(m_strOwner, p[3], 65534));  // the range would end past 65535
}

// Several processes move their own owners in and out of a few shared ports.
// Every process knows where its owner must be from its own results; at the
// end the registry must agree with all of them.
TEST_F(PortRegistry, ConcurrentMovesEndConsistent) {
    const int nWorkers = 4;
    const int nRounds = 30;
    // Filled through the fixture's list, so that TearDown removes the workers' registrations as
    // well.
    std::vector<std::string>& ryOwners = m_ryMoreOwners;
    for (int k = 0; k < nWorkers; ++k) {
        ryOwners.push_back(Unique_Name("w" + std::to_string(k)));
        ASSERT_EQ(0, Add_Port_Register(ryOwners[k].c_str(), p[k]));
    }
    // Index 0 is a worker's own port, 1..3 the shared ones.
    auto Place = [&](int k, int iIndex) { return iIndex == 0 ? p[k] : p[nWorkers + iIndex - 1]; };

    std::vector<pid_t> ryPids;
    // Empties the stdio buffers before the fork, so no child starts with a copy of pending output.
    fflush(nullptr);
    for (int k = 0; k < nWorkers; ++k) {
        pid_t pid = fork();
        if (pid == 0) {
            // Where the worker believes its owner is; it changes only when a move returns 0.
            int iAt = 0;
            for (int i = 0; i < nRounds; ++i) {
                // Even rounds aim at a shared port, odd ones at home. Worker 1 goes for 2, 0, 3,
                // 0, 1 and so on. Four workers want three ports, so workers 0 and 3 aim at the
                // same one in every round.
                int iTo = i % 2 ? 0 : 1 + (k + i / 2) % 3;
                // After a lost attempt the worker is still at home, and the next odd round has
                // nothing to move.
                if (iTo == iAt) continue;
                T_PORT_CHANGE tChange = {Place(k, iAt), Place(k, iTo)};
                int iRet = Change_Registered_Port_Number(ryOwners[k].c_str(), 1, &tChange);
                // Losing a shared port to another worker is expected, and the worker stays where
                // it is. Any other code ends the child: -42 exits with 142, well clear of the
                // places 0 to 3.
                if (iRet == 0)
                    iAt = iTo;
                else if (iRet != ERR_IN_USE)
                    _exit(100 + (-iRet % 100));  // a code the parent reports
            }
            _exit(iAt);  // no gtest teardown in the child
        }
        ASSERT_GT(pid, 0);
        ryPids.push_back(pid);
    }
    std::vector<int> ryAt;
    for (pid_t pid : ryPids) {
        int iStatus = 0;
        ASSERT_EQ(pid, waitpid(pid, &iStatus, 0));
        ASSERT_TRUE(WIFEXITED(iStatus));
        // A status of 0 to 3 is the worker's last place; a higher one is 100 plus the failed
        // move's code, which the message turns back.
        ASSERT_LT(WEXITSTATUS(iStatus), 4) << "a move failed with code -" << WEXITSTATUS(iStatus) - 100;
        ryAt.push_back(WEXITSTATUS(iStatus));
    }
    std::vector<std::string> ryExpect(N_PORTS, "<free>");
    for (int k = 0; k < nWorkers; ++k) {
        int iPort = Place(k, ryAt[k]);
        // Compares the workers' own results with each other before the registry is asked, so a
        // port granted twice is caught even if the registry shows one holder.
        ASSERT_EQ("<free>", ryExpect[iPort - p[0]]) << "two workers believe they hold port " << iPort;
        ryExpect[iPort - p[0]] = ryOwners[k];
    }
    // Goes over all seven ports in play, so a port that a worker left must read as free again.
    for (int i = 0; i < nWorkers + 3; ++i) EXPECT_EQ(ryExpect[i], Holder_Of(p[i])) << "port " << p[i];
}

}  // namespace
