/*
 * Records which file a file-based source's database lives in when a write transaction begins, and
 * later tells whether the connection or that file was lost. SourceIdentity::of keeps the file name
 * with the device and inode numbers stat reports; lostSince may first ask the driver whether the
 * connection is dead, then stats the name again and compares. For a server source, or when the
 * name or stat fails, the identity stays unknown and only the driver's answer counts.
 */
#include "engine/source_liveness.hpp"

#include <sys/stat.h>

#include "base/text.hpp"
#include "odbc/driver_profile.hpp"

namespace ovd::engine {

namespace {

// SQL_DATABASE_NAME without throwing: "" where the driver has none.
std::string databaseName(odbc::Connection& conn) {
    char buf[4096];
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetInfo(conn.handle(), SQL_DATABASE_NAME, buf, sizeof buf, &len);
    // A failed call, an empty name, or a length that fills the buffer (the name could be cut
    // short) all give the empty string.
    if (!SQL_SUCCEEDED(rc) || len <= 0 || static_cast<size_t>(len) >= sizeof buf) return {};
    return std::string(buf, static_cast<size_t>(len));
}

bool isFileDatabase(odbc::Connection& conn) {
    try {
        // A profile that cannot be read counts as no file database, so the identity stays unknown.
        return conn.profile().product.fileDatabase;
    } catch (const odbc::OdbcError&) {
        return false;
    }
}

}  // namespace

SourceIdentity SourceIdentity::of(odbc::Connection& conn) {
    SourceIdentity id;
    if (!isFileDatabase(conn)) return id;
    id.file_ = databaseName(conn);
    struct stat st {};
    if (id.file_.empty() || ::stat(id.file_.c_str(), &st) != 0) return id;
    id.known_ = true;
    id.device_ = static_cast<unsigned long long>(st.st_dev);
    id.inode_ = static_cast<unsigned long long>(st.st_ino);
    return id;
}

std::optional<std::string> SourceIdentity::lostSince(odbc::Connection& conn, bool askDriver) const {
    // Drivers that keep track (PostgreSQL's, MariaDB's) know a connection
    // that failed; the others answer that they cannot tell.
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (askDriver && SQL_SUCCEEDED(SQLGetConnectAttr(conn.handle(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) &&
        dead == SQL_CD_TRUE)
        return std::string("the connection to the data source was lost");
    if (!known_) return std::nullopt;
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) return "the database file '" + file_ + "' was removed";
    // The same name with another device or inode means a different file now stands under it.
    if (static_cast<unsigned long long>(st.st_dev) != device_ || static_cast<unsigned long long>(st.st_ino) != inode_)
        return "the database file '" + file_ + "' was replaced";
    return std::nullopt;
}

}  // namespace ovd::engine
