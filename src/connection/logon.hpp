// Logging on to an ODBC data source: the connect string, the connection that
// is held until Log Off, its table list, and the tree that Log On builds.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection/table_tree.hpp"
#include "odbc/odbc.hpp"

namespace ovd::connection {

// "dsn=" + dsn + ";uid=" + user + ";pwd=" + password + ";", without "uid="
// or "pwd=" when that value is empty, so the data source's own user name and
// password (odbc.ini) stay in force. A value is put in as typed unless it
// could change the string's meaning (a ";", a brace, a leading or trailing
// blank): then it travels brace-quoted as one value.
std::string logonConnectString(const std::string& dsn, const std::string& username,
                               const std::string& password);

// Table name of a table-list entry: the part after its first "." (the whole
// name when it has none). "dbo.Orders" -> "Orders", "a.b.c" -> "b.c".
std::string_view shortTableName(std::string_view entryName);

// The caption of the node below the data-source node.
inline constexpr const char* kCaptionNode = "Link Checked Tables";

struct LogonResult {
    bool connected = false;   // the connection opened and the list was read
    std::string error;        // the driver's message when either failed
};

// The held connection (objConnection) and the table list read at Log On.
class SourceConnection {
public:
    // Makes the ODBC environment; throws odbc::OdbcError when it cannot.
    SourceConnection();
    ~SourceConnection();
    SourceConnection(const SourceConnection&) = delete;
    SourceConnection& operator=(const SourceConnection&) = delete;

    // Opens a fresh connection (an open one is closed first) without any
    // prompt and reads the table list. Never throws: a failure leaves an
    // empty list and the driver's message in the result.
    LogonResult open(const std::string& connectString);
    // Opens a connection of its own to a source whose list another
    // connection read (a link run's, for the column lists of its reports):
    // the list is taken as given, not read again. Never throws.
    LogonResult openForList(const std::string& connectString, std::vector<odbc::TableRef> tables);
    void close() noexcept;
    bool isOpen() const noexcept;

    // The table list in the driver's order, as the last open read it.
    const std::vector<odbc::TableRef>& tables() const noexcept { return tables_; }
    // Entry names as the list shows them, owner prefix included.
    std::vector<std::string> entryNames() const;
    // Column names of entry i in source order; empty when they cannot be read.
    std::vector<std::string> columnNames(size_t index);
    // The open connection, for reads of one table of the list (the preview);
    // null when none is open.
    odbc::Connection* openConnection() noexcept { return isOpen() ? connection_.get() : nullptr; }

private:
    std::shared_ptr<odbc::Environment> env_;
    std::unique_ptr<odbc::Connection> connection_;
    std::vector<odbc::TableRef> tables_;
};

// Rebuilds the tree as Log On does: the data-source node, the caption node,
// then one table node per entry in list order, ticked when isListed says so.
void fillTableTree(TableTree& tree, const std::string& sourceCaption,
                   const std::vector<std::string>& entryNames,
                   const std::function<bool(std::string_view tableName)>& isListed);

}  // namespace ovd::connection
