// Fixed locations of the platform's own state, all under the compiled-in root:
// PLATFORM_STATE_DB, PLATFORM_LOCK_DIR and what Is_Mariadb_Database_Upgraded
// reads (PLATFORM_MARIADB_MANIFEST, PLATFORM_MARIADB_DATA_DIR). They are set
// in package/layout.cmake; the build writes them into pakyard_layout.h.
#ifndef PLATFORM_PATHS_H
#define PLATFORM_PATHS_H

#include "pakyard_layout.h"

#endif
