// The stored-query dialect and its translation to SQLite.
//
//   query     := SELECT items FROM name [;]
//   items     := * | item {, item}
//   item      := expr [AS name]
//   expr      := unary {+ unary}
//   unary     := - unary | primary
//   primary   := number | 'text' | name | function ( [expr {, expr}] ) | ( expr )
//   name      := bare identifier | [anything but a closing bracket]
//
// "+" adds two numbers and otherwise joins the text forms; functions map to
// the ovd_* SQL functions, so no SQLite built-in of the same name is touched.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ovd::engine {

class DialectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An item written exactly as the key expression of the link run writes it:
// an optional leading text, then one piece per key column.
struct KeyForm {
    struct Piece {
        enum class Kind { Number, Date, Text } kind = Kind::Text;
        std::string column;      // as named in the query
        bool separated = false;  // followed by space(1)
    };
    std::string prefixSql;  // the leading text literal as written, or ""
    std::string prefix;     // its value
    std::vector<Piece> pieces;
};

struct TranslatedItem {
    std::string expression;  // SQLite expression
    std::string alias;       // SQLite name after AS, or "" for a plain column
    std::optional<KeyForm> key;
};

struct TranslatedQuery {
    std::string sql;    // SQLite SELECT statement
    std::string table;  // the one table named after FROM
    std::vector<TranslatedItem> items;  // none for *
};

// The SELECT statement of translated items over a table, with an optional
// WHERE condition (SQLite text).
std::string selectSql(const std::vector<TranslatedItem>& items, const std::string& table, const std::string& where);

// Throws DialectError with a message naming what was expected and where.
TranslatedQuery translateQuery(std::string_view text);

// "name" quoted for SQLite, inner quotes doubled.
std::string quoteSqlName(std::string_view name);

// A name as translated queries write it for SQLite: [name], or `name` for
// one holding "]" (SQLite's brackets have no escape); always a name, never
// taken for a text literal as a double-quoted one may be.
std::string bracketName(std::string_view name);

}  // namespace ovd::engine
