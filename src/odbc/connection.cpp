#include "odbc/odbc.hpp"
#include "odbc/driver_profile.hpp"
#include "odbc/odbc_internal.hpp"

#include <algorithm>
#include <cstring>

namespace ovd::odbc {

using namespace detail;

namespace detail {

std::string getInfoText(SQLHDBC dbc, SQLUSMALLINT info, const char* context) {
    char buf[512];
    SQLSMALLINT len = 0;
    check(SQLGetInfo(dbc, info, buf, sizeof buf, &len), SQL_HANDLE_DBC, dbc, context);
    len = std::clamp<SQLSMALLINT>(len, 0, static_cast<SQLSMALLINT>(sizeof buf - 1));
    return std::string(buf, static_cast<size_t>(len));
}

}  // namespace detail

std::string TableRef::displayName() const { return schema.empty() ? name : schema + "." + name; }

Connection::Connection(std::shared_ptr<Environment> env) : env_(std::move(env)) {
    if (!env_) throw OdbcError("Cannot make a connection", {{"HY009", 0, "no ODBC environment"}});
    check(SQLAllocHandle(SQL_HANDLE_DBC, env_->handle(), &hdbc_), SQL_HANDLE_ENV, env_->handle(),
          "Cannot make a connection");
}

Connection::~Connection() {
    close();
    if (hdbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, hdbc_);
}

void Connection::open(const std::string& connectString, ConnectForm form) {
    close();
    // A server that accepts the connection and then never answers must not
    // hold a run for ever.
    const Timeouts limits = timeoutsFromSettings();
    SQLSetConnectAttr(hdbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(limits.login), 0);
    if (limits.statement > 0)
        SQLSetConnectAttr(hdbc_, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(limits.statement), 0);
    // Drivers that bound their waits only through options of their own get
    // them here, on every connect.
    std::string connect = connectString;
    const DriverTraits& driver = driverTraitsFor(env_->driverFileFor(connectString));
    const std::string options = waitOptions(driver, limits);
    if (!options.empty()) {
        if (!connect.empty() && connect.back() != ';') connect += ';';
        connect += options;
    }
    if (form == ConnectForm::Link)
        if (auto problem = linkFormProblem(connect, &driver))
            throw OdbcError("Cannot connect to the data source",
                            {{"HY000", 0, "the connect string of a linked table " + *problem}});
    if (auto refused = unsafeValue(driver, connectString))
        throw OdbcError("Cannot connect to the data source", {{"HY000", 0, *refused}});
    // The completed connect string the driver hands back holds the password:
    // it is neither kept nor shown.
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnect(hdbc_, nullptr,
                                    reinterpret_cast<SQLCHAR*>(connect.data()), SQL_NTS, out, sizeof out,
                                    &outLen, SQL_DRIVER_NOPROMPT);
    std::memset(out, 0, sizeof out);
    if (!SQL_SUCCEEDED(rc)) {
        std::vector<Diagnostic> diags = readDiagnostics(SQL_HANDLE_DBC, hdbc_);
        if (diags.empty()) diags.push_back({"08001", 0, "the driver could not connect"});
        throw OdbcError("Cannot connect to the data source", std::move(diags));
    }
    open_ = true;
    quote_.clear();
    catalog_.reset();
    escape_.reset();
    profile_.reset();
}

void Connection::close() noexcept {
    if (!open_) return;
    SQLRETURN rc = SQLDisconnect(hdbc_);
    if (rc == SQL_ERROR) {
        // An open transaction blocks the disconnect: end it, then try again.
        SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_ROLLBACK);
        SQLDisconnect(hdbc_);
    }
    open_ = false;
    quote_.clear();
}

void Connection::setAutocommit(bool on) {
    // Inside a transaction of its own the driver stays in autocommit.
    if (ownTransaction_) return;
    check(SQLSetConnectAttr(hdbc_, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                            SQL_IS_UINTEGER),
          SQL_HANDLE_DBC, hdbc_, on ? "Cannot turn autocommit on" : "Cannot turn autocommit off");
    autocommit_ = on;
}

void Connection::beginWrite() {
    if (ownTransaction_ || !autocommit_) return;
    // SQLite's driver begins its transactions deferred (reading first, the
    // write lock at the first write), and knows no option for another kind.
    if (profile().product.product != Product::SQLite) {
        setAutocommit(false);
        return;
    }
    Statement st(*this);
    st.executeDirect("BEGIN IMMEDIATE");
    ownTransaction_ = true;
}

void Connection::endOwnTransaction(const char* sql, const char* context) {
    const bool rollingBack = std::strcmp(sql, "ROLLBACK") == 0;
    Statement st(*this);
    try {
        st.executeDirect(sql);
    } catch (const OdbcError& e) {
        // SQLite rolls a transaction back on its own after some failures
        // (a full disk, an I/O error): a ROLLBACK then finds none, which is
        // the state it was to reach. A failed COMMIT leaves it open.
        if (rollingBack && e.driverMessage().find("no transaction is active") != std::string::npos) {
            ownTransaction_ = false;
            return;
        }
        if (rollingBack) ownTransaction_ = false;
        throw OdbcError(context, e.diagnostics());
    }
    ownTransaction_ = false;
}

void Connection::useSnapshotIsolation() {
    if (snapshotIsolation_) return;
    if (profile().product.product != Product::SQLite)
        check(SQLSetConnectAttr(hdbc_, SQL_ATTR_TXN_ISOLATION,
                                reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_TXN_REPEATABLE_READ)),
                                SQL_IS_UINTEGER),
              SQL_HANDLE_DBC, hdbc_, "Cannot set the isolation of transactions to REPEATABLE READ");
    snapshotIsolation_ = true;
}

void Connection::commit() {
    if (ownTransaction_) return endOwnTransaction("COMMIT", "Cannot commit the transaction");
    check(SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_COMMIT), SQL_HANDLE_DBC, hdbc_, "Cannot commit the transaction");
}

void Connection::rollback() {
    if (ownTransaction_) return endOwnTransaction("ROLLBACK", "Cannot roll back the transaction");
    check(SQLEndTran(SQL_HANDLE_DBC, hdbc_, SQL_ROLLBACK), SQL_HANDLE_DBC, hdbc_,
          "Cannot roll back the transaction");
}

std::string Connection::driverName() { return getInfoText(hdbc_, SQL_DRIVER_NAME, "Cannot read the driver name"); }

std::string Connection::dbmsName() { return getInfoText(hdbc_, SQL_DBMS_NAME, "Cannot read the database name"); }

const DriverProfile& Connection::profile() {
    if (!profile_)
        profile_ = std::make_unique<DriverProfile>(
            DriverProfile{driverTraitsFor(driverName()), productTraitsFor(dbmsName())});
    return *profile_;
}

std::string Connection::identifierQuote() {
    if (quote_.empty()) {
        quote_ = getInfoText(hdbc_, SQL_IDENTIFIER_QUOTE_CHAR, "Cannot read the identifier quote");
        if (quote_.empty()) quote_ = " ";
    }
    return quote_;
}

std::string Connection::quoteIdentifier(std::string_view name) {
    std::string q = identifierQuote();
    if (q == " ") return std::string(name);
    std::string out = q;
    for (size_t i = 0; i < name.size();) {
        if (name.compare(i, q.size(), q) == 0) {
            out += q;
            out += q;
            i += q.size();
        } else {
            out += name[i++];
        }
    }
    out += q;
    return out;
}

std::string Connection::qualifiedName(const TableRef& table) {
    if (table.schema.empty()) return quoteIdentifier(table.name);
    return quoteIdentifier(table.schema) + "." + quoteIdentifier(table.name);
}

}  // namespace ovd::odbc
