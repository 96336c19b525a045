/*
 * Checks whether a linked table's stored columns still exist at the source with the same type, and
 * phrases the messages a scan reports when they do not. checkSourceColumns asks the driver for the
 * table's columns as they are now, looks up each stored column by name and compares type codes,
 * throwing at the first mismatch. sourceTableGone only builds the message for a table missing
 * under its name. Both messages end with the same hint to link again.
 */
#include "engine/source_drift.hpp"

#include <algorithm>
#include <stdexcept>

#include "engine/type_codes.hpp"

namespace ovd::engine {

namespace {

const char kAgain[] = " Link the table again to read it as it is now.";

}  // namespace

std::string sourceTableGone(const std::string& sourceTable) {
    return "The data source has no table '" + sourceTable + "' any more (dropped or renamed since it was linked)." +
           kAgain;
}

void checkSourceColumns(odbc::Connection& conn, const odbc::TableRef& ref, const std::string& sourceTable,
                        const std::vector<SourceColumn>& stored) {
    const std::vector<odbc::ColumnInfo> now = conn.columns(ref);
    for (const auto& column : stored) {
        // The name must match exactly, so a column whose letter case changed at the source counts
        // as gone.
        auto hit = std::find_if(now.begin(), now.end(), [&](const odbc::ColumnInfo& c) { return c.name == column.name; });
        if (hit == now.end())
            throw std::runtime_error("The source table '" + sourceTable + "' has no column '" + column.name +
                                     "' any more (dropped or renamed since the table was linked)." + kAgain);
        // A table linked by an earlier version may carry the code the
        // driver's type alone gives (untyped SQLite columns, money).
        const int plain =
            typeCodeFor(hit->sqlType, static_cast<long>(hit->columnSize), hit->decimalDigits, hit->isUnsigned);
        // A column passes when its stored code equals either the full code or the one the driver's
        // type alone gives; only when both differ is it reported, with the driver's type name.
        if (typeCodeOf(*hit) != column.type && plain != column.type)
            throw std::runtime_error("The column '" + column.name + "' of the source table '" + sourceTable +
                                     "' has another type than when the table was linked (" + hit->typeName + ")." +
                                     kAgain);
    }
}

}  // namespace ovd::engine
