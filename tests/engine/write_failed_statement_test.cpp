// A statement the source refuses partway (a constraint broken by its second
// row) is undone alone, as in SQLite: the rows it changed before are put
// back, and the transaction goes on with the writes before and after it. The
// same statements run on an ordinary table of the output with the same
// constraints, which SQLite keeps by its own rules; the source must end up
// holding what that table holds.
#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

struct FailedCase {
    Source source;
    const char* sql;  // on the table "T": z_ITEMS, then the model
};

void PrintTo(const FailedCase& c, std::ostream* os) { *os << sourceLabel(c.source) << ": " << c.sql; }

class FailedStatement : public WriteFixture, public ::testing::WithParamInterface<FailedCase> {
protected:
    Source source() const override { return GetParam().source; }
    static std::string on(std::string sql, const std::string& table) {
        for (size_t at = sql.find(" T"); at != std::string::npos; at = sql.find(" T", at + 1))
            if (at + 2 == sql.size() || sql[at + 2] == ' ' || sql[at + 2] == '(') sql.replace(at + 1, 1, table);
        return sql;
    }
    Lines model() {
        Lines out;
        for (const auto& row : query("SELECT id, name, qty FROM model ORDER BY id"))
            out.push_back(row[0].substr(2) + "|" + row[1].substr(2) + "|" + row[2].substr(2));
        return out;
    }
};

TEST_P(FailedStatement, IsUndoneAloneAndTheTransactionGoesOn) {
    allowWrites();
    ASSERT_EQ(run("CREATE TABLE model(id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(20), qty INTEGER CHECK (qty >= 0), "
                  "note VARCHAR(20))"),
              "");
    ASSERT_EQ(run("INSERT INTO model SELECT id, name, qty, note FROM z_ITEMS"), "");
    for (const char* table : {"z_ITEMS", "model"}) {
        const std::string t = table;
        SCOPED_TRACE(t);
        ASSERT_EQ(run("BEGIN; UPDATE " + t + " SET name = 'before' WHERE id = 1"), "");
        EXPECT_NE(run(on(GetParam().sql, t)), "");
        EXPECT_EQ(run("UPDATE " + t + " SET name = 'after' WHERE id = 3"), "");
        EXPECT_EQ(run("COMMIT"), "");
        run("ROLLBACK");
    }
    EXPECT_EQ(atSource("SELECT id, name, qty FROM " + at("ITEMS") + " ORDER BY id"), model());
}

std::vector<FailedCase> failedCases() {
    const char* statements[] = {
        // The second row breaks the check; the first was changed.
        "UPDATE T SET qty = qty - 2",
        // The one row breaks it.
        "UPDATE T SET qty = -1 WHERE id = 3",
        // The second row's key is taken; the first was inserted.
        "INSERT INTO T(id, name, qty) VALUES (4, 'four', 4), (2, 'dup', 2)",
    };
    std::vector<FailedCase> out;
    for (Source s : {Source::SQLite, Source::PostgreSQL, Source::MariaDB})
        for (const char* sql : statements) out.push_back({s, sql});
    return out;
}

// A data source that asks psqlODBC to roll back the whole transaction on an
// error (and go on in a new one, which would lose the writes before without
// a word): the link's connection keeps the failed statement undone alone.
class WholeTransactionRollback : public WriteFixture {
protected:
    Source source() const override { return Source::PostgreSQL; }
};

TEST_F(WholeTransactionRollback, IsOverriddenAndTheStatementIsUndoneAlone) {
    auto& cfg = testsupport::OdbcConfig::get();
    cfg.addUserDsn("writes_pg_whole", {{"Driver", "PostgreSQL Unicode"}, {"Servername", cfg.pgHost()},
                                       {"Port", cfg.pgPort()}, {"Database", cfg.pgDatabaseName("ovd_writes")},
                                       {"Protocol", "7.4-1"}});
    db_->appendTableDef(db_->createTableDef("z_WHOLE", 131072, "public.ITEMS",
                                            "ODBC;dsn=writes_pg_whole;uid=" + cfg.pgUser() +
                                                ";pwd=" + odbc::quoteConnectValue(cfg.pgPassword()) + ";"));
    allowWrites();
    ASSERT_EQ(run("BEGIN; UPDATE z_WHOLE SET name = 'before' WHERE id = 1"), "");
    EXPECT_NE(run("UPDATE z_WHOLE SET qty = -1 WHERE id = 3"), "");
    EXPECT_EQ(run("UPDATE z_WHOLE SET name = 'after' WHERE id = 2"), "");
    EXPECT_EQ(run("COMMIT"), "");
    EXPECT_EQ(atSource("SELECT name, qty FROM \"ITEMS\" ORDER BY id"), (Lines{"before|5", "after|1", "three|7"}));
}

INSTANTIATE_TEST_SUITE_P(Sources, FailedStatement, ::testing::ValuesIn(failedCases()), [](const auto& i) {
    return sourceLabel(i.param.source) + "_" + std::to_string(i.index % 3);
});

}  // namespace
}  // namespace ovd::engine::testing
