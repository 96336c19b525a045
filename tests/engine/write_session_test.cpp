// The write session as a state machine: random runs of BEGIN, SAVEPOINT,
// RELEASE, ROLLBACK TO, COMMIT, ROLLBACK and writes, each write made both to
// a linked table and to an ordinary table of the output. SQLite keeps the
// ordinary table by its own rules; whenever a transaction ends, the source
// must hold what the ordinary table holds.
#include <random>

#include "write_fixture.hpp"

namespace ovd::engine::testing {
namespace {

struct RunCase {
    Source source;
    unsigned seed;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << sourceLabel(c.source) << " seed " << c.seed; }

class SessionRun : public WriteFixture, public ::testing::WithParamInterface<RunCase> {
protected:
    Source source() const override { return GetParam().source; }

    Lines model() {
        Lines out;
        for (const auto& row : query("SELECT id, qty FROM model ORDER BY id")) out.push_back(row[0].substr(2) + "|" + row[1].substr(2));
        return out;
    }
};

TEST_P(SessionRun, TheSourceEndsEachTransactionAsSQLiteDoes) {
    allowWrites();
    ASSERT_EQ(run("CREATE TABLE model(id INTEGER PRIMARY KEY, qty INTEGER)"), "");
    ASSERT_EQ(run("INSERT INTO model SELECT id, qty FROM z_ITEMS"), "");
    std::mt19937 random(GetParam().seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<std::string> savepoints;  // open, innermost last
    bool open = false;
    int named = 0;
    std::string trail;  // the run so far, shown on failure
    auto step = [&](const std::string& sql) {
        trail += sql + "; ";
        ASSERT_EQ(run(sql), "") << trail;
    };
    auto ended = [&] {
        open = false;
        savepoints.clear();
        EXPECT_EQ(atSource("SELECT id, qty FROM " + at("ITEMS") + " ORDER BY id"), model()) << trail;
    };
    for (int i = 0; i < 40 && !HasFatalFailure(); ++i) {
        const int what = pick(10);
        if (what < 4) {
            // A write of one row, or of every row (SQLite sets a statement savepoint).
            const std::string where = pick(3) == 0 ? "" : " WHERE id = " + std::to_string(1 + pick(3));
            step("UPDATE z_ITEMS SET qty = qty + 1" + where);
            step("UPDATE model SET qty = qty + 1" + where);
            if (!open && savepoints.empty()) ended();  // autocommit
        } else if (what < 6) {
            savepoints.push_back("s" + std::to_string(named++));
            step("SAVEPOINT " + savepoints.back());
        } else if (what == 6 && !savepoints.empty()) {
            // RELEASE of the outermost savepoint outside BEGIN commits.
            const size_t at = static_cast<size_t>(pick(static_cast<int>(savepoints.size())));
            step("RELEASE " + savepoints[at]);
            savepoints.resize(at);
            if (!open && savepoints.empty()) ended();
        } else if (what == 7 && !savepoints.empty()) {
            const size_t at = static_cast<size_t>(pick(static_cast<int>(savepoints.size())));
            step("ROLLBACK TO " + savepoints[at]);
            savepoints.resize(at + 1);
        } else if (what == 8 && !open && savepoints.empty()) {
            step("BEGIN");
            open = true;
        } else if (what == 9 && (open || !savepoints.empty())) {
            step(pick(2) ? "COMMIT" : "ROLLBACK");
            ended();
        }
    }
    if (open || !savepoints.empty()) {
        step("COMMIT");
        ended();
    }
}

std::vector<RunCase> runCases() {
    std::vector<RunCase> out;
    for (Source s : {Source::SQLite, Source::PostgreSQL, Source::MariaDB})
        for (unsigned seed : {1u, 2u, 3u, 4u}) out.push_back({s, seed});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Sources, SessionRun, ::testing::ValuesIn(runCases()), [](const auto& i) {
    return sourceLabel(i.param.source) + "_" + std::to_string(i.param.seed);
});

}  // namespace
}  // namespace ovd::engine::testing
