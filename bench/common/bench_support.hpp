// What the timed drivers share: the figures of one scan and how they are
// measured in a child process, the private ODBC configuration, and the
// bench table in SQLite and PostgreSQL.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "odbc/odbc.hpp"

namespace ovd::bench {

struct Figures {
    long long rows = 0;
    double seconds = 0;     // wall clock
    double cpuSeconds = 0;  // this process's user + system time (a server's work is not in it)
    long peakGrowthKiB = 0;
    double checksum = 0;
};

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), -1 when missing.
long vmKiB(const char* field);
// An environment variable, empty when unset.
std::string env(const char* name);
// This process's CPU time so far, in seconds.
double cpuNow();
// Runs a scan and records its wall clock, CPU time and the growth of peak memory.
Figures measure(const std::function<void(Figures&)>& scan);

// The child side of a scan: prints the figures as one line for scanInChild.
void printFigures(const Figures& f);
// Runs this program again as "--scan WAY", so the scan's peak memory is its
// own, and reads back the line printFigures wrote.
Figures scanInChild(const std::string& way);

// Makes a private temporary folder named after `prefix` holding an ODBC
// configuration with the SQLite and PostgreSQL drivers, and points
// ODBCSYSINI/ODBCINI at it. Returns the folder, empty when it cannot be made.
std::string makeOdbcConfig(const char* prefix);

// A linked table connects only through a data source configured on this
// machine: writes the connect string's attributes, all but UID and PWD, as
// the data source `name` into the private configuration makeOdbcConfig made,
// and returns the connect string a linked table stores ("DSN=name;UID=..;PWD=..").
std::string registerDataSource(const std::string& name, const std::string& connectString);

// Writes the bench table (id, qty, label, price, made) with `rows` rows to
// DIR/bench.sqlite and returns its path.
std::string makeSqliteFile(const std::string& dir, long rows);

// The connect string for a database of the server OVD_PG_HOST, OVD_PG_PORT,
// OVD_PG_USER and OVD_PG_PASSWORD name.
std::string pgConnect(const std::string& db);
// Creates the database `db` with the bench table of `rows` rows, analysed
// when `analyze` is set.
void makePgDatabase(const std::shared_ptr<odbc::Environment>& envh, const std::string& db, long rows, bool analyze);
// Drops the database `db`, closing its connections.
void dropPgDatabase(const std::shared_ptr<odbc::Environment>& envh, const std::string& db);

// The same for the MariaDB server OVD_MARIADB_HOST, OVD_MARIADB_PORT,
// OVD_MARIADB_USER and OVD_MARIADB_PASSWORD name (scripts/mariadb-test-server).
std::string mariaConnect(const std::string& db);
void makeMariaDatabase(const std::shared_ptr<odbc::Environment>& envh, const std::string& db, long rows);
void dropMariaDatabase(const std::shared_ptr<odbc::Environment>& envh, const std::string& db);

}  // namespace ovd::bench
