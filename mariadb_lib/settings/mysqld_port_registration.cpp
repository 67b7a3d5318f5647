// The package's entry in the platform's port registry, which follows the
// port that the option files name.
#include <cstdlib>
#include <cstring>

#include "mariadb_lib.h"
#include "mysqld_result_codes.h"
#include "port_registry.h"

// The registration record's fixed fields: one TCP port, forwarding allowed.
enum { nTypeTcp = 84, nAllowFwd = 1, nEnableFwd = 2 };

int Register_Mysqld_Port(int iPort) {
    T_NET_PORT tryPort;
    memset(&tryPort, 0, sizeof tryPort);
    tryPort.iPort = iPort;
    tryPort.iPortEnd = -1;
    tryPort.idType = nTypeTcp;
    tryPort.idAllowFwd = nAllowFwd;
    tryPort.idEnableFwd = nEnableFwd;
    tryPort.iPreseved = 0;
    tryPort.mFlags = 0;
    return Set_Port_Register(MARIADB_PORT_OWNER, 1, &tryPort);
}

// What the package has registered: how many registrations, and whether one
// of them is exactly the port.
struct T_OWN_PORTS {
    int iPort;
    int nCount;
    int bHasPort;
};

static int Visit_Registration(const char* pszOwner, int iPort, int iPortEnd, void* pvCtx) {
    T_OWN_PORTS* ptOwn = static_cast<T_OWN_PORTS*>(pvCtx);
    if (strcmp(pszOwner, MARIADB_PORT_OWNER) != 0) return 0;
    ++ptOwn->nCount;
    if (iPort == ptOwn->iPort && iPortEnd == -1) ptOwn->bHasPort = 1;
    return 0;
}

int Align_Mysqld_Port_Registration(int iPort) {
    T_OWN_PORTS tOwn = {iPort, 0, 0};
    int iRet = For_Each_Port_Register(Visit_Registration, &tOwn);
    if (iRet < 0) return iRet;
    if (tOwn.nCount == 0) return RC_NO_DATA;
    if (tOwn.nCount == 1 && tOwn.bHasPort) return 0;
    return Register_Mysqld_Port(iPort);
}

int Move_Mysqld_Port_Registration(int iPrevPort, int iNewPort) {
    if (iNewPort == iPrevPort) {
        Align_Mysqld_Port_Registration(iNewPort);
        return 0;
    }
    PT_PORT_REGISTER ptReg = nullptr;
    int bTaken = Is_Port_Registered(iNewPort, &ptReg) == 1 && ptReg && strcmp(ptReg->szOwner, MARIADB_PORT_OWNER) != 0;
    free(ptReg);
    if (bTaken) return MARIADB_ERR_PORT_TAKEN;
    T_PORT_CHANGE rytPortChange[1] = {{iPrevPort, iNewPort}};
    int iRet = Change_Registered_Port_Number(MARIADB_PORT_OWNER, 1, rytPortChange);
    // A registration that a change cut off half way left on another port of
    // the package's is put on the new port: the registry follows the files.
    if (iRet == RC_NO_DATA) iRet = Align_Mysqld_Port_Registration(iNewPort);
    return iRet;
}
