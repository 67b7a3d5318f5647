// The appliance's port registry: which owner uses which TCP port. Every call
// is one transaction on the platform's state database, so a check and its
// change are never split by another writer.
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

// 1 when the port is registered (or reserved), 0 when free, negative errno on
// failure. When pptReg is not NULL and the port is taken, *pptReg receives a
// record allocated with malloc that the caller frees with free(); else NULL.
int Is_Port_Registered(int iPort, PT_PORT_REGISTER* pptReg);
// Moves the owner's registrations, all or none: 0 moved (also when a port
// stays the same); -22 bad owner, count or port; -42 the owner has no
// registration at iPrevPort; -318 iNewPort is registered by another owner;
// -319 iNewPort is reserved; -12 out of memory; other negative errno on failure.
int Change_Registered_Port_Number(const char* pszOwner, int nCount, PT_PORT_CHANGE ptChanges);
// Replaces every registration of the owner by these ports. 0; -22 bad
// arguments; -318 a port belongs to another owner; -319 reserved; -errno.
int Set_Port_Register(const char* pszOwner, int nCount, PT_NET_PORT ptPorts);

// Administration (platformctl): reserve or free a port for the system.
int Reserve_Port(int iPort, int bReserve);

#endif
