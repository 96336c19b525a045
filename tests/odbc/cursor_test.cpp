/*
 * Tests reading results through Statement and BlockCursor on SQLite and PostgreSQL, each with the
 * driver's default fetching and again with its streaming options. It covers each value kind and
 * null, exact wide decimals, long text and binary values over several block sizes and read modes,
 * thousands of rows across block boundaries, two open cursors on one connection, re-running a
 * prepared statement, and error details. fillNotes writes rows from title() and body(), and the
 * readers compare against the same two functions, so a misplaced or cut piece shows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "odbc/sources.hpp"

using namespace ovd::odbc;
using ovd::testing::Source;

namespace {

// SQLite source. SetUp splices the CREATE TABLE many in front of the WITH, and the recursive query
// then fills many with 5000 rows labelled "row 1" to "row 5000".
const char* kSqliteRows = R"sql(
CREATE TABLE types(id INTEGER PRIMARY KEY, i INTEGER, bi BIGINT, si SMALLINT, r REAL, d DOUBLE,
                   n NUMERIC(10,2), v VARCHAR(30), t TEXT, dt DATE, ts TIMESTAMP, b BLOB, bo BOOLEAN);
INSERT INTO types VALUES (1, 42, 9007199254740993, -7, 1.5, -2.25, 12.34, 'héllo wörld', 'plain',
                          '2024-03-05', '2024-03-05 14:07:09', x'00ff10', 1);
INSERT INTO types(id) VALUES (2);
CREATE TABLE notes(id INTEGER PRIMARY KEY, title VARCHAR(10), body TEXT, tail INTEGER);
CREATE TABLE blobs(id INTEGER PRIMARY KEY, data BLOB);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 5000)
  INSERT INTO many SELECT x, 'row ' || x FROM n;
)sql";

// PostgreSQL twin, using bytea for binary and generate_series for the 5000 rows of many.
const char* kPgRows = R"sql(
CREATE TABLE types(id integer PRIMARY KEY, i integer, bi bigint, si smallint, r real, d double precision,
                   n numeric(10,2), v varchar(30), t text, dt date, ts timestamp, b bytea, bo boolean);
INSERT INTO types VALUES (1, 42, 9007199254740993, -7, 1.5, -2.25, 12.34, 'héllo wörld', 'plain',
                          '2024-03-05', '2024-03-05 14:07:09', '\x00ff10', true);
INSERT INTO types(id) VALUES (2);
CREATE TABLE notes(id integer PRIMARY KEY, title varchar(100), body text, tail integer);
CREATE TABLE blobs(id integer PRIMARY KEY, data bytea);
CREATE TABLE many(id integer PRIMARY KEY, label text);
INSERT INTO many SELECT x, 'row ' || x FROM generate_series(1, 5000) AS x;
)sql";

// Bodies of the notes table: lengths around every limit that matters (the
// drivers' reported sizes 8,190 and 65,536, the cursor's starting cell), with
// content that changes along the value so a misplaced piece shows.
std::optional<std::string> body(int id) {
    static const int lengths[] = {5, 70000, -1, 9000, 0, 300, 20, 65536, 8191, 257, -1, 3};
    // Lengths repeat every twelve ids: id 1 gets 70000 bytes, id 2 is null (-1), and id 12 gets 5.
    int len = lengths[static_cast<size_t>(id) % std::size(lengths)];
    if (len < 0) return std::nullopt;
    std::string s;
    s.reserve(static_cast<size_t>(len));
    for (int k = 0; static_cast<int>(s.size()) < len; ++k) {
        // Every 97th step adds the two-byte "é", but only when it still fits, and a letter
        // otherwise. The string therefore ends at exactly len bytes. The letters shift with id, so
        // no two rows match.
        if (k % 97 == 0 && static_cast<int>(s.size()) + 2 <= len)
            s += "é";
        else
            s += static_cast<char>('a' + (k + id) % 26);
    }
    return s;
}

std::string title(int id) {
    // Longer than SQLite's declared VARCHAR(10) every third row: SQLite keeps it whole.
    return id % 3 == 0 ? "title number " + std::to_string(id) + " is long" : "t" + std::to_string(id);
}

// Ids 1 to 40 go through the twelve body lengths more than three times.
constexpr int kNotes = 40;

struct Param {
    Source source;
    bool streaming;
};

void PrintTo(const Param& param, std::ostream* os) {
    PrintTo(param.source, os);
    *os << (param.streaming ? " streaming" : " buffered");
}

// Names each instance after its source and fetching mode, for example "SQLiteStreaming".
std::string paramName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.source == Source::SQLite ? "SQLite" : "PostgreSQL") +
           (info.param.streaming ? "Streaming" : "Buffered");
}

class Cursor : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        if (GetParam().source == Source::PostgreSQL) OVD_REQUIRE_POSTGRES();
        env_ = std::make_shared<Environment>();
        std::string sqlite = kSqliteRows;
        // SQLite's script needs the many table before the insert.
        sqlite.replace(sqlite.find("WITH RECURSIVE"), 0, "CREATE TABLE many(id INTEGER PRIMARY KEY, label TEXT);\n");
        dsn_ = ovd::testing::makeDsn(GetParam().source, "rows", sqlite, kPgRows);
        conn_ = std::make_unique<Connection>(env_);
        conn_->open(ovd::testing::logonString(GetParam().source, dsn_));
        // Streaming cases open again on the same Connection with the driver's streaming options,
        // which replaces the first connection.
        if (GetParam().streaming) {
            std::string options = streamingOptionsFor(conn_->driverName());
            conn_->open(ovd::testing::logonString(GetParam().source, dsn_, options));
        }
    }
    void fillNotes() {
        Statement st(*conn_);
        // Clearing first makes every call leave the same 40 rows. One prepared insert is rebound
        // and run for each row.
        st.executeDirect("DELETE FROM notes");
        st.prepare("INSERT INTO notes(id, title, body, tail) VALUES (?, ?, ?, ?)");
        for (int id = 1; id <= kNotes; ++id) {
            st.bindInt64(1, id);
            st.bindText(2, title(id));
            if (auto b = body(id))
                st.bindText(3, *b);
            else
                st.bindNull(3);
            st.bindInt64(4, id * 10);
            st.execute();
        }
    }
    bool pg() const { return GetParam().source == Source::PostgreSQL; }
    std::shared_ptr<Environment> env_;
    std::string dsn_;
    std::unique_ptr<Connection> conn_;
};

TEST_P(Cursor, EveryTypeAndNulls) {
    Statement st(*conn_);
    st.executeDirect("SELECT id, i, bi, si, r, d, n, v, t, dt, ts, b, bo FROM types ORDER BY id");
    // 16 rows per block. Both rows of types fit in one block.
    BlockCursor cur(st, 16);
    ASSERT_EQ(cur.columnCount(), 13u);
    EXPECT_EQ(cur.columnName(0), "id");
    EXPECT_EQ(cur.columnName(12), "bo");
    // The SQLite driver reports NUMERIC as a double; PostgreSQL's stays exact.
    const ValueKind kinds[] = {ValueKind::Integer, ValueKind::Integer, ValueKind::Integer, ValueKind::Integer,
                               ValueKind::Real,    ValueKind::Real,    pg() ? ValueKind::Text : ValueKind::Real,
                               ValueKind::Text,
                               ValueKind::Text,    ValueKind::Text,    ValueKind::Text,    ValueKind::Blob};
    for (size_t c = 0; c < std::size(kinds); ++c) EXPECT_EQ(cur.kind(c), kinds[c]) << cur.columnName(c);

    ASSERT_TRUE(cur.next());
    EXPECT_EQ(cur.asInt64(0), 1);
    EXPECT_EQ(cur.asInt64(1), 42);
    EXPECT_EQ(cur.asInt64(2), 9007199254740993LL);  // beyond a double's exact range
    EXPECT_EQ(cur.asInt64(3), -7);
    EXPECT_DOUBLE_EQ(cur.asDouble(4), 1.5);
    EXPECT_DOUBLE_EQ(cur.asDouble(5), -2.25);
    // The double column reads as text too, giving "-2.25".
    EXPECT_EQ(cur.asText(5), "-2.25");
    EXPECT_EQ(cur.asText(6), "12.34");
    EXPECT_EQ(cur.asText(7), "héllo wörld");
    EXPECT_EQ(cur.asText(8), "plain");
    EXPECT_EQ(cur.asText(9), "2024-03-05");
    EXPECT_EQ(cur.asText(10), "2024-03-05 14:07:09");
    EXPECT_EQ(cur.asBlob(11), std::string_view("\x00\xff\x10", 3));
    EXPECT_EQ(cur.asInt64(12), 1);
    for (size_t c = 0; c < cur.columnCount(); ++c) EXPECT_FALSE(cur.isNull(c)) << cur.columnName(c);

    ASSERT_TRUE(cur.next());
    EXPECT_EQ(cur.asInt64(0), 2);
    // Every column after id in row 2 is null, and each reads as an empty string.
    for (size_t c = 1; c < cur.columnCount(); ++c) {
        EXPECT_TRUE(cur.isNull(c)) << cur.columnName(c);
        EXPECT_EQ(cur.asText(c), "") << cur.columnName(c);
    }
    EXPECT_FALSE(cur.next());
    // After the last row, next keeps returning false.
    EXPECT_FALSE(cur.next());
}

TEST_P(Cursor, WideDecimalsKeepEveryDigit) {
    if (!pg()) OVD_NOT_APPLICABLE("SQLite has no exact decimals");
    Statement st(*conn_);
    st.executeDirect("SELECT CAST(123456789012345678901234567890 AS numeric(30,0)), CAST(-42 AS numeric(10,0)), "
                     "CAST(-0.5 AS numeric(5,2))");
    BlockCursor cur(st);
    ASSERT_TRUE(cur.next());
    // The 30-digit value stays Text so no digit is lost. numeric(10,0) comes back as Integer.
    // numeric(5,2) stays Text with its scale, as "-0.50".
    EXPECT_EQ(cur.kind(0), ValueKind::Text);
    EXPECT_EQ(cur.asText(0), "123456789012345678901234567890");
    EXPECT_EQ(cur.kind(1), ValueKind::Integer);
    EXPECT_EQ(cur.asInt64(1), -42);
    EXPECT_EQ(cur.kind(2), ValueKind::Text);
    EXPECT_EQ(cur.asText(2), "-0.50");
}

TEST_P(Cursor, LongValuesComeBackWholeInEveryBlockSize) {
    fillNotes();
    const std::pair<ReadMode, SQLULEN> ways[] = {
        {ReadMode::Auto, 1}, {ReadMode::Auto, 3}, {ReadMode::Auto, 1024}, {ReadMode::Row, 1}, {ReadMode::PerCell, 1}};
    for (auto [mode, blockRows] : ways) {
        Statement st(*conn_);
        st.executeDirect("SELECT id, title, body, tail FROM notes ORDER BY id");
        BlockCursor cur(st, blockRows, mode);
        const std::string way = "mode " + std::to_string(static_cast<int>(mode)) + " block " + std::to_string(blockRows);
        int id = 0;
        while (cur.next()) {
            ++id;
            ASSERT_EQ(cur.asInt64(0), id) << way;
            EXPECT_EQ(cur.asText(1), title(id)) << way << " row " << id;
            auto expected = body(id);
            ASSERT_EQ(cur.isNull(2), !expected) << way << " row " << id;
            if (expected) {
                // Sizes are compared first, and the text through EXPECT_TRUE, so a mismatch does
                // not print values of up to 70000 bytes.
                ASSERT_EQ(cur.asText(2).size(), expected->size()) << way << " row " << id;
                EXPECT_TRUE(cur.asText(2) == *expected) << way << " row " << id;
            }
            EXPECT_EQ(cur.asInt64(3), id * 10) << way << " row " << id;
        }
        EXPECT_EQ(id, kNotes) << way;
    }
}

TEST_P(Cursor, BinaryValuesRoundTripWhole) {
    // The sizes include 0 and the values around 256, and the 100000-byte value is far larger than
    // the rest.
    const size_t sizes[] = {0, 1, 255, 256, 257, 100000, 3};
    auto bytes = [](size_t id, size_t n) {
        std::vector<unsigned char> v(n);
        // Byte k is (k*7+id)%256, so for id 1 the bytes are 1, 8, 15 and so on, and zero bytes
        // occur.
        for (size_t k = 0; k < n; ++k) v[k] = static_cast<unsigned char>((k * 7 + id) % 256);  // zeros included
        return v;
    };
    {
        Statement st(*conn_);
        st.executeDirect("DELETE FROM blobs");
        st.prepare("INSERT INTO blobs(id, data) VALUES (?, ?)");
        for (size_t i = 0; i < std::size(sizes); ++i) {
            st.bindInt64(1, static_cast<int64_t>(i));
            st.bindBlob(2, bytes(i, sizes[i]));
            st.execute();
        }
    }
    for (ReadMode mode : {ReadMode::Auto, ReadMode::PerCell}) {
        Statement st(*conn_);
        st.executeDirect("SELECT id, data FROM blobs ORDER BY id");
        // Two rows per block, so each block pairs blobs of different sizes.
        BlockCursor cur(st, 2, mode);
        ASSERT_EQ(cur.kind(1), ValueKind::Blob);
        size_t i = 0;
        for (; cur.next(); ++i) {
            ASSERT_LT(i, std::size(sizes));
            auto expected = bytes(i, sizes[i]);
            std::string_view got = cur.asBlob(1);
            ASSERT_EQ(got.size(), expected.size()) << "row " << i;
            EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin(),
                                   [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
                << "row " << i;
        }
        EXPECT_EQ(i, std::size(sizes));
    }
}

TEST_P(Cursor, ManyRowsAcrossBlockBoundaries) {
    // 5000 rows at 7 per block leave a last block of 2. At 1024 per block they leave a last block
    // of 904.
    for (SQLULEN blockRows : {SQLULEN{7}, SQLULEN{1024}}) {
        Statement st(*conn_);
        st.executeDirect("SELECT id, label FROM many ORDER BY id");
        BlockCursor cur(st, blockRows);
        int64_t n = 0;
        while (cur.next()) {
            ++n;
            ASSERT_EQ(cur.asInt64(0), n);
            ASSERT_EQ(cur.asText(1), "row " + std::to_string(n));
        }
        EXPECT_EQ(n, 5000) << "block " << blockRows;
    }
}

TEST_P(Cursor, TwoCursorsOnOneConnectionInterleave) {
    // A join of two linked tables reads both at once over the same connection.
    Statement outer(*conn_), inner(*conn_);
    outer.executeDirect("SELECT id FROM many WHERE id <= 3000 ORDER BY id");
    inner.executeDirect("SELECT label FROM many WHERE id <= 3000 ORDER BY id DESC");
    BlockCursor a(outer, 100), b(inner, 100);
    int64_t n = 0;
    while (a.next()) {
        ASSERT_TRUE(b.next()) << n;
        ++n;
        ASSERT_EQ(a.asInt64(0), n);
        // inner runs in descending order, so its n-th row holds "row 3001-n" while outer's holds
        // n.
        ASSERT_EQ(b.asText(0), "row " + std::to_string(3001 - n));
    }
    EXPECT_FALSE(b.next());
    EXPECT_EQ(n, 3000);
}

TEST_P(Cursor, EmptyResultAndParameters) {
    Statement st(*conn_);
    st.prepare("SELECT label FROM many WHERE id > ? AND label <> ? ORDER BY id");
    // id > 4998 leaves 4999 and 5000, and the label test removes 5000, so exactly one row remains.
    st.bindInt64(1, 4998);
    st.bindText(2, "row 5000");
    st.execute();
    {
        BlockCursor cur(st);
        ASSERT_TRUE(cur.next());
        EXPECT_EQ(cur.asText(0), "row 4999");
        EXPECT_FALSE(cur.next());
    }
    // The same statement runs again with new values once the cursor is gone.
    st.bindInt64(1, 6000);
    st.execute();
    BlockCursor empty(st);
    EXPECT_FALSE(empty.next());
}

TEST_P(Cursor, SqlErrorsCarryTheDriversMessage) {
    Statement st(*conn_);
    try {
        st.executeDirect("SELECT * FROM no_such_table");
        FAIL() << "no error";
    } catch (const OdbcError& e) {
        EXPECT_NE(e.driverMessage().find("no_such_table"), std::string::npos) << e.driverMessage();
        // The SQLSTATE must be five characters. On PostgreSQL it must be 42P01, the state for an
        // undefined table.
        EXPECT_EQ(e.sqlstate().size(), 5u);
        EXPECT_NE(e.native(), 0) << "the driver's own error number comes up too";
        if (pg()) {
            EXPECT_EQ(e.sqlstate(), "42P01");
        }
        // what() must contain the driver's own message.
        EXPECT_NE(std::string(e.what()).find(e.driverMessage()), std::string::npos);
    }
}

// Each source runs both buffered and streaming, four instances in all.
INSTANTIATE_TEST_SUITE_P(Sources, Cursor,
                         ::testing::Values(Param{Source::SQLite, false}, Param{Source::SQLite, true},
                                           Param{Source::PostgreSQL, false}, Param{Source::PostgreSQL, true}),
                         paramName);

}  // namespace
