// The appliance's port registry: which owner uses which TCP port. Every call
// is one transaction on the platform's state database, so a check and its
// change are never split by another writer.
//
// An owner is a name of 1 to 63 bytes without control characters. A
// registration is one port, or a range of ports, of one owner; ranges never
// overlap. A reserved port belongs to the system: nobody can register it.
#ifndef PLATFORM_PORT_REGISTRY_H
#define PLATFORM_PORT_REGISTRY_H

#include <stdint.h>

typedef struct _T_PORT_CHANGE_ {
    int32_t iPrevPort;
    int32_t iNewPort;
} T_PORT_CHANGE, *PT_PORT_CHANGE;

typedef struct _T_NET_PORT_ {
    int32_t iPort;
    int32_t iPortEnd;   // -1: a single port
    int8_t idType;      // 84 ('T'): TCP
    int8_t idAllowFwd;
    int8_t idEnableFwd;
    int8_t iPreseved;
    int32_t mFlags;
} T_NET_PORT, *PT_NET_PORT;

typedef struct _T_PORT_REGISTER_ {
    char szOwner[64];
    int32_t iPort;
} T_PORT_REGISTER, *PT_PORT_REGISTER;

// 1 when an owner has registered the port, 0 when not (a reserved port is no
// registration: a move or registration onto it is refused with -319), -22 for
// a port outside 1..65535, another negative errno on failure. When pptReg is
// not NULL it is set to NULL first; when the port is registered, *pptReg
// receives a record allocated with malloc that the caller frees with free():
// the owner and the port.
int Is_Port_Registered(int iPort, PT_PORT_REGISTER* pptReg);
// Moves the owner's registrations that start at each iPrevPort to iNewPort
// (a range keeps its length), all or none: 0 moved (a change whose ports are
// the same is skipped, nothing checked); -22 bad owner, count (1..1024), port
// or a doubled iPrevPort; -42 the owner has no registration starting at
// iPrevPort; -318 iNewPort is taken by another registration; -319 iNewPort
// is reserved; -12 out of memory; other negative errno on failure.
int Change_Registered_Port_Number(const char* pszOwner, int nCount, PT_PORT_CHANGE ptChanges);
// Replaces every registration of the owner by these ports (nCount 0 removes
// them all). 0; -22 bad arguments (owner, count above 1024, port outside
// 1..65535, iPortEnd neither -1 nor from iPort to 65535, overlapping ports);
// -318 a port belongs to another owner; -319 reserved; -errno.
int Set_Port_Register(const char* pszOwner, int nCount, PT_NET_PORT ptPorts);

// Administration (platformctl): reserve or free a port for the system.
// 0 (also when nothing changes); -22 bad port; -318 when reserving a port
// that an owner registered; -errno.
int Reserve_Port(int iPort, int bReserve);
// Administration (platformctl): adds one TCP port to the owner's
// registrations, keeping the others. 0 (also when the owner has it already);
// -22 bad owner or port; -318 another owner's; -319 reserved; -errno.
int Add_Port_Register(const char* pszOwner, int iPort);
// Calls pfnVisit for every registration, ordered by owner and port, with
// iPortEnd -1 for a single port. The owner text is valid during the call.
// Stops at the first non-zero result of pfnVisit and returns it; else 0 or
// a negative errno.
int For_Each_Port_Register(int (*pfnVisit)(const char* pszOwner, int iPort, int iPortEnd, void* pvCtx),
                           void* pvCtx);

#endif
