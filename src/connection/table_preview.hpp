// What a table holds, read before it is linked: its columns with their types
// and key, its first rows as text, and on request how many rows it has.
// Read through the connection Log On holds (SourceConnection).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "odbc/odbc.hpp"

namespace ovd::connection {

struct PreviewColumn {
    std::string name;
    std::string type;     // the driver's type name with its size: "VARCHAR(10)", "DECIMAL(12,2)"
    int keyPosition = 0;  // 1-based place in the table's key (the link's key); 0 when not in it
    bool operator==(const PreviewColumn&) const = default;
};

struct TablePreview {
    std::vector<PreviewColumn> columns;  // in source order
    // The first rows, each value as text; nullopt for a null value.
    std::vector<std::vector<std::optional<std::string>>> rows;
    bool moreRows = false;  // the table holds rows beyond those read
    bool operator==(const TablePreview&) const = default;
};

// The column's type as the preview shows it.
std::string previewTypeText(const odbc::ColumnInfo& column);
// Values as the preview shows them: a binary value as its length and its
// first bytes in hexadecimal; a long text cut (at a character's start) with
// an ellipsis, so one large value cannot swamp the table.
std::string previewBinaryText(std::string_view bytes);
std::string previewText(std::string_view text);

// Reads columns, key and at most rowLimit rows. stopped is asked between
// steps and rows; once it says true the read ends early with what it has.
// Throws odbc::OdbcError with the driver's message.
TablePreview readTablePreview(odbc::Connection& connection, const odbc::TableRef& table, size_t rowLimit,
                              const std::function<bool()>& stopped);
// SELECT COUNT(*) over the table. Throws odbc::OdbcError.
int64_t countTableRows(odbc::Connection& connection, const odbc::TableRef& table);

}  // namespace ovd::connection
