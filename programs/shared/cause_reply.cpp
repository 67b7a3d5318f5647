// The "cause" member of the web replies.
#include "cause_reply.h"

#include <json-c/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mariadb_lib.h"
#include "mysqld_option_comment_out.h"
#include "port_registry.h"

enum { nPortTries = 200, nFirstFreePort = 3307 };

static void Add_Text(PT_JSON ptj, const char* pszKey, const std::string& str) {
    Json_Dict_Add_Str(ptj, pszKey, Json_Valid_Utf8(str.c_str()).c_str());
}

long long Suggest_Buffer_Pool_Bytes(long long cbMemory) {
    if (cbMemory <= 0) return -1;
    const long long cbStep = 16LL << 20;
    long long cb = cbMemory / 4 / cbStep * cbStep;
    return cb < 2 * cbStep ? 2 * cbStep : cb;
}

// 1 when a TCP socket binds to the port on every interface now.
static int Port_Binds(int iPort) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    int iOn = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof iOn);
    struct sockaddr_in tAddr = {};
    tAddr.sin_family = AF_INET;
    tAddr.sin_port = htons(static_cast<uint16_t>(iPort));
    tAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    int bBinds = bind(fd, reinterpret_cast<struct sockaddr*>(&tAddr), sizeof tAddr) == 0;
    close(fd);
    return bBinds;
}

int Suggest_Free_Port(int iAfter) {
    int iStart = iAfter > 0 && iAfter < 65535 ? iAfter + 1 : nFirstFreePort;
    for (int i = 0; i < nPortTries; ++i) {
        int iPort = iStart + i;
        if (iPort > 65535) iPort -= 65535 - 1024;
        if (Is_Port_Registered(iPort, nullptr) == 1) continue;
        if (Port_Binds(iPort)) return iPort;
    }
    return 0;
}

PT_JSON Cause_To_Json(const T_START_CAUSE& tCause) {
    PT_JSON ptjCause = Json_Dict_Init();
    PT_JSON ptjFacts = Json_Dict_Init();
    PT_JSON ptjLines = json_object_new_array();
    PT_JSON ptjRemedies = json_object_new_array();
    Add_Text(ptjCause, "key", tCause.strKey);
    for (const std::string& strLine : tCause.ryLines)
        json_object_array_add(ptjLines, json_object_new_string(Json_Valid_Utf8(strLine.c_str()).c_str()));
    json_object_object_add(ptjCause, "lines", ptjLines);
    auto Remedy = [&](const char* pszName) { json_object_array_add(ptjRemedies, json_object_new_string(pszName)); };
    const std::string& strKey = tCause.strKey;
    int iRecoveryLevel = Get_Mysqld_Recovery_Level();
    if (strKey == MARIADB_CAUSE_PORT_IN_USE) {
        if (tCause.iPort > 0) Json_Dict_Add_Int(ptjFacts, "port", tCause.iPort);
        int iFree = Suggest_Free_Port(tCause.iPort);
        if (iFree > 0) {
            Json_Dict_Add_Int(ptjFacts, "suggested_port", iFree);
            Remedy("choose_port");
        }
    } else if (strKey == MARIADB_CAUSE_DISK_FULL) {
        Json_Put_Int(ptjFacts, "free_bytes", tCause.cbFree);
        PT_JSON ptjUsers = json_object_new_array();
        int bAnyRemovable = 0;
        for (const T_SPACE_USER& tUser : tCause.rySpaceUsers) {
            PT_JSON ptjUser = Json_Dict_Init();
            Add_Text(ptjUser, "path", tUser.strPath);
            Json_Put_Int(ptjUser, "bytes", tUser.cbSize);
            Json_Dict_Add_Bool(ptjUser, "removable", tUser.bRemovable);
            json_object_array_add(ptjUsers, ptjUser);
            bAnyRemovable |= tUser.bRemovable;
        }
        json_object_object_add(ptjFacts, "largest_files", ptjUsers);
        if (bAnyRemovable) Remedy("remove_logs");
    } else if (strKey == MARIADB_CAUSE_MEMORY) {
        Json_Put_Int(ptjFacts, "memory_bytes", tCause.cbMemory);
        Json_Put_Int(ptjFacts, "buffer_pool_bytes", tCause.cbBufferPool);
        long long cbSuggested = Suggest_Buffer_Pool_Bytes(tCause.cbMemory);
        if (cbSuggested > 0) {
            Json_Put_Int(ptjFacts, "suggested_buffer_pool_bytes", cbSuggested);
            Remedy("lower_buffer_pool");
        }
    } else if (strKey == MARIADB_CAUSE_PERMISSIONS) {
        if (!tCause.strFile.empty()) Add_Text(ptjFacts, "file", tCause.strFile);
        Remedy("repair_permissions");
    } else if (strKey == MARIADB_CAUSE_DAMAGED_DATA && !tCause.strDataFolder.empty()) {
        // Found before any server ran: recovery mode has nothing to open.
        Add_Text(ptjFacts, "data_folder", tCause.strDataFolder);
        if (!tCause.strTable.empty()) Add_Text(ptjFacts, "table", tCause.strTable);
    } else if (strKey == MARIADB_CAUSE_DAMAGED_DATA || strKey == MARIADB_CAUSE_VERSION_MISMATCH) {
        if (!tCause.strTable.empty()) Add_Text(ptjFacts, "table", tCause.strTable);
        Json_Dict_Add_Int(ptjFacts, "recovery_level_max", MARIADB_RECOVERY_LEVEL_MAX);
        // A start in recovery mode that failed was at the level of the
        // mode's file (a stopped server's file is the mode it started in):
        // the next level is offered, up to the highest safe one; past it
        // only a restore or a hand with the files helps.
        if (iRecoveryLevel > 0) Json_Dict_Add_Int(ptjFacts, "recovery_level", iRecoveryLevel);
        if (iRecoveryLevel < MARIADB_RECOVERY_LEVEL_MAX) Remedy("recover");
    } else if (strKey == MARIADB_CAUSE_SYSTEM_TABLES) {
        if (!tCause.strTable.empty()) Add_Text(ptjFacts, "table", tCause.strTable);
    } else if (strKey == MARIADB_CAUSE_BAD_OPTION) {
        if (!tCause.strOption.empty()) Add_Text(ptjFacts, "option", tCause.strOption);
        if (!tCause.strFile.empty()) Add_Text(ptjFacts, "file", tCause.strFile);
        if (tCause.iLine > 0) Json_Dict_Add_Int(ptjFacts, "line", tCause.iLine);
        // Offered only where the act would take the file; it checks again.
        if (tCause.iLine > 0 && !tCause.strOption.empty() && Is_Mysqld_Package_Option_File(tCause.strFile))
            Remedy("comment_out_option");
    }
    // Whatever failed, a start in recovery mode can be left for a normal
    // one (files mended by hand, say): the banner that offers it shows
    // only while a server runs in the mode.
    if (iRecoveryLevel > 0) Remedy("leave_recovery");
    json_object_object_add(ptjCause, "facts", ptjFacts);
    json_object_object_add(ptjCause, "remedies", ptjRemedies);
    return ptjCause;
}
