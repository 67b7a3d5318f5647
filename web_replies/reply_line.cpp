#include "reply_line.h"

#include <cstdio>

void Print_Success_Line() {
    fputs("{ \"success\": true }\n", stdout);
    fflush(stdout);
}

void Print_Code_Line(int iCode) {
    printf("{ \"success\": false, \"error_code\": %d }\n", iCode);
    fflush(stdout);
}

void Print_Message_Line(int iCode, const char* pszMsg) {
    printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s\" }\n", iCode, pszMsg);
    fflush(stdout);
}

void Print_Numbered_Message_Line(int iCode, const char* pszMsg, int iNumber) {
    printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s (%d)\" }\n", iCode, pszMsg, iNumber);
    fflush(stdout);
}

const char* Log_User(const char* pszUser, const char* pszFallback) {
    return pszUser && pszUser[0] ? pszUser : pszFallback;
}
