# The package's fixed locations, the initial root password and the app's
# identifier, set here once.
# From them the build writes, into the build folder:
#   generated/pakyard_layout.h  the macros the programs and the tests use;
#   pakyard-layout.sh           the same values for the scripts to source
#                               (make-sandbox, demo, stop-demo, the browser test);
#   package/reset_pw.sql        the password reset init file, which gives root
#                               the initial password, as the package holds it.
# Every location is written under the compiled-in root PAKYARD_ROOT_CLEAN
# (empty in an appliance build); the values below are those of the appliance.

set(PAKYARD_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(PAKYARD_LAYOUT_SHELL_FILE ${CMAKE_BINARY_DIR}/pakyard-layout.sh)
set(PAKYARD_RESET_PW_SQL_FILE ${CMAKE_BINARY_DIR}/package/reset_pw.sql)

# TEXT as the body of a C string literal: backslashes and double quotes escaped.
function(pakyard_c_text out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# TEXT as one shell word: in single quotes, each of its own as '\''.
function(pakyard_shell_word out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()

# A control character would end a C string, a comment or a line of SQL.
string(ASCII 1 _first)
string(ASCII 31 _last)
string(ASCII 127 _del)
foreach(setting PAKYARD_ROOT MARIADB_INITIAL_ROOT_PASSWORD)
  if("${${setting}}" MATCHES "[${_first}-${_last}${_del}]")
    message(FATAL_ERROR "${setting} may not hold control characters")
  endif()
endforeach()

set(PAKYARD_LAYOUT_C "")
set(PAKYARD_LAYOUT_SHELL "")
# Sets NAME to PATH (as seen from the root) and writes it, under the root, into
# the header as a macro and into the shell file as a variable of that name.
# COMMENT lines go before it in the header.
macro(pakyard_location name path)
  set(${name} "${path}")
  foreach(line ${ARGN})
    string(APPEND PAKYARD_LAYOUT_C "// ${line}\n")
  endforeach()
  pakyard_c_text(_c "${path}")
  string(APPEND PAKYARD_LAYOUT_C "#define ${name} PAKYARD_ROOT \"${_c}\"\n")
  pakyard_shell_word(_word "${PAKYARD_ROOT_CLEAN}${path}")
  string(APPEND PAKYARD_LAYOUT_SHELL "${name}=${_word}\n")
endmacro()

# Which of the two layouts the build compiles in: "appliance", the storage
# appliance's own (the locations below as the appliance has them), or
# "debian", where a Debian package keeps its files beside the distribution's
# own database server: programs under /usr/lib/pakyard-mariadb, settings under
# /etc/pakyard-mariadb, state and data under /var/lib/pakyard-mariadb, the
# logs under /var/log/pakyard-mariadb and what lives only while it runs under
# /run/pakyard-mariadb. The same code builds both. PAKYARD_PKG_BIN_DIR,
# PAKYARD_PKG_WWW_DIR and PAKYARD_PKG_SHARE_DIR are where the package keeps
# what the build installs: the programs, the settings page, and the web
# server's configuration template with its writer; only the install rules use
# them.
set(PAKYARD_LAYOUT appliance CACHE STRING "Layout of the fixed locations: appliance or debian")
set_property(CACHE PAKYARD_LAYOUT PROPERTY STRINGS appliance debian)
if(PAKYARD_LAYOUT STREQUAL "appliance")
  set(_pkg "/usr/local/Pakyard/mariadb")
  set(_binary "${_pkg}/data/binary/")
  set(_conf "${_pkg}/data/conf")
  set(_pid "/var/run/mysqld.pid")
  set(_db_version "${_pkg}/data/database_version")
  set(_enable_list "/usr/builtin/etc/pakyard/MariaEnable.log")
  set(_console_state "/var/run/pakyard-mariadb-console")
  set(_state_db "/var/lib/pakyard/platform.db")
  set(_lock "/var/lock/pakyard")
  set(PAKYARD_PKG_BIN_DIR "${_pkg}/bin")
  set(PAKYARD_PKG_WWW_DIR "${_pkg}/www")
  set(PAKYARD_PKG_SHARE_DIR "${_pkg}")
elseif(PAKYARD_LAYOUT STREQUAL "debian")
  # The package's own names throughout, so that it never meets the
  # distribution's server (/var/lib/mysql, /etc/mysql, /run/mysqld).
  set(PAKYARD_DEB_NAME pakyard-mariadb)
  set(_lib "/usr/lib/${PAKYARD_DEB_NAME}")
  set(_run "/run/${PAKYARD_DEB_NAME}")
  set(_pkg "/var/lib/${PAKYARD_DEB_NAME}")
  set(_binary "${_lib}/binary/")
  set(_conf "/etc/${PAKYARD_DEB_NAME}")
  set(_pid "${_run}/mariadbd.pid")
  set(_db_version "${_pkg}/database_version")
  set(_enable_list "${_pkg}/MariaEnable.log")
  set(_console_state "${_run}/console")
  set(_state_db "${_pkg}/platform/platform.db")
  set(_lock "/run/lock/${PAKYARD_DEB_NAME}")
  set(PAKYARD_PKG_BIN_DIR "${_lib}/bin")
  set(PAKYARD_PKG_WWW_DIR "${_lib}/www")
  set(PAKYARD_PKG_SHARE_DIR "${_lib}")
else()
  message(FATAL_ERROR "PAKYARD_LAYOUT is appliance or debian, not ${PAKYARD_LAYOUT}")
endif()

# The MariaDB app package.
pakyard_location(MARIADB_PKG_DIR "${_pkg}")
pakyard_location(MARIADB_BINARY_DIR "${_binary}"
  "The server's base folder, given to the database installer, with the slash.")
pakyard_location(MARIADB_DAEMON_PATH "${MARIADB_BINARY_DIR}sbin/mariadbd")
pakyard_location(MARIADB_INSTALL_DB_PATH "${MARIADB_BINARY_DIR}bin/mysql_install_db")
pakyard_location(MARIADB_ADMIN_PATH "${MARIADB_BINARY_DIR}bin/mysqladmin")
pakyard_location(MARIADB_UPGRADE_PATH "${MARIADB_BINARY_DIR}bin/mysql_upgrade")
pakyard_location(MARIADB_CLIENT_PATH "${MARIADB_BINARY_DIR}bin/mysql"
  "The command-line client, run through the package's wrapper like the other"
  "tools.")
pakyard_location(MARIADB_CONF_DIR "${_conf}")
pakyard_location(MARIADB_SERVICE_CONF "${MARIADB_CONF_DIR}/kelvane.conf")
pakyard_location(MARIADB_SERVER_CNF "${MARIADB_CONF_DIR}/conf.d/kelvane_my.cnf")
pakyard_location(MARIADB_SERVER_DEFAULTS "${MARIADB_CONF_DIR}/my.cnf"
  "The package's main option file, which the server reads and which includes"
  "the server option file: where the server's socket and error log are named.")
pakyard_location(MARIADB_PID_FILE "${_pid}")
pakyard_location(MARIADB_DATA_DIR "${MARIADB_PKG_DIR}/mysql")
pakyard_location(MARIADB_DATA_BAK_DIR "${MARIADB_PKG_DIR}/mysql_bak")
pakyard_location(MARIADB_INSTALL_MARK "${MARIADB_PKG_DIR}/mysql.installing"
  "Stands while a new database is being installed into the data folder: a"
  "folder that still has it was left half-built and is installed afresh.")
pakyard_location(MARIADB_ENABLE_LIST "${_enable_list}")
pakyard_location(MARIADB_RESET_PW_SQL "${MARIADB_CONF_DIR}/reset_pw.sql")
pakyard_location(MARIADB_INITIAL_PASSWORD_FILE "${MARIADB_CONF_DIR}/initial_root_password"
  "The private setting (0600, one line) that, where it is, gives a new"
  "database's root its password and the reset its initial one in place of"
  "MARIADB_INITIAL_ROOT_PASSWORD. The Debian package writes a random one.")
pakyard_location(MARIADB_DB_VERSION_FILE "${_db_version}")
pakyard_location(MARIADB_MANIFEST "${MARIADB_PKG_DIR}/CONTROL/config.json")
pakyard_location(MARIADB_CONSOLE_STATE_DIR "${_console_state}"
  "What server-cgi's status keeps between calls: the data folder's size with"
  "its time, and since when the server has not responded. Made on first use.")

# The platform's own state.
pakyard_location(PLATFORM_STATE_DB "${_state_db}"
  "The one SQLite database that holds the port registry, the event logs, the"
  "app-package records, the users and the login sessions.")
pakyard_location(PLATFORM_LOCK_DIR "${_lock}"
  "Folder of the sidecar lock files of Get_File_Lock and the configuration writers.")
pakyard_location(PLATFORM_MARIADB_MANIFEST "${MARIADB_MANIFEST}"
  "What Is_Mariadb_Database_Upgraded looks at: the package manifest and the data folder.")
pakyard_location(PLATFORM_MARIADB_DATA_DIR "${MARIADB_DATA_DIR}")

# What the Debian package's maintainer scripts and units need besides: for
# the scripts only, not compiled in (the programs read the socket and the
# error log from the main option file).
macro(pakyard_shell_value name value)
  pakyard_shell_word(_word "${value}")
  string(APPEND PAKYARD_LAYOUT_SHELL "${name}=${_word}\n")
endmacro()
if(PAKYARD_LAYOUT STREQUAL "debian")
  set(PAKYARD_RUN_DIR "${_run}")
  set(PAKYARD_LOG_DIR "/var/log/${PAKYARD_DEB_NAME}")
  set(MARIADB_SOCKET "${_run}/mariadbd.sock")
  set(MARIADB_ERROR_LOG "${PAKYARD_LOG_DIR}/mariadb.err")
  set(MARIADB_TMP_DIR "${_pkg}/tmp")
  set(PAKYARD_WEB_PEM "${_conf}/console.pem")
  pakyard_location(PAKYARD_WEB_CERT "${_conf}/console.crt"
    "The console's certificate, which the install makes: the page shows its"
    "fingerprint. Only a layout whose console speaks HTTPS defines it.")
  pakyard_location(PAKYARD_WEB_CONF "${_conf}/lighttpd.conf"
    "The console's web server (lighttpd): its configuration, which the install"
    "writes, and its pid file.")
  pakyard_location(PAKYARD_WEB_PID_FILE "${_run}/lighttpd.pid")
  pakyard_location(PAKYARD_WEB_NETWORK_FILE "${_pkg}/console-web/network.conf"
    "The administrator's choice to open the console to the network: the"
    "lighttpd settings that the configuration includes (every *.conf of its"
    "folder), written by server-cgi; none, loopback only. Kept over a"
    "reinstall and an upgrade, gone with a purge.")
  string(APPEND PAKYARD_LAYOUT_C "// The console's service, which systemd restarts when the choice changes.\n"
    "#define PAKYARD_WEB_UNIT \"${PAKYARD_DEB_NAME}-console.service\"\n")
  pakyard_shell_value(PAKYARD_DEB_NAME "${PAKYARD_DEB_NAME}")
  foreach(name PAKYARD_PKG_BIN_DIR PAKYARD_PKG_SHARE_DIR PAKYARD_RUN_DIR PAKYARD_LOG_DIR MARIADB_SOCKET
      MARIADB_ERROR_LOG MARIADB_TMP_DIR PAKYARD_WEB_PEM)
    pakyard_shell_value(${name} "${PAKYARD_ROOT_CLEAN}${${name}}")
  endforeach()
  # Not 3306: the distribution's mariadb-server, which the package depends on,
  # takes it (its service is enabled on install), and a port chosen by what
  # runs at install time would move under the user when that changes.
  pakyard_shell_value(MARIADB_DEFAULT_PORT 3307)
  pakyard_shell_value(PAKYARD_WEB_DEFAULT_PORT 8307)
endif()

# The app's identifier toward the appliance's logins, for which every web
# program checks a session.
set(MARIADB_APP_ID "MariaDB-10.0-1.0")

pakyard_c_text(PAKYARD_ROOT_C "${PAKYARD_ROOT_CLEAN}")
pakyard_c_text(MARIADB_INITIAL_ROOT_PASSWORD_C "${MARIADB_INITIAL_ROOT_PASSWORD}")
pakyard_shell_word(PAKYARD_ROOT_SHELL "${PAKYARD_ROOT_CLEAN}")
pakyard_shell_word(MARIADB_INITIAL_ROOT_PASSWORD_SHELL "${MARIADB_INITIAL_ROOT_PASSWORD}")
pakyard_shell_word(PAKYARD_PROGRAM_DIR_SHELL "${PAKYARD_PROGRAM_DIR}")
pakyard_shell_word(PAKYARD_RESET_PW_SQL_SHELL "${PAKYARD_RESET_PW_SQL_FILE}")
# In the init file the password stands in a quoted SQL literal.
string(REPLACE "\\" "\\\\" MARIADB_INITIAL_ROOT_PASSWORD_SQL "${MARIADB_INITIAL_ROOT_PASSWORD}")
string(REPLACE "'" "''" MARIADB_INITIAL_ROOT_PASSWORD_SQL "${MARIADB_INITIAL_ROOT_PASSWORD_SQL}")

configure_file(${CMAKE_CURRENT_LIST_DIR}/pakyard_layout.h.in ${PAKYARD_GENERATED_DIR}/pakyard_layout.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/pakyard-layout.sh.in ${PAKYARD_LAYOUT_SHELL_FILE} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/reset_pw.sql.in ${PAKYARD_RESET_PW_SQL_FILE} @ONLY)
