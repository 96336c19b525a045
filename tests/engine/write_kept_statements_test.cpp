// Statements prepared once and run again after a reset, as Python's sqlite3
// keeps them: a lookup through a key view, then a write on the same SQLite
// connection that names the linked table's rowid. The write ends, within a
// time limit, with what the same statements do to a plain SQLite copy of the
// rows (an error where the copy refuses them too).
#include <chrono>

#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

// A table keyed by text: WITHOUT ROWID in the linked table, so a statement
// naming its rowid fails as it does on such a table in SQLite. `name` is the
// table's name as the source spells it.
std::string codesScript(const std::string& name) {
    return "DROP TABLE IF EXISTS " + name + ";\nCREATE TABLE " + name +
           "(code VARCHAR(10) NOT NULL PRIMARY KEY, secret VARCHAR(10));\nINSERT INTO " + name +
           " VALUES ('a', 's1'), ('b', 's2'), ('c', 's1');\n";
}

struct KeptCase {
    Source source;
    const char* table;        // the key view and its linked table z_<table>
    const char* keyView;      // the key view's columns, as the link run writes them
    const char* key;          // a key the lookup finds
    const char* reference;    // a plain SQLite table of the same rows, named ref
    const char* secret;       // the column the DELETE filters on, and its value
    const char* refusal;      // what both tables say of a DELETE naming the rowid ("" when they take it)
    bool inTransaction;       // the DELETE inside BEGIN ... COMMIT (as Python's sqlite3 wraps DML)
    bool lookupLeftOpen;      // the lookup stepped to its row only, not reset before the DELETE
};

void PrintTo(const KeptCase& c, std::ostream* os) {
    *os << sourceLabel(c.source) << " " << c.table << (c.inTransaction ? " in a transaction" : " autocommit")
        << (c.lookupLeftOpen ? ", lookup left open" : "");
}

// Prepared statements that finalize themselves.
struct Prepared {
    sqlite3_stmt* st = nullptr;
    Prepared() = default;
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    ~Prepared() { sqlite3_finalize(st); }
};

// Steps a statement to its end (or its first row only), then resets it;
// "" or the error.
std::string step(sqlite3* db, sqlite3_stmt* st, bool firstRowOnly = false) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        if (firstRowOnly) return "";
    std::string out = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_reset(st);
    return out;
}

class KeptStatements : public WriteFixture, public ::testing::WithParamInterface<KeptCase> {
protected:
    Source source() const override { return GetParam().source; }
    void SetUp() override {
        WriteFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto& cfg = testsupport::OdbcConfig::get();
        if (pg()) cfg.runPostgresSql("ovd_writes", codesScript(at("CODES")));
        else if (maria()) cfg.runMariaSql("ovd_writes", codesScript("CODES"));
        else runOnFile(codesScript("CODES"));
        link("CODES");
        const KeptCase& c = GetParam();
        db_->createQueryDef(c.table, std::string("SELECT ") + c.keyView + " FROM z_" + c.table);
        ASSERT_EQ(run(c.reference), "");
        ASSERT_EQ(run("INSERT INTO ovd_properties(name, value) VALUES ('updatable', 'true')"), "");
        // A statement that runs past the limit is interrupted rather than left to spin.
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        sqlite3_progress_handler(
            db_->handle(), 1000,
            [](void* at) { return std::chrono::steady_clock::now() > *static_cast<Deadline*>(at) ? 1 : 0; },
            &deadline_);
    }
    void TearDown() override {
        if (db_) sqlite3_progress_handler(db_->handle(), 0, nullptr, nullptr);
    }
    using Deadline = std::chrono::steady_clock::time_point;
    Deadline deadline_;
};

TEST_P(KeptStatements, AWriteAfterAKeyLookupEndsWithTheAnswerOfAPlainTable) {
    const KeptCase& c = GetParam();
    sqlite3* db = db_->handle();
    const std::string table = c.table;
    const std::string lookupSql = "SELECT * FROM " + table + " WHERE A1_UniqueKey = ?";
    const std::string deleteSql = std::string("DELETE FROM %s WHERE ") + c.secret +
                                  " AND rowid IN (SELECT rowid FROM %s LIMIT 1)";
    auto forTable = [&](const std::string& name) {
        std::string sql = deleteSql;
        for (size_t at; (at = sql.find("%s")) != std::string::npos;) sql.replace(at, 2, name);
        return sql;
    };

    // What a plain table says of the same statement, and its rows after it.
    Prepared refDelete;
    const bool refPrepared =
        sqlite3_prepare_v2(db, forTable("ref").c_str(), -1, &refDelete.st, nullptr) == SQLITE_OK;
    const std::string refError = refPrepared ? "" : sqlite3_errmsg(db);

    Prepared lookup, allow, remove, begin, commit;
    ASSERT_EQ(sqlite3_prepare_v2(db, lookupSql.c_str(), -1, &lookup.st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ovd_allow_writes(1)", -1, &allow.st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(db, "BEGIN", -1, &begin.st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(db, "COMMIT", -1, &commit.st, nullptr), SQLITE_OK);
    const bool prepared =
        sqlite3_prepare_v2(db, forTable("z_" + table).c_str(), -1, &remove.st, nullptr) == SQLITE_OK;
    EXPECT_EQ(prepared ? "" : std::string(sqlite3_errmsg(db)), refError);
    EXPECT_EQ(refError, c.refusal);
    if (!prepared || !refPrepared) return;

    // Writes are turned on first, while nothing else runs on the connection:
    // the call takes effect only as a statement of its own.
    ASSERT_EQ(step(db, allow.st), "");
    // Twice through, the same statements each time: the second DELETE finds
    // nothing left to delete, on both tables.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        sqlite3_bind_text(lookup.st, 1, c.key, -1, SQLITE_TRANSIENT);
        ASSERT_EQ(step(db, lookup.st, c.lookupLeftOpen), "");
        if (c.inTransaction) {
            ASSERT_EQ(step(db, begin.st), "");
        }
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(step(db, remove.st), "");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        const int deleted = sqlite3_changes(db);
        if (c.inTransaction) {
            EXPECT_EQ(step(db, commit.st), "");
        }
        sqlite3_reset(lookup.st);
        EXPECT_EQ(step(db, refDelete.st), "");
        EXPECT_EQ(deleted, sqlite3_changes(db));
        EXPECT_EQ(deleted, round == 0 ? 1 : 0);
        EXPECT_EQ(query("SELECT * FROM z_" + table + " ORDER BY 1"), query("SELECT * FROM ref ORDER BY 1"));
    }
}

std::vector<KeptCase> keptCases() {
    std::vector<KeptCase> out;
    for (Source s : {Source::SQLite, Source::PostgreSQL, Source::MariaDB})
        for (bool inTransaction : {false, true})
            for (bool leftOpen : {false, true}) {
                out.push_back({s, "ITEMS", "[id], [name], trim(str(id))+space(1) AS A1_UniqueKey", "1 ",
                               "CREATE TEMP TABLE ref(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER, note TEXT);"
                               " INSERT INTO ref SELECT id, name, qty, note FROM z_ITEMS",
                               "name = 'one'", "", inTransaction, leftOpen});
                out.push_back({s, "CODES", "[code], [secret], code AS A1_UniqueKey", "a",
                               "CREATE TEMP TABLE ref(code TEXT PRIMARY KEY, secret TEXT) WITHOUT ROWID;"
                               " INSERT INTO ref SELECT code, secret FROM z_CODES",
                               "secret = 's1'", "no such column: rowid", inTransaction, leftOpen});
            }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sources, KeptStatements, ::testing::ValuesIn(keptCases()), [](const auto& i) {
    const KeptCase& c = i.param;
    return sourceLabel(c.source) + "_" + c.table + (c.inTransaction ? "_Transaction" : "_Autocommit") +
           (c.lookupLeftOpen ? "_LookupOpen" : "");
});

}  // namespace
}  // namespace ovd::engine::testing
