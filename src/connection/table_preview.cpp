/*
 * Turns a table's column types and values into short display text and reads a preview through an
 * open connection: columns, then key positions, then at most rowLimit rows plus a flag for more.
 * readTablePreview checks stopped after the columns, after the key and before each row, and
 * returns whatever it has gathered so far. Driver errors are not caught here and reach the caller.
 * countTableRows is a separate single COUNT(*) query.
 */
#include "connection/table_preview.hpp"

#include <cstdio>

namespace ovd::connection {

namespace {

constexpr size_t kTextLimit = 200;   // bytes of a text value the preview shows
constexpr size_t kBinaryShown = 16;  // bytes of a binary value shown in hexadecimal

// Binary types get a size too, so VARBINARY of 16 shows as "VARBINARY(16)".
bool isCharacterType(SQLSMALLINT t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_BINARY ||
           t == SQL_VARBINARY;
}

bool isDecimalType(SQLSMALLINT t) { return t == SQL_DECIMAL || t == SQL_NUMERIC; }

// Key columns as the link picks its key: the primary key, else the first
// unique index.
std::vector<std::string> keyColumns(odbc::Connection& connection, const odbc::TableRef& table) {
    // Falls back to unique indexes when there is no primary key or its first entry lists no
    // columns; the first index that has columns wins, in its own column order, and sort direction
    // is dropped.
    std::vector<odbc::IndexInfo> keys = connection.primaryKey(table);
    if (keys.empty() || keys.front().columns.empty()) keys = connection.uniqueIndexes(table);
    for (const auto& k : keys) {
        if (k.columns.empty()) continue;
        std::vector<std::string> names;
        for (const auto& [name, descending] : k.columns) names.push_back(name);
        return names;
    }
    return {};
}

std::optional<std::string> cellText(const odbc::BlockCursor& cursor, size_t col) {
    // A null stays nullopt, so it is kept apart from an empty string.
    if (cursor.isNull(col)) return std::nullopt;
    if (cursor.kind(col) == odbc::ValueKind::Blob) return previewBinaryText(cursor.asBlob(col));
    return previewText(cursor.asText(col));
}

}  // namespace

std::string previewTypeText(const odbc::ColumnInfo& column) {
    std::string text = column.typeName;
    // A DECIMAL of size 12 with 2 digits gives "DECIMAL(12,2)"; a size of 0 leaves the bare type
    // name.
    if (isDecimalType(column.sqlType) && column.columnSize > 0)
        text += "(" + std::to_string(column.columnSize) + "," + std::to_string(column.decimalDigits) + ")";
    else if (isCharacterType(column.sqlType) && column.columnSize > 0)
        text += "(" + std::to_string(column.columnSize) + ")";
    return text;
}

std::string previewBinaryText(std::string_view bytes) {
    // For 20 bytes this gives "20 bytes: " followed by 32 hex digits and "..."; an empty value
    // gives just "0 bytes".
    std::string text = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
    if (bytes.empty()) return text;
    text += ": ";
    char hex[3];
    for (size_t i = 0; i < bytes.size() && i < kBinaryShown; ++i) {
        // The cast keeps bytes of 0x80 and above at two digits instead of sign-extending them; hex
        // holds two digits and the NUL.
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
        text += hex;
    }
    if (bytes.size() > kBinaryShown) text += "...";
    return text;
}

std::string previewText(std::string_view text) {
    // Here size is over 200, so text[cut] exists; backing up over continuation bytes drops a split
    // character whole rather than cutting it in half.
    if (text.size() <= kTextLimit) return std::string(text);
    size_t cut = kTextLimit;
    // Back to the start of a UTF-8 character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "...";
}

TablePreview readTablePreview(odbc::Connection& connection, const odbc::TableRef& table, size_t rowLimit,
                              const std::function<bool()>& stopped) {
    TablePreview preview;
    const std::vector<odbc::ColumnInfo> columns = connection.columns(table);
    for (const auto& c : columns) preview.columns.push_back({c.name, previewTypeText(c), 0});
    if (stopped()) return preview;
    const std::vector<std::string> key = keyColumns(connection, table);
    // Positions are 1-based in key order and matched by exact name; columns outside the key stay
    // 0.
    for (size_t k = 0; k < key.size(); ++k)
        for (auto& c : preview.columns)
            if (c.name == key[k]) c.keyPosition = static_cast<int>(k + 1);
    // With no columns, no query is run.
    if (stopped() || columns.empty()) return preview;

    // One row beyond the limit tells whether there are more.
    odbc::Statement statement(connection);
    // With rowLimit 50, row 51 sets moreRows and is not stored; with a rowLimit of 0, any row at
    // all sets it.
    statement.setMaxRows(rowLimit + 1);
    statement.executeDirect("SELECT * FROM " + connection.qualifiedName(table));
    odbc::BlockCursor cursor(statement, rowLimit + 1);
    while (!stopped() && cursor.next()) {
        if (preview.rows.size() == rowLimit) {
            preview.moreRows = true;
            break;
        }
        std::vector<std::optional<std::string>> row;
        row.reserve(cursor.columnCount());
        for (size_t col = 0; col < cursor.columnCount(); ++col) row.push_back(cellText(cursor, col));
        preview.rows.push_back(std::move(row));
    }
    return preview;
}

int64_t countTableRows(odbc::Connection& connection, const odbc::TableRef& table) {
    odbc::Statement statement(connection);
    statement.executeDirect("SELECT COUNT(*) FROM " + connection.qualifiedName(table));
    odbc::BlockCursor cursor(statement, 1);
    // An empty result or a null count reads as 0.
    if (!cursor.next() || cursor.isNull(0)) return 0;
    return cursor.asInt64(0);
}

}  // namespace ovd::connection
