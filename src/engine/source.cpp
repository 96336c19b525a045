#include "engine/source.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"
#include "engine/type_codes.hpp"
#include "odbc/driver_profile.hpp"

namespace ovd::engine {

std::string SourceKey::fieldsText() const {
    std::vector<std::string> entries;
    for (const auto& [column, descending] : columns) entries.push_back((descending ? "-" : "+") + column);
    return joinIndexFields(entries);
}

std::vector<std::string> splitIndexFields(std::string_view fields) {
    std::vector<std::string> out;
    std::string entry;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i] != ';') {
            entry += fields[i];
        } else if (i + 1 < fields.size() && fields[i + 1] == ';') {
            entry += ';';
            ++i;
        } else {
            out.push_back(std::move(entry));
            entry.clear();
        }
    }
    out.push_back(std::move(entry));
    return out;
}

std::string joinIndexFields(const std::vector<std::string>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        if (&entry != &entries.front()) out += ';';
        for (char c : entry) out += c == ';' ? std::string(";;") : std::string(1, c);
    }
    return out;
}

SourceTableMissing::SourceTableMissing(const std::string& table)
    : std::runtime_error("The data source has no table '" + table + "'.") {}

namespace {

// The output keeps "uid=;pwd=" as written; sent as they are, they would
// override the user name and password the data source keeps in odbc.ini with
// nothing. Empty ones are left out; anything else goes as written.
std::string withoutEmptyCredentials(const std::string& connect) {
    auto pairs = odbc::parseConnectString(connect);
    const auto before = pairs.size();
    std::erase_if(pairs, [](const std::pair<std::string, std::string>& p) {
        const std::string key = base::lowerAscii(base::trimBlanks(p.first));
        return (key == "uid" || key == "pwd") && p.second.empty();
    });
    return pairs.size() == before ? connect : odbc::buildConnectString(pairs);
}

}  // namespace

std::string driverConnectString(const std::string& linkConnect) {
    static constexpr char kPrefix[] = "odbc;";
    if (linkConnect.size() >= 5) {
        bool match = true;
        for (size_t i = 0; i < 5 && match; ++i)
            match = std::tolower(static_cast<unsigned char>(linkConnect[i])) == kPrefix[i];
        if (match) return withoutEmptyCredentials(linkConnect.substr(5));
    }
    return withoutEmptyCredentials(linkConnect);
}

namespace {

// The SQLite driver waits for another writer's lock for as long as its own
// setting says (100 seconds unless the data source sets another), whatever the
// statement's time limit. A shorter query limit bounds that wait too.
constexpr SQLULEN kSqliteDriverLockWait = 100;

std::string lockWaitOption(const odbc::DriverTraits& driver) {
    if (!driver.lockWaitOption) return {};
    const SQLULEN seconds = odbc::timeoutsFromSettings().statement;
    if (seconds == 0 || seconds >= kSqliteDriverLockWait) return {};
    return "Timeout=" + std::to_string(seconds * 1000) + ";";
}

std::shared_ptr<odbc::Connection> openConnection(const std::shared_ptr<odbc::Environment>& env,
                                                 const std::string& linkConnect) {
    std::string connect = driverConnectString(linkConnect);
    auto conn = std::make_shared<odbc::Connection>(env);
    // Some drivers buffer whole result sets unless told otherwise; the options
    // that make them stream depend on the driver. The driver manager's
    // configuration names it, so one connect takes them; should the driver
    // connected say otherwise, it connects again with its own.
    const auto optionsFor = [](const odbc::DriverTraits& driver) {
        return std::string(driver.streamingOptions) + lockWaitOption(driver);
    };
    if (!connect.empty() && connect.back() != ';') connect += ';';
    const std::string expected = optionsFor(odbc::driverTraitsFor(env->driverFileFor(connect)));
    // The whole string each driver is sent is checked again, options and all:
    // a linked table's connect string may come from a file another made.
    conn->open(connect + expected, odbc::ConnectForm::Link);
    const std::string streaming = optionsFor(conn->profile().driver);
    if (streaming != expected) {
        conn->close();
        conn->open(connect + streaming, odbc::ConnectForm::Link);
    }
    return conn;
}

}  // namespace

std::shared_ptr<odbc::Environment> SourcePool::environment() {
    std::lock_guard lock(mutex_);
    if (!env_) env_ = std::make_shared<odbc::Environment>();
    return env_;
}

std::shared_ptr<odbc::Connection> SourcePool::connection(const std::string& linkConnect) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(linkConnect);
    if (it != connections_.end()) return it->second;
    if (!env_) env_ = std::make_shared<odbc::Environment>();
    // Opened under the lock: two threads asking at once share one connection.
    auto conn = openConnection(env_, linkConnect);
    connections_.emplace(linkConnect, conn);
    return conn;
}

void SourcePool::forget(const std::string& linkConnect) {
    std::lock_guard lock(mutex_);
    connections_.erase(linkConnect);
    catalogues_.erase(linkConnect);
    definitions_.erase(linkConnect);
}

bool SourcePool::holds(const std::string& linkConnect, const std::shared_ptr<odbc::Connection>& conn) const {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(linkConnect);
    return it != connections_.end() && it->second == conn;
}

size_t SourcePool::openCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void SourcePool::noteStatement(const std::string& sql, bool prepared) {
    std::lock_guard lock(mutex_);
    ++statistics_.statements;
    if (prepared) ++statistics_.prepared;
    statistics_.lastStatement = sql;
}

void SourcePool::noteRows(uint64_t rows) {
    std::lock_guard lock(mutex_);
    statistics_.rowsFetched += rows;
}

SourceStatistics SourcePool::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

std::optional<odbc::TableRef> SourcePool::lookupTable(const std::string& linkConnect, odbc::Connection& conn,
                                                      const std::string& sourceTable) {
    auto cat = catalogues_.find(linkConnect);
    if (cat == catalogues_.end()) {
        std::unordered_map<std::string, odbc::TableRef> byName;
        for (auto& t : conn.tables()) byName.emplace(t.displayName(), std::move(t));  // first of a name wins
        cat = catalogues_.emplace(linkConnect, std::move(byName)).first;
    }
    auto hit = cat->second.find(sourceTable);
    if (hit != cat->second.end()) return hit->second;
    // Made since the list was read, or a name the list spells differently.
    return conn.findTable(sourceTable);
}

int typeCodeOf(const odbc::ColumnInfo& c) {
    // A column declared without a type (SQLite) holds any kind of value and
    // changes none: in the linked table too, where BLOB declares that.
    if (base::trimBlanks(c.typeName).empty()) return kTypeVarBinary;
    // PostgreSQL's money comes as a double from its driver, which loses
    // cents beyond 2^53: it is read as the exact decimal it is.
    if (base::lowerAscii(c.typeName) == "money") return kTypeDecimal;
    return typeCodeFor(c.sqlType, static_cast<long>(c.columnSize), c.decimalDigits, c.isUnsigned);
}

SourceDescription SourcePool::describe(const std::string& linkConnect, const std::string& sourceTable) {
    auto conn = connection(linkConnect);
    // The catalogue calls share the connection: one describe at a time.
    std::lock_guard lock(mutex_);
    auto ref = lookupTable(linkConnect, *conn, sourceTable);
    if (!ref) throw SourceTableMissing(sourceTable);
    auto columns = conn->columns(*ref);
    if (columns.empty() && !conn->findTable(sourceTable)) {
        // Dropped since the list was read.
        catalogues_.erase(linkConnect);
        definitions_.erase(linkConnect);
        throw SourceTableMissing(sourceTable);
    }
    SourceDescription d;
    for (const auto& c : columns)
        d.columns.push_back({c.name, typeCodeOf(c)});
    std::vector<odbc::IndexInfo> keys = conn->primaryKey(*ref);
    if (keys.empty() || keys.front().columns.empty()) keys = conn->uniqueIndexes(*ref);
    for (const auto& k : keys) {
        if (k.columns.empty()) continue;
        d.key = SourceKey{k.name.empty() ? std::string("PrimaryKey") : k.name, k.columns};
        break;
    }
    const auto notNull = [&](const std::string& name) {
        for (const auto& c : columns)
            if (c.name == name) return !c.nullable;
        return false;
    };
    std::vector<std::string> names;
    std::vector<int> types;
    for (const auto& c : d.columns) {
        names.push_back(c.name);
        types.push_back(c.type);
    }
    auto defs = definitions_.find(linkConnect);
    if (defs == definitions_.end()) defs = definitions_.emplace(linkConnect, readTableDefinitions(*conn)).first;
    d.orders = readSourceOrders(*conn, *ref, names, types, &defs->second);
    // An SQLite table's rowid column is never null, whatever its declaration says.
    const bool rowidKey = d.key && d.key->columns.size() == 1 && conn->profile().product.product == odbc::Product::SQLite &&
                          [&] {
                              for (size_t i = 0; i < d.columns.size(); ++i)
                                  if (d.columns[i].name == d.key->columns[0].first)
                                      return i < d.orders.size() && d.orders[i] == SourceOrder::Integers;
                              return false;
                          }();
    d.keyNotNull = d.key && (rowidKey || std::all_of(d.key->columns.begin(), d.key->columns.end(),
                                                     [&](const auto& k) { return notNull(k.first); }));
    d.fromClause = conn->qualifiedName(*ref);
    d.sourceName = ref->name;
    d.dbms = conn->dbmsName();
    d.quote = conn->identifierQuote();
    return d;
}

}  // namespace ovd::engine
