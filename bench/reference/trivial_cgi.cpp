// The reference of bench_settings_get: a CGI program that does nothing but
// what every CGI program of ours must, linked with the same libraries as
// settings-cgi and touching each, so that loading them is in its time too.
#include <json-c/json.h>

#include <cstdio>

#include "cgi_agent.h"
#include "mariadb_lib.h"

int main() {
    O_APP_CGI_AGENT ocgiAgent(0);
    ocgiAgent.Print_Content_Type_Header();
    T_MYSQLD_OPTIONS tOpts;
    Get_Mysqld_Default(&tOpts);
    printf("{ \"success\": true, \"port\": %d, \"json\": \"%s\" }\n", tOpts.iPort, json_c_version());
    return 0;
}
