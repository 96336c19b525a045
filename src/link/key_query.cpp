// The key query of a linked table and the text key expression behind its
// A1_UniqueKey column. Neither routine ever fails towards its caller: every
// refusal of the output database is written to the error log and the next
// step runs.
#include <string>
#include <vector>

#include "base/text.hpp"
#include "engine/database.hpp"
#include "engine/source.hpp"
#include "engine/type_codes.hpp"
#include "link/link_internal.hpp"
#include "link/link_run.hpp"

namespace ovd::link {

namespace {

using base::trimBlanks;
using engine::keyWritesAsNumber;

// A name between brackets, "]" in it doubled: the query language reads
// "]]" inside brackets as one "]", so no name can end its bracket early and
// have the rest of it read as query text.
std::string bracketed(const std::string& name) {
    std::string out = "[";
    for (char c : name) {
        out += c;
        if (c == ']') out += ']';
    }
    return out + "]";
}

// Reference of one column text of an index's field list. A descending column
// is bracketed like an ascending one: the bare "-Amount" would negate a
// number, or break the SQL on a blank in the name.
std::string columnReference(const std::string& column) {
    if (!column.empty() && (column[0] == '+' || column[0] == '-')) return bracketed(column.substr(1));
    return column;
}

// One column's lookup state within a single fnExpression call.
struct Lookup {
    engine::Database& db;
    const std::string& linkedTable;
    const LogFn& log;
    int lastType = 0;  // code of the last successful lookup of this call

    // Looks the reference up, writes the type line; false when it failed.
    bool operator()(const std::string& reference, int& type) {
        std::string message;
        int32_t number = 0;
        bool found = false;
        try {
            lastType = db.field(linkedTable, reference).type;
            found = true;
        } catch (const engine::EngineError& e) {
            number = e.number();
            message = e.message();
        } catch (const std::exception& e) {
            number = engine::kOdbcCallFailed;
            message = e.what();
        }
        logLine(log, "type=" + std::to_string(lastType) + " " + message + " " +
                         std::to_string(number));
        type = lastType;
        return found;
    }
};

// Piece of one column: the text form of its value in the key.
std::string piece(const std::string& reference, bool found, int type, bool several) {
    if (!found) return reference;
    if (keyWritesAsNumber(type)) return "trim(str(" + reference + "))+space(1)";
    if (type == engine::kTypeDate) return "format('yyyymmddhhmmss'," + reference + ")";
    return several ? reference + "+space(1)" : reference;
}

// Stores a query; a refusal (an object of the name is there) goes to the caller.
void storeQuery(engine::Database& db, const std::string& name, const std::string& sql) { db.createQueryDef(name, sql); }

}  // namespace

void logLine(const LogFn& log, const std::string& line) {
    if (!log) return;
    try {
        log(line);
    } catch (...) {
        // The error log never stops a run.
    }
}

std::string fnExpression(const std::string& strColumns, engine::Database& mydb,
                         const std::string& strTable, const LogFn& log) {
    const std::string linkedTable = "z_" + strTable;
    Lookup lookup{mydb, linkedTable, log};
    logLine(log, "Inside expression for: " + strTable + " with columns:" + strColumns);

    std::string expression;
    // The list's entries (a name may hold ';', written twice in the list).
    std::vector<std::string> entries = engine::splitIndexFields(strColumns);
    if (entries.size() == 1) {
        logLine(log, "Only 1 index field");
        const std::string reference = columnReference(entries.front());
        logLine(log, "T1:" + reference);
        int type = 0;
        bool found = lookup(reference, type);
        expression = piece(reference, found, type, false);
        logLine(log, "expression=" + expression);
        return expression;
    }

    for (size_t k = 0; k + 1 < entries.size(); ++k) {
        logLine(log, "More than 1 index field:" +
                         engine::joinIndexFields(std::vector<std::string>(entries.begin() + k, entries.end())));
        const std::string reference = columnReference(entries[k]);
        logLine(log, "T2:" + reference);
        int type = 0;
        bool found = lookup(reference, type);
        const std::string p = piece(reference, found, type, true);
        if (found && keyWritesAsNumber(type)) logLine(log, "Nmbr:" + p);
        expression += p + "+";
    }
    const std::string reference = columnReference(entries.back());
    logLine(log, "T3:" + reference);
    int type = 0;
    bool found = lookup(reference, type);
    const std::string p = piece(reference, found, type, true);
    if (found && keyWritesAsNumber(type)) logLine(log, "Nmbr2:" + p);
    expression += p;
    logLine(log, "expression=" + expression);
    return expression;
}

bool isPlainIdentifier(const std::string& name) {
    for (unsigned char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '_';
        if (!plain) return false;
    }
    return true;
}

std::string fromClause(const std::string& table) {
    // Plain names keep the bare form; any other name is bracketed so that a
    // blank or punctuation in it cannot break the query.
    if (isPlainIdentifier(table)) return " FROM z_" + table;
    return " FROM " + bracketed("z_" + table);
}

bool keyQueryStep(engine::Database* mydb, const std::string& table, const std::string& prefix,
                  const LogFn& log) {
    const std::string linkedTable = "z_" + table;
    const std::string from = fromClause(table);

    // Column list L.
    std::string columns;
    if (mydb) {
        try {
            for (const auto& f : mydb->fields(linkedTable)) {
                if (!columns.empty()) columns += ", ";
                columns += bracketed(f.name);
            }
        } catch (...) {
            // A table that cannot be read leaves the list as far as it got.
        }
    }
    const std::string plainSql = "SELECT " + columns + from;
    auto storePlain = [&] {
        if (!mydb) return false;
        try {
            storeQuery(*mydb, table, plainSql);
            return true;
        } catch (...) {
            // Refusal of the plain query is not reported.
            return false;
        }
    };

    // Key index pass.
    int count = 0;
    std::vector<engine::IndexDef> indexes;
    if (mydb) {
        try {
            indexes = mydb->indexes(linkedTable);
        } catch (...) {
            indexes.clear();
        }
    }
    const bool withChangeKey = !trimBlanks(prefix).empty();
    bool keyStands = true;
    for (const auto& index : indexes) {
        if (!index.primary) continue;
        if (count < 32767) ++count;
        const std::string e = fnExpression(std::string(trimBlanks(index.fields)), *mydb, table, log);
        const std::string c = "'" + prefix + "'+" + e;
        std::string sql = "SELECT " + columns + ", " + e + " AS A1_UniqueKey";
        if (withChangeKey) sql += ", " + c + " AS A2_ChangeKey_" + prefix;
        sql += from;
        try {
            storeQuery(*mydb, table, sql);
        } catch (const engine::EngineError& err) {
            logLine(log, "Unable to create index =" + std::to_string(err.number()) + " " +
                             err.message() + " " + table + " " + e);
            logLine(log, "Creating table without index anyway for: " + table);
            if (storePlain()) keyStands = false;
        } catch (const std::exception& err) {
            logLine(log, "Unable to create index =" + std::to_string(engine::kOdbcCallFailed) +
                             " " + err.what() + " " + table + " " + e);
            logLine(log, "Creating table without index anyway for: " + table);
            if (storePlain()) keyStands = false;
        }
    }

    if (count == 0) {
        logLine(log, "No indexes for: " + linkedTable);
        storePlain();
    }
    return keyStands;
}

bool keyQueryStep(engine::Database& mydb, const std::string& table, const std::string& prefix,
                  const LogFn& log) {
    return keyQueryStep(&mydb, table, prefix, log);
}

}  // namespace ovd::link
