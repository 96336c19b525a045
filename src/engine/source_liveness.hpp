// Whether a source connection still holds the transaction it began. A driver
// may report a lost server only on the next request, and some answer a COMMIT
// on a dead connection with success (there is no transaction left to end), so
// the write session asks before it commits.
#pragma once

#include <optional>
#include <string>

#include "odbc/odbc.hpp"

namespace ovd::engine {

// What identifies the source at the moment a write transaction begins: for a
// database in a file (SQLite), the file itself, since writes into a file that
// was removed or replaced reach no database and its driver never says so.
class SourceIdentity {
public:
    // Reads it from an open connection; empty where the source is a server.
    static SourceIdentity of(odbc::Connection& conn);
    // Why the connection no longer reaches the source the transaction began
    // on, or nothing when it still does (as far as can be told). Asking the
    // driver may cost a round trip to the server.
    std::optional<std::string> lostSince(odbc::Connection& conn, bool askDriver) const;

private:
    std::string file_;
    bool known_ = false;
    unsigned long long device_ = 0, inode_ = 0;
};

}  // namespace ovd::engine
