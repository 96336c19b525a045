// One include for the SQLite API. Built into the loadable extension, every
// call must go through the routine table the host hands over (the host may
// carry its own copy of SQLite); built into the program, calls go direct.
#pragma once

#ifdef OVD_SQLITE_EXTENSION
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT3
#else
#include <sqlite3.h>
#endif
