/*
 * Reads an ODBC result set row by row, through column-wise bound buffers that hold a block of rows
 * per fetch. The constructor describes every column, chooses a mode from the requested ReadMode
 * and the driver's SQLGetData extensions, then binds the buffers. next() moves within the fetched
 * block or fetches another, then settleRow reads whole any value too long for its cell into that
 * column's spill. Columns that overflowed are widened before the following fetch. The accessors
 * read the spill when one was taken, otherwise the block at pos, so next() must succeed before any
 * of them is used.
 */
#include "odbc/odbc.hpp"
#include "odbc/odbc_internal.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace ovd::odbc {

using namespace detail;

namespace {

// Fixed kinds are read as 8-byte C integers or doubles. For example, DECIMAL(10,0) gives Integer
// and true, DECIMAL(19,0) and DECIMAL(10,2) give Text and false.
bool isFixedKind(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, ValueKind& kind) {
    switch (sqlType) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        kind = ValueKind::Integer;
        return true;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        kind = ValueKind::Real;
        return true;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        // Whole numbers that fit 64 bits; wider or scaled ones stay exact as text.
        if (digits == 0 && size > 0 && size <= 18) {
            kind = ValueKind::Integer;
            return true;
        }
        kind = ValueKind::Text;
        return false;
    default:
        // Every other SQL type is bound as text or binary, with the kind that valueKindFor
        // chooses.
        kind = valueKindFor(sqlType, digits);
        return false;
    }
}

// Bytes a bound cell of a variable-length column starts with. Long and
// unbounded columns start small and grow to what the data needs.
constexpr SQLLEN kMinWidth = 32;
constexpr SQLLEN kLongStartWidth = 256;
// Spread over the block's rows by widthCap, so one column never takes more than 4 MiB however many
// rows a fetch holds.
constexpr size_t kColumnBlockBytes = 4u << 20;  // cap of one column's buffer

}  // namespace

struct BlockCursor::Impl {
    enum class Mode {
        Block,   // many rows per fetch; cut values are re-read with SQLSetPos + SQLGetData
        Row,     // one row per fetch; cut values are re-read with SQLGetData
        Unbound  // one row per fetch; every value read with SQLGetData
    };

    struct Column {
        std::string name;
        SQLSMALLINT sqlType = 0;
        ValueKind kind = ValueKind::Text;
        bool fixed = false;
        SQLSMALLINT cType = SQL_C_CHAR;
        // Fixed columns always use 8. Variable ones start from describeColumn and only grow, up to
        // widthCap().
        SQLLEN width = 0;  // bytes per cell
        std::vector<char> data;
        std::vector<SQLLEN> ind;
        // The current row's value when it was read apart from the block.
        bool spilled = false;
        bool spilledNull = false;
        // Holds the raw 8 bytes for a fixed column, or the whole text or binary value otherwise,
        // and is valid only for the current row.
        std::string spill;
        // Filled by asText when it turns a number into text, so a view it returns is overwritten
        // by the next such call on the same column.
        mutable std::string scratch;
    };

    SQLHSTMT h = SQL_NULL_HSTMT;
    Mode mode = Mode::Block;
    // More than one only in Block mode. Row and Unbound fetch a single row each time.
    SQLULEN rows = 1;
    std::vector<Column> cols;
    std::vector<SQLUSMALLINT> status;
    SQLULEN fetched = 0;
    SQLULEN pos = 0;      // index of the current row within the block
    bool started = false;
    bool done = false;
    std::vector<size_t> growPending;  // columns to widen before the next fetch

    // assign may move the buffers, so the column is bound again after each resize. Otherwise the
    // driver would keep writing to freed memory.
    void bindColumn(size_t i) {
        Column& c = cols[i];
        c.data.assign(static_cast<size_t>(c.width) * rows, 0);
        c.ind.assign(rows, 0);
        check(SQLBindCol(h, static_cast<SQLUSMALLINT>(i + 1), c.cType, c.data.data(), c.width, c.ind.data()),
              SQL_HANDLE_STMT, h, "Cannot bind a result column");
    }

    // With 1000 rows per block: 4194304 / 1000 gives 4194 bytes per cell. With a huge block, the
    // cap never falls below 32.
    SQLLEN widthCap() const { return std::max<SQLLEN>(static_cast<SQLLEN>(kColumnBlockBytes / rows), kMinWidth); }

    // Reads column i of the positioned row whole with SQLGetData.
    void readWhole(size_t i) {
        Column& c = cols[i];
        c.spill.clear();
        c.spilled = true;
        c.spilledNull = false;
        // Fixed columns are read again with their bound C type. Others are read as binary for
        // blobs and as character data otherwise.
        SQLSMALLINT cType = c.fixed ? c.cType : (c.kind == ValueKind::Blob ? SQL_C_BINARY : SQL_C_CHAR);
        if (c.fixed) {
            char buf[16];
            SQLLEN ind = 0;
            check(SQLGetData(h, static_cast<SQLUSMALLINT>(i + 1), cType, buf, sizeof buf, &ind), SQL_HANDLE_STMT,
                  h, "Cannot read a value");
            if (ind == SQL_NULL_DATA) {
                c.spilledNull = true;
            } else {
                // Only the 8 bytes of the bound C type are kept. isNull and the accessors read
                // them from the spill.
                c.spill.assign(buf, c.cType == SQL_C_SBIGINT ? sizeof(int64_t) : sizeof(double));
            }
            return;
        }
        // Character data needs one byte of each part for the terminating zero, which is not part
        // of the value.
        const SQLLEN term = cType == SQL_C_CHAR ? 1 : 0;
        std::vector<char> buf(8192);
        for (;;) {
            SQLLEN ind = 0;
            SQLRETURN rc = SQLGetData(h, static_cast<SQLUSMALLINT>(i + 1), cType, buf.data(),
                                      static_cast<SQLLEN>(buf.size()), &ind);
            if (rc == SQL_NO_DATA) break;
            check(rc, SQL_HANDLE_STMT, h, "Cannot read a value");
            if (ind == SQL_NULL_DATA) {
                c.spilledNull = true;
                break;
            }
            // For a 20000-byte text value: the first call reports 20000, so the 8191 bytes that
            // fit are appended. The buffer then grows to 11810 so the remaining 11809 bytes come
            // whole on the next call.
            const SQLLEN room = static_cast<SQLLEN>(buf.size()) - term;
            if (ind == SQL_NO_TOTAL || ind > room) {
                c.spill.append(buf.data(), static_cast<size_t>(room));
                // Size the next part to what is left when the driver says so.
                if (ind != SQL_NO_TOTAL && static_cast<size_t>(ind - room + term) > buf.size())
                    buf.resize(static_cast<size_t>(ind - room + term));
                continue;
            }
            c.spill.append(buf.data(), static_cast<size_t>(ind));
            break;
        }
    }

    // For a character cell 32 bytes wide, a length of 31 fits and 32 is cut, because of the
    // terminator. An unknown length always counts as cut.
    bool truncated(const Column& c, SQLLEN ind) const {
        if (c.fixed || ind == SQL_NULL_DATA) return false;
        if (ind == SQL_NO_TOTAL) return true;
        return ind > c.width - (c.cType == SQL_C_CHAR ? 1 : 0);
    }

    // Prepares the current row: values cut by their cell are read whole.
    void settleRow() {
        // Every flag is cleared first, so a spill of the previous row is never read for this one.
        // In Unbound mode every column is spilled, so the empty block buffers are never looked at.
        bool positioned = false;
        for (size_t i = 0; i < cols.size(); ++i) {
            Column& c = cols[i];
            c.spilled = false;
            if (mode == Mode::Unbound) {
                readWhole(i);
                continue;
            }
            SQLLEN ind = c.ind[pos];
            if (!truncated(c, ind)) continue;
            // In a block, SQLGetData reads the positioned row, which is 1-based. The position is
            // set once per row, before the first re-read.
            if (mode == Mode::Block && !positioned) {
                check(SQLSetPos(h, static_cast<SQLSETPOSIROW>(pos + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE),
                      SQL_HANDLE_STMT, h, "Cannot position on a row");
                positioned = true;
            }
            readWhole(i);
            // Widening waits for the next fetch and needs a known length. A column already at its
            // cap, or already queued, is not queued again.
            if (ind != SQL_NO_TOTAL && c.width < widthCap() &&
                std::find(growPending.begin(), growPending.end(), i) == growPending.end())
                growPending.push_back(i);
        }
    }

    // Widens the cells of columns whose values did not fit, so later rows of
    // the same shape come in the block.
    void grow() {
        // Runs only between blocks, because rebinding clears the data of the block being read.
        for (size_t i : growPending) {
            Column& c = cols[i];
            SQLLEN need = c.width;
            // needs covers the longest known length in the last block plus a terminator. With
            // width 256 and a longest value of 700, need is 701, so w goes from 256 to 512 to
            // 1024, then is cut to widthCap().
            for (SQLULEN r = 0; r < fetched; ++r)
                if (c.ind[r] != SQL_NULL_DATA && c.ind[r] != SQL_NO_TOTAL) need = std::max(need, c.ind[r] + 1);
            SQLLEN w = c.width;
            while (w < need) w *= 2;
            c.width = std::min(w, widthCap());
            bindColumn(i);
        }
        growPending.clear();
    }

    // Reads the name and type of result column i and chooses how its cells
    // are bound; true when their width varies.
    bool describeColumn(size_t i) {
        Column& c = cols[i];
        const auto col = static_cast<SQLUSMALLINT>(i + 1);
        SQLCHAR name[512];
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        check(SQLDescribeCol(h, col, name, sizeof name, &nameLen, &type, &size, &digits, &nullable),
              SQL_HANDLE_STMT, h, "Cannot describe a result column");
        // nameLen is the full name length, which can exceed the buffer when the name is cut, so it
        // is clamped to what was copied.
        c.name.assign(reinterpret_cast<char*>(name),
                      static_cast<size_t>(std::clamp<SQLSMALLINT>(nameLen, 0, sizeof name - 1)));
        c.sqlType = type;
        c.fixed = isFixedKind(type, size, digits, c.kind);
        if (type == SQL_BIGINT) {
            // Read as a signed number, the top half of an unsigned one turns negative.
            SQLLEN isUnsigned = SQL_FALSE;
            if (SQL_SUCCEEDED(SQLColAttribute(h, col, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned)) &&
                isUnsigned == SQL_TRUE) {
                c.fixed = false;
                c.kind = ValueKind::Text;
                // Such a column is read as text instead. Twenty characters hold the largest
                // unsigned 64-bit value.
                size = 20;
            }
        }
        if (c.fixed) {
            c.cType = c.kind == ValueKind::Integer ? SQL_C_SBIGINT : SQL_C_DOUBLE;
            c.width = 8;
            return false;
        }
        c.cType = c.kind == ValueKind::Blob ? SQL_C_BINARY : SQL_C_CHAR;
        const bool longType = type == SQL_LONGVARCHAR || type == SQL_WLONGVARCHAR || type == SQL_LONGVARBINARY;
        // Long types, an unknown size and sizes over 8000 start at 256 bytes and grow as values
        // arrive.
        if (longType || size == 0 || size > 8000) {
            c.width = kLongStartWidth;
        } else {
            // Characters may take up to four bytes each in UTF-8.
            SQLLEN bytes = c.cType == SQL_C_CHAR ? static_cast<SQLLEN>(size) * 4 + 1 : static_cast<SQLLEN>(size);
            c.width = std::max(kMinWidth, bytes);
        }
        return true;
    }

    // Describes every result column; true when any has a varying width.
    bool describeColumns() {
        SQLSMALLINT n = 0;
        check(SQLNumResultCols(h, &n), SQL_HANDLE_STMT, h, "Cannot read the result columns");
        cols.resize(static_cast<size_t>(std::max<SQLSMALLINT>(n, 0)));
        bool anyVariable = false;
        // The call comes first so every column is described even after one has already been found
        // to vary.
        for (size_t i = 0; i < cols.size(); ++i) anyVariable = describeColumn(i) || anyVariable;
        return anyVariable;
    }

    // What SQLGetData may do decides how values cut by their cell are read again.
    void chooseMode(SQLHDBC dbc, ReadMode readMode, bool anyVariable, SQLULEN blockRows) {
        // A failed query counts as no extensions, which leads to Unbound when no mode was
        // requested and some column varies.
        SQLUINTEGER gd = 0;
        if (!SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_GETDATA_EXTENSIONS, &gd, sizeof gd, nullptr))) gd = 0;
        if (readMode == ReadMode::Block) {
            mode = Mode::Block;
        } else if (readMode == ReadMode::Row) {
            mode = Mode::Row;
        } else if (readMode == ReadMode::PerCell) {
            mode = Mode::Unbound;
        } else if (!anyVariable) {
            mode = Mode::Block;
        } else if ((gd & SQL_GD_BLOCK) && (gd & SQL_GD_BOUND)) {
            mode = Mode::Block;
        } else if (gd & SQL_GD_BOUND) {
            mode = Mode::Row;
        } else {
            mode = Mode::Unbound;
        }
        // The width caps depend on rows, so they are applied only once rows is known.
        rows = mode == Mode::Block ? std::max<SQLULEN>(1, blockRows) : 1;
        for (auto& c : cols)
            if (!c.fixed) c.width = std::min(c.width, widthCap());
    }

    // Points the statement at the block's buffers and binds the columns.
    void bindBuffers() {
        // status must keep its size from here on, since the driver holds a pointer into it, and
        // fetchBlock only refills it.
        status.assign(rows, SQL_ROW_SUCCESS);
        check(SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0),
              SQL_HANDLE_STMT, h, "Cannot set column-wise binding");
        check(SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0), SQL_HANDLE_STMT, h,
              "Cannot set the block size");
        check(SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, h,
              "Cannot set the fetch count");
        check(SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_HANDLE_STMT, h,
              "Cannot set the row status");
        // In Unbound mode no column is bound, so every value comes from SQLGetData in settleRow.
        if (mode != Mode::Unbound)
            for (size_t i = 0; i < cols.size(); ++i) bindColumn(i);
    }

    bool fetchBlock() {
        // Widening happens here, once the previous block has been fully read.
        if (!growPending.empty()) grow();
        fetched = 0;
        std::fill(status.begin(), status.end(), static_cast<SQLUSMALLINT>(SQL_ROW_SUCCESS));
        SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA) return false;
        if (failed(rc)) raise("Cannot read the rows", SQL_HANDLE_STMT, h, rc);
        // A successful fetch that returns no rows ends the cursor just as SQL_NO_DATA does.
        if (fetched == 0) return false;
        for (SQLULEN r = 0; r < fetched; ++r) {
            if (status[r] == SQL_ROW_ERROR)
                raise("Cannot read a row", SQL_HANDLE_STMT, h, SQL_ERROR);
        }
        return true;
    }
};

// The order matters: chooseMode needs the column widths from describeColumns, and bindBuffers
// needs the row count from chooseMode.
BlockCursor::BlockCursor(Statement& statement, SQLULEN blockRows, ReadMode readMode) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.h = statement.hstmt_;
    const bool anyVariable = m.describeColumns();
    m.chooseMode(statement.hdbc_, readMode, anyVariable, blockRows);
    try {
        m.bindBuffers();
    } catch (...) {
        // The statement must not keep pointers into buffers that are going away.
        releaseStatement(m.h);
        throw;
    }
}

// Closes the cursor, unbinds and clears every pointer attribute, so the Statement can be reused
// without pointing into this cursor's freed buffers. Return codes are ignored, so nothing is
// thrown from a destructor.
void BlockCursor::releaseStatement(SQLHSTMT h) noexcept {
    SQLFreeStmt(h, SQL_CLOSE);
    SQLFreeStmt(h, SQL_UNBIND);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    SQLSetStmtAttr(h, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
}

BlockCursor::~BlockCursor() { releaseStatement(impl_->h); }

size_t BlockCursor::columnCount() const noexcept { return impl_->cols.size(); }

const std::string& BlockCursor::columnName(size_t col) const { return impl_->cols.at(col).name; }

ValueKind BlockCursor::kind(size_t col) const { return impl_->cols.at(col).kind; }

bool BlockCursor::next() {
    Impl& m = *impl_;
    // Once the end is reached it stays reached, and no further fetch is tried.
    if (m.done) return false;
    // The first call always fetches, because started is false until a block arrives.
    if (m.started && m.pos + 1 < m.fetched) {
        ++m.pos;
    } else {
        if (!m.fetchBlock()) {
            m.done = true;
            return false;
        }
        m.pos = 0;
        m.started = true;
    }
    // Runs for every row, including the first of a new block.
    m.settleRow();
    return true;
}

bool BlockCursor::isNull(size_t col) const {
    const auto& c = impl_->cols.at(col);
    // A spill holds the whole current value, so it takes precedence over the block's indicator.
    if (c.spilled) return c.spilledNull;
    return c.ind[impl_->pos] == SQL_NULL_DATA;
}

int64_t BlockCursor::asInt64(size_t col) const {
    const auto& c = impl_->cols.at(col);
    // NULL reads as 0, in this accessor and in asDouble.
    if (isNull(col)) return 0;
    if (c.cType == SQL_C_SBIGINT || c.cType == SQL_C_DOUBLE) {
        const char* p = c.spilled ? c.spill.data() : c.data.data() + impl_->pos * 8;
        if (c.cType == SQL_C_SBIGINT) {
            int64_t v;
            std::memcpy(&v, p, sizeof v);
            return v;
        }
        double d;
        std::memcpy(&d, p, sizeof d);
        // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(d);
    }
    std::string s(asText(col));
    // Text that does not start with a number gives 0.
    return std::strtoll(s.c_str(), nullptr, 10);
}

double BlockCursor::asDouble(size_t col) const {
    const auto& c = impl_->cols.at(col);
    if (isNull(col)) return 0;
    if (c.cType == SQL_C_SBIGINT) return static_cast<double>(asInt64(col));
    if (c.cType == SQL_C_DOUBLE) {
        const char* p = c.spilled ? c.spill.data() : c.data.data() + impl_->pos * 8;
        double d;
        std::memcpy(&d, p, sizeof d);
        return d;
    }
    std::string s(asText(col));
    return std::strtod(s.c_str(), nullptr);
}

std::string_view BlockCursor::asText(size_t col) const {
    const auto& c = impl_->cols.at(col);
    // An empty view is returned for NULL, and also for an empty string.
    if (isNull(col)) return {};
    if (c.cType == SQL_C_SBIGINT) {
        // The view points into scratch, so it lasts only until the next text conversion of this
        // column or the next row.
        c.scratch = std::to_string(asInt64(col));
        return c.scratch;
    }
    if (c.cType == SQL_C_DOUBLE) {
        // The shortest text that reads back as the same double.
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, asDouble(col));
        c.scratch.assign(buf, res.ptr);
        return c.scratch;
    }
    if (c.spilled) return c.spill;
    // The length comes from the indicator, which here is at most the cell width less any
    // terminator, so the zero is not included.
    return std::string_view(c.data.data() + impl_->pos * static_cast<size_t>(c.width),
                            static_cast<size_t>(c.ind[impl_->pos]));
}

std::string_view BlockCursor::asBlob(size_t col) const { return asText(col); }

// No bounds check and no conversion: fixed columns give their raw 8 bytes, and others give the
// stored bytes from the spill or the block.
BlockCursor::Cell BlockCursor::cell(size_t col) const noexcept {
    const Impl& m = *impl_;
    const auto& c = m.cols[col];
    if (c.spilled) return c.spilledNull ? Cell{} : Cell{c.spill.data(), c.spill.size()};
    const SQLLEN ind = c.ind[m.pos];
    if (ind == SQL_NULL_DATA) return {};
    const char* p = c.data.data() + m.pos * static_cast<size_t>(c.width);
    return {p, c.fixed ? size_t{8} : static_cast<size_t>(ind)};
}

}  // namespace ovd::odbc
