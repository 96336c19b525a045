// The barrier between our callbacks and SQLite's C code: whatever a callback
// throws, SQLite gets a result code (and a message where it looks for one),
// never an exception unwinding through its frames.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <new>
#include <stdexcept>
#include <string>

#include "engine/c_boundary.hpp"
#include "engine/table_writer.hpp"
#include "odbc/odbc.hpp"

namespace ovd::engine {
namespace {

// Each kind of exception a callback can raise. The case table below pairs each one with the result
// code SQLite must see and the message it must find.
enum class Throw { Nothing, OutOfMemory, Failure, WriteRefused, Driver, Other };

// Gives the readable kind that names each parameterized instance (through the lambda at the
// instantiation) and that PrintTo shows when a case fails.
const char* name(Throw t) {
    switch (t) {
    case Throw::Nothing: return "Nothing";
    case Throw::OutOfMemory: return "OutOfMemory";
    case Throw::Failure: return "Failure";
    case Throw::WriteRefused: return "WriteRefused";
    case Throw::Driver: return "Driver";
    case Throw::Other: return "Other";
    }
    return "?";
}

// Throws the chosen kind, or returns for Nothing so the callback goes on to its success path.
// Other throws an int, which derives from no standard exception type, so it exercises the
// boundary's last-resort path; that case expects the generic "unexpected failure" text.
void raise(Throw t) {
    switch (t) {
    case Throw::Nothing: return;
    case Throw::OutOfMemory: throw std::bad_alloc();
    case Throw::Failure: throw std::runtime_error("the source went away");
    case Throw::WriteRefused: throw WriteError(SQLITE_READONLY, "The linked table 'T' is read-only.");
    // The driver's words reach SQLite; the context is for our own log.
    case Throw::Driver:
        // The case table expects this text without its trailing newline, so the boundary has to
        // pass on the diagnostic with the line end trimmed.
        throw odbc::OdbcError("Cannot read the rows", {{"08S01", 2013, "Lost connection to server during query\n"}});
    case Throw::Other: throw 42;
    }
}

// State shared by the fixture and the three callbacks. SetUp sets it for one case and TearDown
// puts it back to Nothing, so callbacks run by other tests succeed.
Throw g_throw = Throw::Nothing;

// Reaches sqlite3_result_int only when raise returned. The 7 is what the success case reads back
// from the statement.
void sqlFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    raise(g_throw);
    sqlite3_result_int(ctx, 7);
}
int tableMethod(sqlite3_vtab*, int) {
    raise(g_throw);
    return SQLITE_OK;
}
// Has the shape of a virtual-table create method. Its last parameter is where the boundary must
// leave an error message.
int createMethod(sqlite3*, void*, int, const char* const*, sqlite3_vtab**, char**) {
    raise(g_throw);
    return SQLITE_OK;
}

struct Case {
    Throw thrown;
    int code;                // what SQLite gets
    const char* message;     // where it looks for one; "" for none
    // Left at -1, it means the statement gets `code`. WriteRefused is the one case that differs: a
    // table method hands back SQLITE_READONLY, while a statement calling a function that throws it
    // ends with SQLITE_ERROR.
    int functionCode = -1;   // what a statement calling an SQL function gets, when not `code`
};
void PrintTo(const Case& c, std::ostream* os) { *os << name(c.thrown); }

class CBoundary : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { g_throw = GetParam().thrown; }
    void TearDown() override { g_throw = Throw::Nothing; }
};

// Registers the guarded wrapper as a zero-argument SQL function named f, then runs SELECT f() and
// reads what the statement reports.
TEST_P(CBoundary, SqlFunctionReportsThroughItsResult) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_create_function_v2(db, "f", 0, SQLITE_UTF8, nullptr, boundary::guarded<sqlFunction>, nullptr,
                                         nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT f()", -1, &st, nullptr), SQLITE_OK);
    const int rc = sqlite3_step(st);
    if (GetParam().code == SQLITE_OK) {
        EXPECT_EQ(rc, SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 7);
    } else {
        EXPECT_EQ(rc, GetParam().functionCode >= 0 ? GetParam().functionCode : GetParam().code);
        // An empty expected message means the case has none, so sqlite3_errmsg is not compared.
        if (*GetParam().message) {
            EXPECT_STREQ(sqlite3_errmsg(db), GetParam().message);
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_P(CBoundary, TableMethodsReportWhereSqliteLooks) {
    // Zero-initialised so that zErrMsg starts null. The message the boundary stores there is freed
    // with sqlite3_free, which means it has to come from SQLite's allocator.
    sqlite3_vtab table{};
    EXPECT_EQ(boundary::guarded<tableMethod>(&table, 1), GetParam().code);
    EXPECT_STREQ(table.zErrMsg ? table.zErrMsg : "", GetParam().message);
    sqlite3_free(table.zErrMsg);

    char* err = nullptr;
    // raise runs first, so the null database, arguments and table pointer are never touched. Only
    // &err receives the message.
    EXPECT_EQ(boundary::guarded<createMethod>(nullptr, nullptr, 0, nullptr, nullptr, &err), GetParam().code);
    EXPECT_STREQ(err ? err : "", GetParam().message);
    sqlite3_free(err);
}

INSTANTIATE_TEST_SUITE_P(Thrown, CBoundary,
                         ::testing::Values(Case{Throw::Nothing, SQLITE_OK, ""},
                                           Case{Throw::OutOfMemory, SQLITE_NOMEM, ""},
                                           Case{Throw::Failure, SQLITE_ERROR, "the source went away"},
                                           Case{Throw::WriteRefused, SQLITE_READONLY,
                                                "The linked table 'T' is read-only.", SQLITE_ERROR},
                                           Case{Throw::Driver, SQLITE_ERROR, "Lost connection to server during query"},
                                           Case{Throw::Other, SQLITE_ERROR, "unexpected failure"}),
                         [](const auto& p) { return std::string(name(p.param.thrown)); });

}  // namespace
}  // namespace ovd::engine
