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

#include <stdexcept>
#include <string>
#include <string_view>

namespace ovd::engine {

class DialectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TranslatedQuery {
    std::string sql;    // SQLite SELECT statement
    std::string table;  // the one table named after FROM
};

// Throws DialectError with a message naming what was expected and where.
TranslatedQuery translateQuery(std::string_view text);

// "name" quoted for SQLite, inner quotes doubled.
std::string quoteSqlName(std::string_view name);

}  // namespace ovd::engine
