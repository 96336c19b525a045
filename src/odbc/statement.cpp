/*
 * Wraps one ODBC statement handle, which is allocated on an open connection with the configured
 * query timeout and is then either prepared and executed or run directly. Each bind method fills a
 * heap-allocated Param, points the driver at the field holding the value, and hands the Param to
 * bindKept, which keeps it by parameter index so the driver's pointers stay valid at execute.
 * prepare drops both the driver's bindings and the kept slots, so binds must follow prepare, not
 * precede it. Failures become OdbcError through check.
 */
#include "odbc/odbc.hpp"
#include "odbc/odbc_internal.hpp"

#include <algorithm>

namespace ovd::odbc {

using namespace detail;

namespace detail {

// Sets a time limit the driver may not support: those are used where they
// exist, and a driver that refuses one simply waits as before.
void setStatementTimeout(SQLHSTMT stmt, SQLULEN seconds) {
    // Zero leaves the driver's default untouched, and the return code is ignored, so a driver that
    // refuses the attribute raises nothing. The number travels in the pointer argument itself, as
    // ODBC integer attributes do.
    if (seconds > 0) SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
}

}  // namespace detail

// Exact numerics count as integers only with no fractional digits: NUMERIC(10,0) gives Integer,
// while NUMERIC(10,2) gives Text. Every type not listed here, such as character and date types,
// falls to Text.
ValueKind valueKindFor(SQLSMALLINT sqlType, SQLSMALLINT decimalDigits) {
    switch (sqlType) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
        return ValueKind::Integer;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return ValueKind::Real;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        return decimalDigits == 0 ? ValueKind::Integer : ValueKind::Text;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return ValueKind::Blob;
    default:
        return ValueKind::Text;
    }
}

// Only the field matching the bind's C type is used. ind is the length or NULL indicator the
// driver reads at execute, so it must live as long as the binding.
struct Statement::Param {
    int64_t i = 0;
    double d = 0;
    std::string text;
    std::vector<unsigned char> blob;
    SQLLEN ind = 0;
};

// The connection is checked before anything is allocated, so a closed connection throws with
// SQLSTATE 08003 and no handle is made.
Statement::Statement(Connection& connection) {
    if (!connection.isOpen())
        throw OdbcError("Cannot make a statement", {{"08003", 0, "the connection is not open"}});
    hdbc_ = connection.handle();
    check(SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt_), SQL_HANDLE_DBC, hdbc_, "Cannot make a statement");
    setStatementTimeout(hstmt_, timeoutsFromSettings().statement);
}

// Moving the unique_ptr does not move the Param, so data and &param->ind, taken before the move,
// still point into the kept slot. Binding index 3 first grows params_ to three entries, and the
// first two stay empty.
void Statement::bindKept(SQLUSMALLINT index, std::unique_ptr<Param> param, SQLSMALLINT cType,
                         SQLSMALLINT sqlType, SQLULEN size, SQLPOINTER data, SQLLEN length, SQLSMALLINT digits) {
    // The value lives in the parameter's own slot, which outlives the execute.
    check(SQLBindParameter(hstmt_, index, SQL_PARAM_INPUT, cType, sqlType, size, digits, data, length, &param->ind),
          SQL_HANDLE_STMT, hstmt_, "Cannot bind a parameter");
    // One slot per parameter, so binding again before each execute keeps memory flat.
    if (params_.size() < index) params_.resize(index);
    // A rebind frees the old Param only after the driver has been pointed at the new one.
    params_[index - 1] = std::move(param);
}

// Members are destroyed after this body runs, so the parameter buffers outlive the handle that
// points at them.
Statement::~Statement() {
    if (hstmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, hstmt_);
}

void Statement::setMaxRows(SQLULEN rows) {
    check(SQLSetStmtAttr(hstmt_, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(rows), 0), SQL_HANDLE_STMT,
          hstmt_, "Cannot set the row limit");
}

// SQL_RESET_PARAMS unbinds before params_ is cleared, so the driver never keeps pointers into
// freed slots. Closing the cursor first clears any result set from an earlier run.
void Statement::prepare(const std::string& sql) {
    closeCursor();
    SQLFreeStmt(hstmt_, SQL_RESET_PARAMS);
    params_.clear();
    check(SQLPrepare(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS),
          SQL_HANDLE_STMT, hstmt_, "Cannot prepare the statement");
}

// With SQL_NULL_DATA in the indicator the driver reads no buffer, so a null data pointer and a
// VARCHAR of size 1 are enough.
void Statement::bindNull(SQLUSMALLINT index) {
    auto p = std::make_unique<Param>();
    p->ind = SQL_NULL_DATA;
    bindKept(index, std::move(p), SQL_C_CHAR, SQL_VARCHAR, 1, nullptr, 0);
}

// Fixed-size C types need no column size or buffer length, hence the zeros.
void Statement::bindInt64(SQLUSMALLINT index, int64_t value) {
    auto p = std::make_unique<Param>();
    p->i = value;
    SQLPOINTER data = &p->i;
    bindKept(index, std::move(p), SQL_C_SBIGINT, SQL_BIGINT, 0, data, 0);
}

void Statement::bindDouble(SQLUSMALLINT index, double value) {
    auto p = std::make_unique<Param>();
    p->d = value;
    SQLPOINTER data = &p->d;
    bindKept(index, std::move(p), SQL_C_DOUBLE, SQL_DOUBLE, 0, data, 0);
}

// ind carries the byte length, so no terminator is needed. An empty string still declares size 1,
// and a 5000-byte text is sent as LONGVARCHAR of size 5000.
void Statement::bindText(SQLUSMALLINT index, std::string value) {
    auto p = std::make_unique<Param>();
    p->text = std::move(value);
    const auto length = static_cast<SQLLEN>(p->text.size());
    p->ind = length;
    const SQLULEN size = std::max<SQLULEN>(1, p->text.size());
    SQLPOINTER data = p->text.data();
    bindKept(index, std::move(p), SQL_C_CHAR, size > 4000 ? SQL_LONGVARCHAR : SQL_VARCHAR, size, data, length);
}

// An empty blob points at the unused i field with length 0.
void Statement::bindBlob(SQLUSMALLINT index, std::vector<unsigned char> value) {
    auto p = std::make_unique<Param>();
    p->blob = std::move(value);
    const auto length = static_cast<SQLLEN>(p->blob.size());
    p->ind = length;
    const SQLULEN size = std::max<SQLULEN>(1, p->blob.size());
    // An empty value still needs a buffer, or drivers take it for NULL.
    SQLPOINTER data = p->blob.empty() ? static_cast<SQLPOINTER>(&p->i) : p->blob.data();
    bindKept(index, std::move(p), SQL_C_BINARY, size > 4000 ? SQL_LONGVARBINARY : SQL_VARBINARY, size, data, length);
}

void Statement::bindNull(SQLUSMALLINT index, const ParamType& type) {
    auto p = std::make_unique<Param>();
    p->ind = SQL_NULL_DATA;
    bindKept(index, std::move(p), SQL_C_CHAR, type.sqlType, std::max<SQLULEN>(1, type.size), nullptr, 0, type.digits);
}

void Statement::bindInt64(SQLUSMALLINT index, int64_t value, const ParamType& type) {
    auto p = std::make_unique<Param>();
    p->i = value;
    SQLPOINTER data = &p->i;
    bindKept(index, std::move(p), SQL_C_SBIGINT, type.sqlType, type.size, data, 0, type.digits);
}

void Statement::bindDouble(SQLUSMALLINT index, double value, const ParamType& type) {
    auto p = std::make_unique<Param>();
    p->d = value;
    SQLPOINTER data = &p->d;
    bindKept(index, std::move(p), SQL_C_DOUBLE, type.sqlType, type.size, data, 0, type.digits);
}

// A declared size of 10 with a 15-byte text binds size 15, so the driver receives all the bytes.
void Statement::bindText(SQLUSMALLINT index, std::string value, const ParamType& type) {
    auto p = std::make_unique<Param>();
    p->text = std::move(value);
    const auto length = static_cast<SQLLEN>(p->text.size());
    p->ind = length;
    // Text meant for a character column may be longer than the column; the
    // source then refuses it with its own message instead of the driver cutting it.
    const SQLULEN size = std::max<SQLULEN>({1, type.size, p->text.size()});
    SQLPOINTER data = p->text.data();
    bindKept(index, std::move(p), SQL_C_CHAR, type.sqlType, size, data, length, type.digits);
}

void Statement::bindBlob(SQLUSMALLINT index, std::vector<unsigned char> value, const ParamType& type) {
    auto p = std::make_unique<Param>();
    p->blob = std::move(value);
    const auto length = static_cast<SQLLEN>(p->blob.size());
    p->ind = length;
    const SQLULEN size = std::max<SQLULEN>({1, type.size, p->blob.size()});
    SQLPOINTER data = p->blob.empty() ? static_cast<SQLPOINTER>(&p->i) : p->blob.data();
    bindKept(index, std::move(p), SQL_C_BINARY, type.sqlType, size, data, length, type.digits);
}

SQLLEN Statement::rowCount() {
    SQLLEN n = -1;
    check(SQLRowCount(hstmt_, &n), SQL_HANDLE_STMT, hstmt_, "Cannot read the number of rows changed");
    return n;
}

// SQL_NO_DATA, for example from an update that matches no rows, returns false instead of throwing.
// SQL_SUCCESS_WITH_INFO returns true.
bool Statement::execute() {
    SQLRETURN rc = SQLExecute(hstmt_);
    if (rc == SQL_NO_DATA) return false;
    check(rc, SQL_HANDLE_STMT, hstmt_, "Cannot run the statement");
    return true;
}

// Parameter bindings are left as they are, and SQL_NO_DATA is not an error.
void Statement::executeDirect(const std::string& sql) {
    closeCursor();
    SQLRETURN rc = SQLExecDirect(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (rc == SQL_NO_DATA) return;
    check(rc, SQL_HANDLE_STMT, hstmt_, "Cannot run the statement");
}

// The return code is ignored so that the call never throws, even when no cursor is open.
void Statement::closeCursor() noexcept { SQLFreeStmt(hstmt_, SQL_CLOSE); }

}  // namespace ovd::odbc
