// Writes through linked tables: what reaches the source, and what must not.
// Every test starts from fresh source tables; the source is checked with its
// own client (the SQLite library on the file, psql on PostgreSQL).
#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

TEST_P(Writes, InsertUpdateDeleteAndKeyChangesReachTheSource) {
    allowWrites();
    EXPECT_EQ(run("INSERT INTO z_ITEMS(id, name, qty) VALUES (4, 'four', 4)"), "");
    EXPECT_EQ(run("UPDATE z_ITEMS SET name = 'ONE', note = NULL WHERE id = 1"), "");
    EXPECT_EQ(sqlite3_changes(db_->handle()), 1);
    EXPECT_EQ(run("UPDATE z_ITEMS SET note = 'was null' WHERE id = 2"), "");
    EXPECT_EQ(run("DELETE FROM z_ITEMS WHERE name = 'three'"), "");
    // A key change finds the row by its old key.
    EXPECT_EQ(run("UPDATE z_PAIRS SET b = 'z', v = 'moved' WHERE a = 1 AND b = 'y'"), "");
    // No row matched: nothing is sent, nothing fails.
    EXPECT_EQ(run("UPDATE z_ITEMS SET qty = 0 WHERE id = 99"), "");

    EXPECT_EQ(atSource("SELECT id, name, qty, note FROM " + at("ITEMS") + " ORDER BY id"),
              (Lines{"1|ONE|5|", "2|two|1|was null", "4|four|4|"}));
    EXPECT_EQ(atSource("SELECT a, b, v FROM " + at("PAIRS") + " ORDER BY b"), (Lines{"1|x|first", "1|z|moved"}));
    // And the linked table reads what it wrote, in the same connection.
    EXPECT_EQ(query("SELECT id, name, note FROM z_ITEMS WHERE id = 1"), (Rows{{"i:1", "t:ONE", "null"}}));
}

TEST_P(Writes, ValuesGoBackExactly) {
    allowWrites();
    std::string exact = pg() || maria() ? "12345678901234567890.0123456789" : "1234.5678";
    std::string stamp = pg() || maria() ? "2024-03-05 14:07:09.123456" : "2024-03-05 14:07:09";
    EXPECT_EQ(run("UPDATE z_KINDS SET big = 9223372036854775807, exact = '" + exact + "', dbl = 0.1, stamp = '" +
                  stamp + "', day = '2024-02-29', bin = X'00FF10', txt = 'q''s \"ü\"' WHERE id = 1"),
              "");
    EXPECT_EQ(run("INSERT INTO z_KINDS(id, big, bin, txt) VALUES (2, -9223372036854775808, X'', '')"), "");
    // Each column again, now compared with what was read: an inexact round
    // trip would show as a write conflict here.
    EXPECT_EQ(run("UPDATE z_KINDS SET txt = 'again' WHERE id = 1"), "");
    EXPECT_EQ(run("UPDATE z_KINDS SET txt = txt WHERE id = 2"), "");

    if (maria()) {
        // An unsigned value beyond 64-bit signed goes as its text, every digit kept.
        EXPECT_EQ(run("INSERT INTO z_KINDS(id, ubig) VALUES (3, '18446744073709551615')"), "");
        EXPECT_EQ(atSource("SELECT ubig FROM KINDS WHERE id = 3"), (Lines{"18446744073709551615"}));
        // Read back exactly, so a later change of that row is no write conflict.
        EXPECT_EQ(run("UPDATE z_KINDS SET txt = 'u' WHERE id = 3"), "");
        EXPECT_EQ(atSource("SELECT ubig, txt FROM KINDS WHERE id = 3"), (Lines{"18446744073709551615|u"}));
        testsupport::OdbcConfig::get().runMariaSql("ovd_writes", "DELETE FROM KINDS WHERE id = 3;");
        EXPECT_EQ(atSource("SELECT id, big, exact, dbl, stamp, day, hex(bin), txt FROM KINDS ORDER BY id"),
                  (Lines{"1|9223372036854775807|12345678901234567890.0123456789|0.1|2024-03-05 14:07:09.123456|"
                         "2024-02-29|00FF10|again",
                         "2|-9223372036854775808||||||"}));
    } else if (pg()) {
        EXPECT_EQ(atSource("SELECT id, big, exact, dbl, stamp, day, encode(bin, 'hex'), txt FROM \"KINDS\" ORDER BY id"),
                  (Lines{"1|9223372036854775807|12345678901234567890.0123456789|0.1|2024-03-05 14:07:09.123456|"
                         "2024-02-29|00ff10|again",
                         "2|-9223372036854775808||||||"}));
    } else {
        EXPECT_EQ(atSource("SELECT id, big, exact, dbl, stamp, day, hex(bin), txt FROM KINDS ORDER BY id"),
                  (Lines{"1|9223372036854775807|1234.5678|0.1|2024-03-05 14:07:09|2024-02-29|00FF10|again",
                         "2|-9223372036854775808||||||"}));
    }
    EXPECT_EQ(query("SELECT big, dbl, bin, txt FROM z_KINDS ORDER BY id"),
              (Rows{{"i:9223372036854775807", "r:0.1", "b:00ff10", "t:again"},
                    {"i:-9223372036854775808", "null", "b:", "t:"}}));
}

TEST_P(Writes, ARolledBackTransactionLeavesTheSourceUnchanged) {
    allowWrites();
    Lines before = atSource("SELECT id, name, qty FROM " + at("ITEMS") + " ORDER BY id");
    EXPECT_EQ(run("BEGIN; UPDATE z_ITEMS SET qty = 0; INSERT INTO z_ITEMS(id) VALUES (9);"
                  " DELETE FROM z_ITEMS WHERE id = 2; ROLLBACK"),
              "");
    EXPECT_EQ(atSource("SELECT id, name, qty FROM " + at("ITEMS") + " ORDER BY id"), before);

    // A savepoint undoes what was written after it, and only that.
    EXPECT_EQ(run("BEGIN; UPDATE z_ITEMS SET name = 'kept' WHERE id = 1; SAVEPOINT s;"
                  " UPDATE z_ITEMS SET name = 'undone' WHERE id = 2; DELETE FROM z_ITEMS WHERE id = 3;"
                  " ROLLBACK TO s; COMMIT"),
              "");
    EXPECT_EQ(atSource("SELECT id, name FROM " + at("ITEMS") + " ORDER BY id"), (Lines{"1|kept", "2|two", "3|three"}));
}

// A failure in the middle of a multi-row UPDATE: the source keeps every row,
// whether the statement runs alone or inside a longer transaction.
TEST_P(Writes, AnErrorInTheMiddleOfAStatementLeavesTheSourceUnchanged) {
    allowWrites();
    Lines before = atSource("SELECT id, qty FROM " + at("ITEMS") + " ORDER BY id");
    // Row 1 is written first, then row 2 breaks the source's CHECK.
    std::string failure = run("UPDATE z_ITEMS SET qty = qty - 2");
    std::string lower;
    for (char c : failure) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(contains(lower, "constraint")) << failure;
    EXPECT_EQ(atSource("SELECT id, qty FROM " + at("ITEMS") + " ORDER BY id"), before);

    // Inside a transaction the statement is undone alone and the rest goes on.
    EXPECT_EQ(run("BEGIN; UPDATE z_ITEMS SET name = 'first' WHERE id = 3"), "");
    EXPECT_NE(run("UPDATE z_ITEMS SET qty = qty - 2"), "");
    EXPECT_EQ(run("UPDATE z_ITEMS SET name = 'later' WHERE id = 1"), "");
    EXPECT_EQ(run("COMMIT"), "");
    EXPECT_EQ(atSource("SELECT id, qty FROM " + at("ITEMS") + " ORDER BY id"), before);
    EXPECT_EQ(atSource("SELECT name FROM " + at("ITEMS") + " ORDER BY id"), (Lines{"later", "two", "first"}));
}

// Changes the row at the source between the UPDATE's read and its write:
// the WHERE term runs after the row was read, through a second linked table
// on the same connection.
void changeAtSource(sqlite3_context* ctx, int, sqlite3_value**) {
    auto* db = static_cast<sqlite3*>(sqlite3_user_data(ctx));
    int rc = sqlite3_exec(db, "UPDATE z_SAME SET note = 'theirs' WHERE id = 1", nullptr, nullptr, nullptr);
    sqlite3_result_int(ctx, rc == SQLITE_OK);
}

TEST_P(Writes, ARowChangedAtTheSourceAfterItWasReadIsAWriteConflict) {
    allowWrites();
    link("ITEMS", "z_SAME");
    sqlite3_create_function(db_->handle(), "change_at_source", 1, SQLITE_UTF8, db_->handle(), changeAtSource,
                            nullptr, nullptr);
    std::string failure = run("UPDATE z_ITEMS SET qty = 0 WHERE id = 1 AND change_at_source(id)");
    EXPECT_TRUE(contains(failure, "Write conflict on 'z_ITEMS'")) << failure;
    EXPECT_TRUE(contains(failure, "id = 1")) << failure;
    EXPECT_EQ(atSource("SELECT qty, note FROM " + at("ITEMS") + " WHERE id = 1"), (Lines{"5|a"}));

    // DELETE compares what it read the same way; NULLs compare as equal.
    EXPECT_EQ(run("DELETE FROM z_ITEMS WHERE id = 2"), "");
    EXPECT_EQ(atSource("SELECT count(*) FROM " + at("ITEMS") + " WHERE id = 2"), (Lines{"0"}));
}

// An UPDATE or DELETE by key stops reading after its row; the read by key
// stays prepared for the next statement all the same, on every source.
TEST_P(Writes, WritesByKeyReuseOnePreparedRead) {
    allowWrites();
    const auto before = db_->sourceStatistics();
    EXPECT_EQ(run("BEGIN"), "");
    for (const char* sql : {"UPDATE z_ITEMS SET qty = 10 WHERE id = 1", "UPDATE z_ITEMS SET qty = 20 WHERE id = 2",
                            "UPDATE z_ITEMS SET qty = 30 WHERE id = 3", "DELETE FROM z_ITEMS WHERE id = 2",
                            "DELETE FROM z_ITEMS WHERE id = 3"}) {
        EXPECT_EQ(run(sql), "") << sql;
        EXPECT_EQ(sqlite3_changes(db_->handle()), 1) << sql;
    }
    EXPECT_EQ(run("COMMIT"), "");
    const auto after = db_->sourceStatistics();
    EXPECT_EQ(after.statements - before.statements, 5u);
    EXPECT_LE(after.prepared - before.prepared, 1u);
    EXPECT_EQ(atSource("SELECT id, qty FROM " + at("ITEMS") + " ORDER BY id"), (Lines{"1|10"}));
}

struct SettingCase {
    const char* output;  // nullptr: not set
    const char* table;
    bool writable;
};

void PrintTo(const SettingCase& c, std::ostream* os) {
    *os << "output=" << (c.output ? c.output : "unset") << " table=" << (c.table ? c.table : "unset");
}

class WriteSetting : public ::testing::TestWithParam<SettingCase> {};

// The table's setting overrides the output's; neither set means read-only.
TEST_P(WriteSetting, DecidesWhetherWritesReachTheSource) {
    const SettingCase& c = GetParam();
    TempDir dir;
    auto& cfg = testsupport::OdbcConfig::get();
    static std::string file =
        cfg.addSqliteDsn("settings_lite", "CREATE TABLE T(id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO T VALUES (1, 0);");
    Database::create(dir.file("o.mdb"), "", 32);
    auto db = Database::open(dir.file("o.mdb"));
    db->appendTableDef(db->createTableDef("z_T", 131072, "T", "ODBC;dsn=settings_lite;"));
    auto exec = [&](const std::string& sql) {
        char* err = nullptr;
        sqlite3_exec(db->handle(), sql.c_str(), nullptr, nullptr, &err);
        std::string m = err ? err : "";
        sqlite3_free(err);
        return m;
    };
    EXPECT_EQ(exec("SELECT ovd_allow_writes(1)"), "");
    if (c.output) {
        EXPECT_EQ(exec(std::string("INSERT INTO ovd_properties VALUES ('updatable', '") + c.output + "')"), "");
    }
    if (c.table) {
        EXPECT_EQ(exec(std::string("INSERT INTO ovd_table_options VALUES ('z_T', 'updatable', '") + c.table + "')"), "");
    }
    for (const char* write : {"UPDATE z_T SET v = v + 1", "INSERT INTO z_T VALUES (2, 0)", "DELETE FROM z_T WHERE id = 2"})
        EXPECT_EQ(exec(write), c.writable ? "" : "The linked table 'z_T' is read-only.") << write;
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteSetting,
                         ::testing::Values(SettingCase{nullptr, nullptr, false}, SettingCase{"true", nullptr, true},
                                           SettingCase{"TRUE", "false", false}, SettingCase{"false", "1", true},
                                           SettingCase{nullptr, "on", true}, SettingCase{"1", "no", false}));

TEST_P(Writes, WritesAreOffUntilTurnedOnAndABadSettingIsNamed) {
    EXPECT_EQ(run("UPDATE z_ITEMS SET qty = 0"), "The linked table 'z_ITEMS' is read-only.");
    EXPECT_EQ(run("INSERT INTO ovd_table_options VALUES ('z_ITEMS', 'updatable', 'maybe')"), "");
    std::string bad = run("DELETE FROM z_ITEMS");
    EXPECT_TRUE(contains(bad, "'maybe'")) << bad;
    EXPECT_EQ(atSource("SELECT count(*) FROM " + at("ITEMS")), (Lines{"3"}));
    // The setting follows a renamed table.
    EXPECT_EQ(run("UPDATE ovd_table_options SET value = 'true'; ALTER TABLE z_ITEMS RENAME TO z_RENAMED"), "");
    // The file's setting alone is not enough: the session decides too.
    EXPECT_EQ(run("UPDATE z_RENAMED SET qty = 0 WHERE id = 1"),
              "The linked table 'z_RENAMED' is read-only in this session: SELECT ovd_allow_writes(1) turns writes "
              "on (the output file cannot).");
    EXPECT_EQ(run("SELECT ovd_allow_writes(1)"), "");
    EXPECT_EQ(run("UPDATE z_RENAMED SET qty = 0 WHERE id = 1"), "");
}

TEST_P(Writes, ATableWithoutKeyTakesInsertsOnly) {
    allowWrites();
    EXPECT_EQ(run("INSERT INTO z_LOOSE VALUES (2, NULL)"), "");
    for (const char* write : {"UPDATE z_LOOSE SET b = 'y' WHERE a = 1", "DELETE FROM z_LOOSE WHERE a = 1"}) {
        std::string refusal = run(write);
        EXPECT_TRUE(contains(refusal, "'z_LOOSE' has no key index")) << refusal;
    }
    EXPECT_EQ(atSource("SELECT a, b FROM " + at("LOOSE") + " ORDER BY a"), (Lines{"1|x", "2|"}));
}

TEST_P(Writes, KeyQueriesStayReadOnly) {
    allowWrites();
    db_->createQueryDef("ITEMS", "SELECT [id], [name], [id] AS A1_UniqueKey FROM z_ITEMS");
    std::string refusal = run("UPDATE ITEMS SET name = 'x' WHERE id = 1");
    EXPECT_TRUE(contains(refusal, "because it is a view")) << refusal;
    EXPECT_EQ(atSource("SELECT name FROM " + at("ITEMS") + " WHERE id = 1"), (Lines{"one"}));
}

// One transaction, two data sources: the second write is refused, and the
// first still commits or rolls back alone.
TEST_P(Writes, ATransactionWritesToOneDataSourceOnly) {
    allowWrites();
    auto& cfg = testsupport::OdbcConfig::get();
    static std::string other = cfg.addSqliteDsn("writes_other", "CREATE TABLE T(id INTEGER PRIMARY KEY, v INTEGER);"
                                                                "INSERT INTO T VALUES (1, 0);");
    sqlite3* f = nullptr;
    sqlite3_open(other.c_str(), &f);
    sqlite3_exec(f, "UPDATE T SET v = 0", nullptr, nullptr, nullptr);
    sqlite3_close(f);
    db_->appendTableDef(db_->createTableDef("z_OTHER", 131072, "T", "ODBC;dsn=writes_other;"));
    EXPECT_EQ(run("BEGIN; UPDATE z_ITEMS SET qty = 0 WHERE id = 1"), "");
    std::string refusal = run("UPDATE z_OTHER SET v = 1");
    EXPECT_TRUE(contains(refusal, "One transaction writes to one data source")) << refusal;
    EXPECT_EQ(run("COMMIT"), "");
    EXPECT_EQ(atSource("SELECT qty FROM " + at("ITEMS") + " WHERE id = 1"), (Lines{"0"}));
    EXPECT_EQ(query("SELECT v FROM z_OTHER"), (Rows{{"i:0"}}));
    EXPECT_EQ(run("UPDATE z_OTHER SET v = 1"), "");  // alone it is fine
    EXPECT_EQ(query("SELECT v FROM z_OTHER"), (Rows{{"i:1"}}));
}

INSTANTIATE_TEST_SUITE_P(Sources, Writes, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
