/*
 * Sorts a file into an output database, another readable file or an unreadable one, without
 * running anything it holds. A plain read of the first 16 bytes turns away anything that is not
 * SQLite before SQLite sees it. Only then is the file opened read-only and its schema table
 * checked for both catalogue tables. A system or SQLite failure becomes Unreadable, with its
 * message in reason.
 */
#include "engine/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/sqlite_api.hpp"

namespace ovd::engine {

namespace {

// An SQLite file starts with these 16 bytes; anything else is no output,
// and SQLite is not even asked to open it.
bool hasSqliteHeader(const std::string& path, std::string& reason) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    char head[16] = {};
    ssize_t n = 0;
    do {
        n = ::read(fd, head, sizeof head);
    } while (n < 0 && errno == EINTR);
    // Saved before close(), which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (n < 0) {
        reason = std::strerror(err);
        return false;
    }
    // A short read, such as a 10-byte file, returns false with reason left empty.
    return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, "SQLite format 3\0", sizeof head) == 0;
}

}  // namespace

OutputProbe probeOutputFile(const std::string& path) {
    OutputProbe probe;
    if (!hasSqliteHeader(path, probe.reason)) {
        // An empty reason means the file was read but its header did not match; a set reason means
        // open or read failed.
        probe.kind = probe.reason.empty() ? OutputKind::Other : OutputKind::Unreadable;
        return probe;
    }
    sqlite3* db = nullptr;
    // Read-only: a probe never changes the file, and reading the schema
    // table runs nothing the file holds.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* s = nullptr;
        rc = sqlite3_prepare_v2(db,
                                "SELECT count(*) FROM sqlite_schema WHERE type = 'table'"
                                " AND name IN ('ovd_properties', 'ovd_linked_tables')",
                                -1, &s, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(s);
        if (rc == SQLITE_ROW) {
            // Both tables must exist: a count of 1 is Other.
            probe.kind = sqlite3_column_int(s, 0) == 2 ? OutputKind::Output : OutputKind::Other;
        } else if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
            probe.kind = OutputKind::Other;
        } else {
            probe.kind = OutputKind::Unreadable;
            probe.reason = sqlite3_errmsg(db);
        }
        sqlite3_finalize(s);
    } else {
        probe.kind = OutputKind::Unreadable;
        // db can be null when the open failed before a handle was made, so SQLite's generic text
        // for rc is used then.
        probe.reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
    sqlite3_close_v2(db);
    return probe;
}

}  // namespace ovd::engine
