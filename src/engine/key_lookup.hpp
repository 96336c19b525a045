// The text key of a linked table, computed by the table itself, and its
// inversion into conditions on the key columns.
//
// The link run's key expression joins one piece per key column: a number's
// digits and a blank, a date as yyyymmddhhmmss, a text as it is (and a blank
// when the key has several columns). A linked table with a primary key offers
// that key as the hidden column `ovd_key`, and the key behind a fixed text
// (the change key) as `ovd_change_key`, the text being what a query asks for
// in the hidden column `ovd_key_prefix`. A stored query whose item is exactly
// the key expression reads the hidden column instead, so that SQLite hands an
// equality on the key to the table, which sends equalities on the key columns
// to the source. SQLite still compares every key it gets, so the conditions
// only need to keep every row whose key matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pushdown.hpp"
#include "engine/source.hpp"

namespace ovd::engine {

inline constexpr const char* kKeyColumnName = "ovd_key";
inline constexpr const char* kChangeKeyColumnName = "ovd_change_key";
inline constexpr const char* kKeyPrefixColumnName = "ovd_key_prefix";
inline constexpr int kKeyHiddenColumns = 3;  // in that order, after the table's own columns

struct KeyPiece {
    enum class Kind {
        Number,  // trim(str(c)) + space(1)
        Date,    // format('yyyymmddhhmmss', c)
        Text     // c, + space(1) when `separated`
    } kind = Kind::Text;
    int column = -1;  // position in the table's columns
    bool separated = false;
};

using KeyRecipe = std::vector<KeyPiece>;

// Positions of the key's columns among the table's, in key order; none when
// the table has no key or one of its columns is missing.
std::vector<int> keyColumnPositions(const SourceDescription& description);

// The pieces the link run's key expression has for this key (positions of
// the key columns, in key order), as it picks them by the columns' types.
KeyRecipe keyRecipe(const std::vector<SourceColumn>& columns, const std::vector<int>& keyColumns);

// Whether the table offers the hidden key columns: it has a key and no
// column of its own takes one of their names.
bool offersKeyColumns(const std::vector<SourceColumn>& columns, const std::vector<int>& keyColumns);

// The hidden columns the table offers, to declare after its own columns
// ("" when it offers none).
std::string declaredKeyColumns(const std::vector<SourceColumn>& columns, const std::vector<int>& keyColumns);

// How SQLite tells the rows of a linked table apart. SQLite relies on a
// row's identity being the same in every scan: it answers an OR by one scan
// per term and drops the rows an earlier term gave by their identity, and it
// hands UPDATE and DELETE the identity of each row to change.
enum class RowIdentity {
    None,    // no key at the source: the table has no identity to give, and refuses what needs one
    Rowid,   // one whole-number key column that holds no null: its value is the rowid
    Column   // any other key: the table is WITHOUT ROWID, its PRIMARY KEY a hidden column of the key's values
};
RowIdentity rowIdentityFor(const std::vector<SourceColumn>& columns, const std::vector<int>& keyColumns,
                           bool keyNotNull);
// The hidden identity column's name: ovd_row, or with a number after it
// when the table has a column of that name.
std::string identityColumnName(const std::vector<SourceColumn>& columns);

// A value as the linked table hands it to SQLite.
struct CellValue {
    enum class Kind { Null, Integer, Real, Text, Blob } kind = Kind::Null;
    int64_t i = 0;
    double d = 0;
    std::string_view text;  // text and blob bytes
};

// The identity a row kept for a write is found by when the rowid is its
// identity: the scan that keeps it and the write that names it make it alike.
inline std::string rowidIdentityText(int64_t rowid) {
    return std::string(reinterpret_cast<const char*>(&rowid), sizeof rowid);
}

// Appends the identity text of one key value: its kind and its bytes, so
// that different values never give the same identity; false when the value
// is null (a row whose key holds a null has no identity).
bool appendIdentityPart(std::string& out, const CellValue& value);

// Appends one piece's text as the dialect's functions make it from the value;
// false when the value is null (which makes the whole key null).
bool appendKeyPiece(std::string& out, const KeyPiece& piece, const CellValue& value);

// A condition on a key column that every row with the looked-up key meets.
struct KeyCondition {
    int column = -1;
    int op = 0;  // SQLite constraint code
    PushedValue value;
};

struct KeyLookup {
    enum class Outcome {
        Scan,    // nothing to send: SQLite compares every row
        NoRow,   // no row can have this key
        Send     // `conditions` go to the source
    } outcome = Outcome::Scan;
    std::vector<KeyCondition> conditions;
};

// How much of a key the source can be asked for, whatever key is looked up:
// nothing (every lookup reads the whole table), some pieces, or every piece.
enum class KeyReach { None, Some, All };
KeyReach keyReach(const KeyRecipe& recipe, const std::vector<SourceColumn>& columns,
                  const std::vector<SourceOrder>& orders);

// Conditions on the key columns for `key = value`, `prefix` the text the key
// starts with (empty for `ovd_key`). `orders` tells, per column, how the
// source compares it. A piece is only sent where its text can come from one
// value alone; any doubt (a text piece holding a blank, a number that is not
// written as the key writes it, a date a source may hand over in another
// form) keeps that piece, or the whole key, with SQLite.
KeyLookup invertKey(const KeyRecipe& recipe, const std::vector<SourceColumn>& columns,
                    const std::vector<SourceOrder>& orders, std::string_view prefix, sqlite3_value* value);

}  // namespace ovd::engine
