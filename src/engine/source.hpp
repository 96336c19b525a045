// The ODBC side of linked tables: connections kept per connect string, and
// the description of a source table (columns and key index) read from its
// catalogue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/pushdown.hpp"
#include "engine/source_statistics.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine {

struct SourceColumn {
    std::string name;
    int type = 0;  // field type code
};

struct SourceKey {
    std::string name;
    std::vector<std::pair<std::string, bool>> columns;  // name, descending
    std::string fieldsText() const;                     // "+A;-B"
};

// An index's field list as text is "+A;-B": each column with its order's
// sign, ';' between them. A ';' inside a name is written twice, so any name
// survives the list; a list without one reads as it always did.
// The entries of such a list in order, each with its sign.
std::vector<std::string> splitIndexFields(std::string_view fields);
// The list the entries make (the inverse of splitIndexFields).
std::string joinIndexFields(const std::vector<std::string>& entries);

struct SourceDescription {
    std::vector<SourceColumn> columns;
    std::optional<SourceKey> key;
    long attributes = 0;
    // How the source compares each column, read with the rest at link time,
    // so that planning a query never has to ask the source. Empty for an
    // output of an earlier version, which stored none.
    std::vector<SourceOrder> orders;
    // The source table as a scan names it after FROM, its own name, the
    // source's identifier quote and its product (SQL_DBMS_NAME), read at
    // link time: what EXPLAIN QUERY PLAN shows before a scan has met the
    // source. Shown only, never sent: a scan sends what it finds at the
    // source itself. Empty for an earlier output.
    std::string fromClause;
    std::string sourceName;
    std::string quote;
    std::string dbms;
    // No column of the key can hold a null, so that every row has a key of
    // its own (a unique index may hold several rows with nulls in its key).
    bool keyNotNull = false;
};

// The source has no table of the name asked for.
class SourceTableMissing : public std::runtime_error {
public:
    explicit SourceTableMissing(const std::string& table);
};

// The field type code a source column gets when it is linked.
int typeCodeOf(const odbc::ColumnInfo& column);

// "ODBC;dsn=..." without its leading "ODBC;" (any letter case).
std::string driverConnectString(const std::string& linkConnect);

// Open connections by connect string. A connection opens on first use and is
// kept until the pool goes, so many links or scans over one source share it.
//
// Threads: the pool's own tables (connections by connect string, each
// source's table list, the statistics) are guarded by one mutex, so any
// thread may ask for a connection, a description or the statistics, and
// several output databases or extension connections may share one pool. A
// connection handed out is not guarded: its statements belong to the one
// thread that runs the SQLite connection scanning through it (an output
// database is used by one thread at a time, as SQLite's own handle is).
class SourcePool {
public:
    SourcePool() = default;
    SourcePool(const SourcePool&) = delete;
    SourcePool& operator=(const SourcePool&) = delete;

    // Throws odbc::OdbcError when the source cannot be reached.
    std::shared_ptr<odbc::Connection> connection(const std::string& linkConnect);
    // The ODBC environment the pool's connections share, made on first use;
    // it knows the data sources configured on this machine.
    std::shared_ptr<odbc::Environment> environment();
    // Drops a connection that failed, so the next use connects afresh. The
    // caller releases its statements on that connection first.
    void forget(const std::string& linkConnect);
    // Whether `conn` is still the pool's connection for the connect string
    // (false once it was forgotten as broken).
    bool holds(const std::string& linkConnect, const std::shared_ptr<odbc::Connection>& conn) const;
    size_t openCount() const;

    // Reads the columns and the key index of a source table: the primary key,
    // or when there is none the first unique index. Throws odbc::OdbcError or
    // SourceTableMissing.
    SourceDescription describe(const std::string& linkConnect, const std::string& sourceTable);

    // A statement sent for a scan (`prepared`: prepared for it, not a kept
    // one run again), and rows read back.
    void noteStatement(const std::string& sql, bool prepared = true);
    void noteRows(uint64_t rows);
    SourceStatistics statistics() const;

private:
    // Each source's table list, read once per connection so that linking
    // many tables costs one catalogue listing, not one search per table.
    std::optional<odbc::TableRef> lookupTable(const std::string& linkConnect, odbc::Connection& conn,
                                              const std::string& sourceTable);

    mutable std::mutex mutex_;
    std::shared_ptr<odbc::Environment> env_;
    std::map<std::string, std::shared_ptr<odbc::Connection>> connections_;
    std::map<std::string, std::unordered_map<std::string, odbc::TableRef>> catalogues_;
    // An SQLite source's CREATE texts, read with the table list and dropped with it.
    std::map<std::string, TableDefinitions> definitions_;
    SourceStatistics statistics_;
};

}  // namespace ovd::engine
