/*
 * Maps a source column's ODBC type to a field type code, then derives from that code alone how its
 * values reach SQLite: an affinity, a declared column type, and whether comparisons on it may go
 * to the source. declaredTypeFor relies on affinityFor for every code except the exact decimal.
 */
#include "engine/type_codes.hpp"

#include <sqlext.h>

namespace ovd::engine {

bool isWholeNumberType(int typeCode) {
    return typeCode == kTypeByte || typeCode == kTypeInteger || typeCode == kTypeLong || typeCode == kTypeBigInt;
}

// The range covers codes 2 through 7, so currency and single are written as numbers even though
// isWholeNumberType leaves them out.
bool keyWritesAsNumber(int typeCode) { return (typeCode >= kTypeByte && typeCode <= kTypeDouble) || typeCode == 14; }

int typeCodeFor(SQLSMALLINT sqlType, long precision, int scale, bool isUnsigned) {
    switch (sqlType) {
    case SQL_BIT: return kTypeBoolean;
    case SQL_TINYINT: return kTypeByte;
    case SQL_SMALLINT: return kTypeInteger;
    case SQL_INTEGER: return kTypeLong;
    case SQL_REAL: return kTypeSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE: return kTypeDouble;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP: return kTypeDate;
    case SQL_BINARY: return kTypeBinary;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR: return kTypeText;
    case SQL_LONGVARBINARY: return kTypeLongBinary;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR: return kTypeMemo;
    case SQL_GUID: return kTypeGuid;
    // An unsigned 64-bit value can exceed the signed range, so it takes the exact decimal code,
    // whose text keeps every digit.
    case SQL_BIGINT: return isUnsigned ? kTypeDecimal : kTypeBigInt;
    case SQL_VARBINARY: return kTypeVarBinary;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        // Example: NUMERIC(9,0) gives long, NUMERIC(10,0) and NUMERIC(12,2) give double, and
        // NUMERIC(18,2) gives decimal; a precision of zero or below skips both tests and also
        // gives decimal.
        if (scale == 0 && precision > 0 && precision <= 9) return kTypeLong;
        if (precision > 0 && precision <= 15) return kTypeDouble;
        return kTypeDecimal;
    default: return kTypeText;
    }
}

Affinity affinityFor(int typeCode) {
    switch (typeCode) {
    case kTypeBoolean:
    case kTypeByte:
    case kTypeInteger:
    case kTypeLong:
    case kTypeBigInt: return Affinity::Integer;
    case kTypeCurrency:
    case kTypeSingle:
    case kTypeDouble: return Affinity::Real;
    case kTypeBinary:
    case kTypeLongBinary:
    case kTypeVarBinary: return Affinity::Blob;
    default: return Affinity::Text;
    }
}

const char* declaredTypeFor(int typeCode) {
    // This check runs before the affinity switch, which would otherwise give the exact decimal
    // plain TEXT; the collation orders its text by numeric value.
    if (typeCode == kTypeDecimal) return "TEXT COLLATE ovd_number";
    switch (affinityFor(typeCode)) {
    case Affinity::Integer: return "INTEGER";
    case Affinity::Real: return "REAL";
    case Affinity::Blob: return "BLOB";
    case Affinity::Text: break;
    }
    return "TEXT";
}

bool comparableAtSource(int typeCode) {
    switch (typeCode) {
    case kTypeByte:
    case kTypeInteger:
    case kTypeLong:
    case kTypeBigInt:
    case kTypeDouble:
    case kTypeText:
    case kTypeMemo:
    case kTypeDate:
    case kTypeGuid: return true;
    default: return false;
    }
}

}  // namespace ovd::engine
