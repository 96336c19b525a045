// Field type codes of linked tables and what their values become in SQLite.
#pragma once

#include <sql.h>

namespace ovd::engine {

// Field type codes (the integer codes the key-expression builder switches on).
enum : int {
    kTypeBoolean = 1,
    kTypeByte = 2,
    kTypeInteger = 3,
    kTypeLong = 4,
    kTypeCurrency = 5,
    kTypeSingle = 6,
    kTypeDouble = 7,
    kTypeDate = 8,
    kTypeBinary = 9,
    kTypeText = 10,
    kTypeLongBinary = 11,
    kTypeMemo = 12,
    kTypeGuid = 15,
    kTypeBigInt = 16,
    kTypeVarBinary = 17,
    kTypeDecimal = 20,
};

// Codes of whole numbers (byte, integer, long, big integer).
bool isWholeNumberType(int typeCode);
// Codes the key expression writes as a number ("<n> "): byte to double, and
// 14, a code no source column gets here but a stored linked table may carry.
bool keyWritesAsNumber(int typeCode);

// Type code of a source column from its ODBC SQL type, precision and scale:
//
//   ODBC type                                   code
//   BIT                                         1
//   TINYINT                                     2
//   SMALLINT                                    3
//   INTEGER                                     4
//   REAL                                        6
//   FLOAT, DOUBLE                               7
//   DATE, TIME, TIMESTAMP                       8
//   BINARY                                      9
//   CHAR, VARCHAR, WCHAR, WVARCHAR              10
//   LONGVARBINARY                               11
//   LONGVARCHAR, WLONGVARCHAR                   12
//   GUID                                        15
//   BIGINT                                      16
//   BIGINT UNSIGNED                             20
//   VARBINARY                                   17
//   NUMERIC, DECIMAL  scale 0, precision <= 9   4
//                     precision <= 15           7
//                     otherwise                 20
//   anything else (intervals, driver types)     10
//
// Code 20 stands for exact numbers a double cannot hold: their values come as
// text with every digit, ordered by value (see exact_number.hpp).
int typeCodeFor(SQLSMALLINT sqlType, long precision, int scale, bool isUnsigned = false);

// How the linked table hands a column's values to SQLite.
enum class Affinity { Integer, Real, Text, Blob };
Affinity affinityFor(int typeCode);
// Declared column type in the virtual table's schema, with the collation that
// orders exact numbers by value.
const char* declaredTypeFor(int typeCode);

// Whether a comparison on the column can be sent to the source with a bound
// parameter. SQLite checks every row again, so a source that compares more
// loosely costs nothing; one that compares more strictly would lose rows.
// Exact decimals (text here, numbers there), booleans and binaries stay with
// SQLite: sources order them differently or refuse a text or number parameter.
// So do single-precision floats: SQLite holds them rounded to 7 digits, while
// the source compares the binary value (1.1 there is 1.10000002384186).
bool comparableAtSource(int typeCode);

}  // namespace ovd::engine
