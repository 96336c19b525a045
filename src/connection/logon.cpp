/*
 * Builds the connect string for Log On and holds one ODBC connection together with the table list
 * it read, then mirrors that list into the table tree. open and openForList each close any held
 * connection first and turn every failure, including a NUL byte in the connect string, into a
 * LogonResult instead of an exception. columnNames and openConnection only answer while a
 * connection is open, and an entry's index in entryNames is its index in tables_. fillTableTree
 * takes the entry names and a listing test, never the connection itself.
 */
#include "connection/logon.hpp"

namespace ovd::connection {

std::string logonConnectString(const std::string& dsn, const std::string& username,
                               const std::string& password) {
    // An empty "uid=" or "pwd=" would override what the data source keeps in
    // odbc.ini with nothing: left out, the data source's own values apply.
    std::vector<std::pair<std::string, std::string>> attributes{{"dsn", dsn}};
    // With dsn "Sales" and both other values empty, only the dsn pair is passed on, so the string
    // names just the data source.
    if (!username.empty()) attributes.emplace_back("uid", username);
    if (!password.empty()) attributes.emplace_back("pwd", password);
    return odbc::buildConnectString(attributes);
}

std::string_view shortTableName(std::string_view entryName) {
    const auto dot = entryName.find('.');
    // "dbo.Orders" gives "Orders", "Orders" stays whole, and "x." gives an empty name.
    return dot == std::string_view::npos ? entryName : entryName.substr(dot + 1);
}

namespace {
// Prefers the driver's own text and falls back to what() when the driver gave none.
std::string messageOf(const odbc::OdbcError& e) {
    std::string text = e.driverMessage();
    return text.empty() ? std::string(e.what()) : text;
}
}  // namespace

SourceConnection::SourceConnection() : env_(std::make_shared<odbc::Environment>()) {}

SourceConnection::~SourceConnection() { close(); }

LogonResult SourceConnection::open(const std::string& connectString) {
    LogonResult result;
    // Closing comes before clearing so a failed or rejected Log On never leaves the previous
    // source's connection or list behind.
    close();
    tables_.clear();
    // The driver manager reads a connect string up to its first NUL: the rest
    // would be dropped unseen, and what is left could name another source.
    if (connectString.find('\0') != std::string::npos) {
        result.error = "The data source name, user name or password holds a NUL byte.";
        return result;
    }
    try {
        connection_ = std::make_unique<odbc::Connection>(env_);
        connection_->open(connectString);
        tables_ = connection_->tables();
        result.connected = true;
    } catch (const odbc::OdbcError& e) {
        tables_.clear();
        result.error = messageOf(e);
    } catch (const std::exception& e) {
        tables_.clear();
        result.error = e.what();
    }
    return result;
}

LogonResult SourceConnection::openForList(const std::string& connectString, std::vector<odbc::TableRef> tables) {
    LogonResult result;
    close();
    // The given list is kept even when the NUL check below rejects the string.
    tables_ = std::move(tables);
    if (connectString.find('\0') != std::string::npos) {
        result.error = "The data source name, user name or password holds a NUL byte.";
        return result;
    }
    try {
        connection_ = std::make_unique<odbc::Connection>(env_);
        connection_->open(connectString);
        result.connected = true;
    } catch (const odbc::OdbcError& e) {
        // Resetting makes isOpen false, so openConnection hands out null after a failed open.
        connection_.reset();
        result.error = messageOf(e);
    } catch (const std::exception& e) {
        connection_.reset();
        result.error = e.what();
    }
    return result;
}

void SourceConnection::close() noexcept {
    if (connection_) connection_->close();
    connection_.reset();
}

bool SourceConnection::isOpen() const noexcept { return connection_ && connection_->isOpen(); }

std::vector<std::string> SourceConnection::entryNames() const {
    std::vector<std::string> names;
    names.reserve(tables_.size());
    // Order is kept, so entry i here is tables_[i] as columnNames expects.
    for (const auto& t : tables_) names.push_back(t.displayName());
    return names;
}

std::vector<std::string> SourceConnection::columnNames(size_t index) {
    std::vector<std::string> names;
    // An index past the list, or no open connection, gives an empty list rather than an error.
    if (!isOpen() || index >= tables_.size()) return names;
    try {
        for (auto& c : connection_->columns(tables_[index])) names.push_back(std::move(c.name));
    } catch (const std::exception&) {
        names.clear();  // a failure report without its column lines
    }
    return names;
}

void fillTableTree(TableTree& tree, const std::string& sourceCaption,
                   const std::vector<std::string>& entryNames,
                   const std::function<bool(std::string_view tableName)>& isListed) {
    // The tree is emptied before the upper nodes are set, so table nodes from an earlier Log On
    // never remain.
    tree.removeAll();
    tree.addUpperNodes(sourceCaption, kCaptionNode);
    tree.reserve(entryNames.size());
    for (const auto& entry : entryNames) {
        const std::string_view name = shortTableName(entry);
        // An empty isListed ticks nothing. "dbo.Orders" becomes a node captioned "Orders" whose
        // sourceName keeps "dbo.Orders".
        tree.addTable(std::string(name), isListed && isListed(name) ? 1 : 0, entry);
    }
}

}  // namespace ovd::connection
