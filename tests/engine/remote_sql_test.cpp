// What the source is asked for: an IN list in one statement, a sort the
// source does where it sorts as SQLite does (a LIMIT then goes along), and
// EXPLAIN QUERY PLAN showing the SQL sent. Every query returns what the same
// query returns on a plain SQLite copy of the rows.
#include "engine_sources.hpp"

namespace ovd::engine::testing {
namespace {

class RemoteSql : public EngineSourceTest {
protected:
    bool sent(const std::string& part) const {
        return db_->sourceStatistics().lastStatement.find(quoted(part)) != std::string::npos;
    }
};

TEST_P(RemoteSql, SameRowsWithListsAndSortsAtTheSource) {
    link("NUMS");
    ASSERT_EQ(query("CREATE TEMP TABLE ref AS SELECT * FROM z_NUMS"), Rows{});
    struct Case {
        const char* tail;     // after SELECT ... FROM
        const char* sentPart; // in the statement sent, "" when nothing in particular
        uint64_t maxFetched;
        bool sqliteToo = true;  // false: the SQLite driver's INTEGER column may hold anything, so SQLite sorts
    };
    const Case cases[] = {
        {"WHERE id IN (3, 199, 500, NULL) ORDER BY id", "\"id\" IN (?, ?, ?)", 2},
        {"WHERE id IN (7) AND n IN (0, 1, 2, 3)", "\"n\" IN (?, ?, ?, ?)", 1},
        {"WHERE tag IN ('T1', 't1', 'T2') AND id < 20 ORDER BY id", "IN (", 200},
        {"WHERE id IN (1.5, 2)", "", 200},  // 1.5 cannot be an integer key: SQLite alone judges the list
        {"WHERE id IN (NULL)", "", 0},
        // Nulls sort first going up and last going down, as in SQLite.
        {"ORDER BY n DESC, id LIMIT 5", "ORDER BY \"n\" DESC", 5, false},
        {"ORDER BY n, id LIMIT 4 OFFSET 15", "ORDER BY \"n\" ASC", 19, false},
        {"WHERE id > 190 ORDER BY id DESC LIMIT 3", "ORDER BY \"id\" DESC", 3},
        {"ORDER BY n + 0, id LIMIT 3", "", 200},  // an expression: SQLite sorts
    };
    for (const auto& c : cases) {
        for (const char* cols : {"id, n, tag", "*"}) {
            const std::string tail = c.tail;
            SCOPED_TRACE(std::string(cols) + " " + tail);
            const auto before = db_->sourceStatistics();
            const Rows got = query("SELECT " + std::string(cols) + " FROM z_NUMS " + tail);
            const auto after = db_->sourceStatistics();
            EXPECT_EQ(got, query("SELECT " + std::string(cols) + " FROM ref " + tail));
            EXPECT_LE(after.statements - before.statements, 1u);
            const bool atSource = c.sqliteToo || pg() || maria();
            EXPECT_LE(after.rowsFetched - before.rowsFetched, atSource ? c.maxFetched : 200u);
            if (*c.sentPart) {
                EXPECT_EQ(sent(c.sentPart), atSource) << after.lastStatement;
            }
        }
    }
}

// Before the table has met its source (an output opened afresh: planning
// asks the source nothing) and after: the source table named as sent,
// schema and all ("public"."NUMS", not "public.NUMS").
TEST_P(RemoteSql, ExplainShowsTheStatementSent) {
    link("NUMS");
    const std::string sql = "SELECT id, tag FROM z_NUMS WHERE id > 5 AND n IN (1, 2)";
    db_->close();
    db_ = Database::open(path_);
    const Rows fresh = query("EXPLAIN QUERY PLAN " + sql);
    query("SELECT id FROM z_NUMS WHERE id = 1");  // the table meets its source
    const Rows plan = query("EXPLAIN QUERY PLAN " + sql);
    query(sql);
    std::string sentSql = db_->sourceStatistics().lastStatement;
    // The statement sent has the list's placeholders where the plan cannot know their number.
    sentSql.replace(sentSql.find("(?, ?)"), 6, "(...)");
    for (const Rows* p : {&fresh, &plan}) {
        ASSERT_EQ(p->size(), 1u);
        const std::string detail = p->front().back();
        EXPECT_NE(detail.find(sentSql), std::string::npos) << detail << "\n" << sentSql;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, RemoteSql, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
