// Everything the platform offers, for programs that want it all.
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include "app_pkg.h"
#include "cgi_agent.h"
#include "conf_file.h"
#include "convert.h"
#include "event_log.h"
#include "file_lock.h"
#include "file_util.h"
#include "json_util.h"
#include "platform_paths.h"
#include "port_registry.h"
#include "process.h"
#include "session.h"

#endif
