#include "odbc/odbc.hpp"
#include "odbc/driver_profile.hpp"
#include "odbc/odbc_internal.hpp"

#include <algorithm>
#include <map>

#include "base/text.hpp"

namespace ovd::odbc {

using namespace detail;
using base::lowerAscii;

namespace {

// Reads one character cell of a catalogue result whole; nullopt for NULL.
std::optional<std::string> getText(SQLHSTMT stmt, SQLUSMALLINT col) {
    std::string out;
    char buf[512];
    for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        check(rc, SQL_HANDLE_STMT, stmt, "Cannot read a catalogue value");
        if (ind == SQL_NULL_DATA) return std::nullopt;
        if (rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf))) {
            out.append(buf, sizeof buf - 1);
            continue;
        }
        out.append(buf, static_cast<size_t>(ind));
        break;
    }
    return out;
}

std::optional<long> getLong(SQLHSTMT stmt, SQLUSMALLINT col) {
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    check(SQLGetData(stmt, col, SQL_C_SLONG, &v, 0, &ind), SQL_HANDLE_STMT, stmt,
          "Cannot read a catalogue value");
    if (ind == SQL_NULL_DATA) return std::nullopt;
    return v;
}

// Catalogue arguments: nullptr for "not given", else the text.
SQLCHAR* arg(const std::string* s) {
    return s ? reinterpret_cast<SQLCHAR*>(const_cast<char*>(s->c_str())) : nullptr;
}
SQLSMALLINT argLen(const std::string* s) { return s ? static_cast<SQLSMALLINT>(s->size()) : 0; }

// A statement handle for one catalogue call.
struct CatalogStmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    explicit CatalogStmt(SQLHDBC dbc) {
        check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_HANDLE_DBC, dbc, "Cannot make a statement");
        setStatementTimeout(h, timeoutsFromSettings().statement);
    }
    ~CatalogStmt() {
        if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
    CatalogStmt(const CatalogStmt&) = delete;
    CatalogStmt& operator=(const CatalogStmt&) = delete;
    bool fetch(const char* context) {
        SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA) return false;
        check(rc, SQL_HANDLE_STMT, h, context);
        return true;
    }
};

}  // namespace

std::vector<TableRef> Connection::tables() {
    CatalogStmt st(hdbc_);
    // A schema pattern of "%" lists every schema; some drivers list only the
    // default one when it is left out.
    const std::string schema = "%", table = "%", types = "TABLE,VIEW";
    check(SQLTables(st.h, nullptr, 0, arg(&schema), argLen(&schema), arg(&table), argLen(&table),
                    arg(&types), argLen(&types)),
          SQL_HANDLE_STMT, st.h, "Cannot list the tables");
    std::vector<TableRef> out;
    while (st.fetch("Cannot list the tables")) {
        TableRef t;
        t.catalog = getText(st.h, 1).value_or("");
        t.schema = getText(st.h, 2).value_or("");
        t.name = getText(st.h, 3).value_or("");
        t.type = getText(st.h, 4).value_or("");
        if (inOwnCatalog(t)) out.push_back(std::move(t));
    }
    return out;
}

bool Connection::inOwnCatalog(const TableRef& table) {
    if (!catalog_) {
        char buf[512];
        SQLINTEGER len = 0;
        SQLRETURN rc = SQLGetConnectAttr(hdbc_, SQL_ATTR_CURRENT_CATALOG, buf, sizeof buf, &len);
        catalog_ = SQL_SUCCEEDED(rc) ? std::string(buf, static_cast<size_t>(std::clamp<SQLINTEGER>(len, 0, sizeof buf - 1)))
                                     : std::string();
    }
    // Without a schema the catalog is the only thing that tells two tables
    // of one name apart, and the short names the program shows drop it.
    return catalog_->empty() || table.catalog.empty() || !table.schema.empty() || table.catalog == *catalog_;
}

namespace {

// Escapes the search-pattern characters of a catalogue pattern argument:
// the wildcards, and the escape character itself unless the driver takes
// it as itself where it escapes no wildcard.
std::string escapePattern(const std::string& s, const std::string& esc, bool wildcardsOnly) {
    if (esc.empty()) return s;
    std::string out;
    for (char c : s) {
        if (c == '_' || c == '%' || (!wildcardsOnly && esc.find(c) == 0)) out += esc;
        out += c;
    }
    return out;
}

}  // namespace

// A name holding no escape character matches itself as a pattern, and a
// driver takes it as it is: the SQLite driver answers a plain name in less
// than half the time of an escaped one. What its "_" or "%" matches besides
// is dropped where the rows are read.
std::string Connection::namePattern(const std::string& name) {
    if (!escape_) escape_ = getInfoText(hdbc_, SQL_SEARCH_PATTERN_ESCAPE, "Cannot read the search escape");
    return name.find_first_of(*escape_) == std::string::npos
               ? name
               : escapePattern(name, *escape_, profile().driver.escapesWildcardsOnly);
}

std::optional<TableRef> Connection::findTable(std::string_view displayName) {
    // Asks the catalogue for the one table rather than reading the whole list,
    // so resolving every table of a large source stays linear. A name such as
    // "a.b.c" may split anywhere, and a table without schema may hold dots.
    const std::string types = "TABLE,VIEW";
    std::vector<std::pair<std::string, std::string>> tries{{"%", std::string(displayName)}};
    for (size_t dot = displayName.find('.'); dot != std::string_view::npos; dot = displayName.find('.', dot + 1))
        tries.emplace_back(namePattern(std::string(displayName.substr(0, dot))),
                           std::string(displayName.substr(dot + 1)));
    for (size_t i = 0; i < tries.size(); ++i) {
        const std::string schema = tries[i].first;
        const std::string table = namePattern(tries[i].second);
        CatalogStmt st(hdbc_);
        check(SQLTables(st.h, nullptr, 0, arg(&schema), argLen(&schema), arg(&table), argLen(&table), arg(&types),
                        argLen(&types)),
              SQL_HANDLE_STMT, st.h, "Cannot list the tables");
        while (st.fetch("Cannot list the tables")) {
            TableRef t;
            t.catalog = getText(st.h, 1).value_or("");
            t.schema = getText(st.h, 2).value_or("");
            t.name = getText(st.h, 3).value_or("");
            t.type = getText(st.h, 4).value_or("");
            if (t.displayName() == displayName && inOwnCatalog(t)) return t;
        }
    }
    return std::nullopt;
}

std::vector<ColumnInfo> Connection::columns(const TableRef& table) {
    CatalogStmt st(hdbc_);
    const std::string catalog = table.catalog;
    const std::string schema = namePattern(table.schema);
    const std::string name = namePattern(table.name);
    check(SQLColumns(st.h, table.catalog.empty() ? nullptr : arg(&catalog), argLen(&catalog),
                     table.schema.empty() ? nullptr : arg(&schema), argLen(&schema), arg(&name), argLen(&name),
                     nullptr, 0),
          SQL_HANDLE_STMT, st.h, "Cannot list the columns");
    std::vector<ColumnInfo> out;
    while (st.fetch("Cannot list the columns")) {
        // A pattern (and a driver without a working escape) may match more
        // than the one table.
        if (getText(st.h, 2).value_or("") != table.schema || getText(st.h, 3).value_or("") != table.name)
            continue;
        ColumnInfo c;
        c.name = getText(st.h, 4).value_or("");
        c.sqlType = static_cast<SQLSMALLINT>(getLong(st.h, 5).value_or(0));
        c.typeName = getText(st.h, 6).value_or("");
        c.isUnsigned = lowerAscii(c.typeName).find("unsigned") != std::string::npos;
        c.columnSize = getLong(st.h, 7).value_or(0);
        c.decimalDigits = static_cast<SQLSMALLINT>(getLong(st.h, 9).value_or(0));
        c.nullable = getLong(st.h, 11).value_or(SQL_NULLABLE_UNKNOWN) != SQL_NO_NULLS;
        c.ordinal = static_cast<int>(getLong(st.h, 17).value_or(static_cast<long>(out.size()) + 1));
        out.push_back(std::move(c));
    }
    return out;
}

std::vector<IndexInfo> Connection::primaryKey(const TableRef& table) {
    CatalogStmt st(hdbc_);
    const std::string catalog = table.catalog, schema = table.schema, name = table.name;
    check(SQLPrimaryKeys(st.h, catalog.empty() ? nullptr : arg(&catalog), argLen(&catalog),
                         schema.empty() ? nullptr : arg(&schema), argLen(&schema), arg(&name), argLen(&name)),
          SQL_HANDLE_STMT, st.h, "Cannot read the primary key");
    std::vector<std::pair<long, std::string>> cols;
    std::string pkName;
    while (st.fetch("Cannot read the primary key")) {
        std::string col = getText(st.h, 4).value_or("");
        long seq = getLong(st.h, 5).value_or(static_cast<long>(cols.size()) + 1);
        if (pkName.empty()) pkName = getText(st.h, 6).value_or("");
        cols.emplace_back(seq, std::move(col));
    }
    if (cols.empty()) return {};
    std::stable_sort(cols.begin(), cols.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    IndexInfo idx;
    idx.name = pkName;
    idx.unique = true;
    for (auto& [seq, col] : cols) idx.columns.emplace_back(std::move(col), false);
    if (idx.columns.size() > 1) keyOrderFromIndex(table, idx);
    return {std::move(idx)};
}

void Connection::keyOrderFromIndex(const TableRef& table, IndexInfo& key) {
    // Some drivers number a key's columns by their place in the table, not in
    // the key. The index that backs the key lists them in the key's order: the
    // one of the key's name, else the unique index over the same columns.
    CatalogStmt st(hdbc_);
    const std::string catalog = table.catalog, schema = table.schema, name = table.name;
    check(SQLStatistics(st.h, catalog.empty() ? nullptr : arg(&catalog), argLen(&catalog),
                        schema.empty() ? nullptr : arg(&schema), argLen(&schema), arg(&name), argLen(&name),
                        SQL_INDEX_UNIQUE, SQL_QUICK),
          SQL_HANDLE_STMT, st.h, "Cannot read the indexes");
    std::vector<std::pair<std::string, std::vector<std::pair<long, std::string>>>> indexes;
    while (st.fetch("Cannot read the indexes")) {
        if (getLong(st.h, 7).value_or(SQL_TABLE_STAT) == SQL_TABLE_STAT) continue;
        if (getLong(st.h, 4).value_or(1) != SQL_FALSE) continue;
        std::string idxName = getText(st.h, 6).value_or("");
        long seq = getLong(st.h, 8).value_or(0);
        auto col = getText(st.h, 9);
        if (!col) continue;
        auto it = std::find_if(indexes.begin(), indexes.end(), [&](const auto& x) { return x.first == idxName; });
        if (it == indexes.end()) {
            indexes.emplace_back(idxName, std::vector<std::pair<long, std::string>>{});
            it = indexes.end() - 1;
        }
        it->second.emplace_back(seq, std::move(*col));
    }
    std::vector<std::string> keyColumns;
    for (const auto& c : key.columns) keyColumns.push_back(c.first);
    std::vector<std::string> sortedKey = keyColumns;
    std::sort(sortedKey.begin(), sortedKey.end());
    const std::vector<std::string>* chosen = nullptr;
    std::vector<std::vector<std::string>> ordered;
    ordered.reserve(indexes.size());
    for (auto& [idxName, cols] : indexes) {
        std::stable_sort(cols.begin(), cols.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> names;
        for (auto& c : cols) names.push_back(c.second);
        std::vector<std::string> sortedNames = names;
        std::sort(sortedNames.begin(), sortedNames.end());
        ordered.push_back(std::move(names));
        if (sortedNames != sortedKey) continue;
        if (!chosen || (!key.name.empty() && idxName == key.name)) chosen = &ordered.back();
    }
    if (!chosen || *chosen == keyColumns) return;
    key.columns.clear();
    for (const auto& c : *chosen) key.columns.emplace_back(c, false);
}

std::vector<IndexInfo> Connection::uniqueIndexes(const TableRef& table) {
    CatalogStmt st(hdbc_);
    const std::string catalog = table.catalog, schema = table.schema, name = table.name;
    check(SQLStatistics(st.h, catalog.empty() ? nullptr : arg(&catalog), argLen(&catalog),
                        schema.empty() ? nullptr : arg(&schema), argLen(&schema), arg(&name), argLen(&name),
                        SQL_INDEX_UNIQUE, SQL_QUICK),
          SQL_HANDLE_STMT, st.h, "Cannot read the indexes");
    struct Building {
        IndexInfo info;
        std::vector<std::pair<long, std::pair<std::string, bool>>> cols;
        bool expression = false;
    };
    std::vector<Building> list;
    std::map<std::string, size_t> byName;
    while (st.fetch("Cannot read the indexes")) {
        auto type = getLong(st.h, 7).value_or(SQL_TABLE_STAT);
        if (type == SQL_TABLE_STAT) continue;
        auto nonUnique = getLong(st.h, 4).value_or(1);
        if (nonUnique != SQL_FALSE) continue;
        std::string idxName = getText(st.h, 6).value_or("");
        long seq = getLong(st.h, 8).value_or(0);
        auto col = getText(st.h, 9);
        auto ascDesc = getText(st.h, 10);
        auto [it, fresh] = byName.try_emplace(idxName, list.size());
        if (fresh) {
            list.emplace_back();
            list.back().info.name = idxName;
            list.back().info.unique = true;
        }
        Building& b = list[it->second];
        if (!col) {
            b.expression = true;  // an index on an expression names no column
            continue;
        }
        b.cols.push_back({seq, {*col, ascDesc && *ascDesc == "D"}});
    }
    std::vector<IndexInfo> out;
    if (list.empty()) return out;
    // An index on an expression cannot serve as a key of plain columns. Some
    // drivers report no column for it, others the expression's text.
    std::vector<std::string> known;
    for (auto& c : columns(table)) known.push_back(std::move(c.name));
    for (auto& b : list) {
        for (const auto& c : b.cols)
            if (std::find(known.begin(), known.end(), c.second.first) == known.end()) b.expression = true;
        if (b.expression || b.cols.empty()) continue;
        std::stable_sort(b.cols.begin(), b.cols.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (auto& c : b.cols) b.info.columns.push_back(std::move(c.second));
        out.push_back(std::move(b.info));
    }
    return out;
}

}  // namespace ovd::odbc
