// Differential test: every answer of a linked table or key query is the one
// SQLite gives over the same rows read whole. Each generated query runs on
// the linked tables (conditions, limits and key lookups may reach the
// source) and again with each table behind `(SELECT * FROM t LIMIT -1)`,
// which keeps the columns' affinity and collation but lets nothing through
// to the source. Answers are compared as multisets, as sequences where the
// query orders them. The queries are drawn from a fixed seed, so a failure
// repeats; it prints the query and both answers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <random>
#include <sstream>

#include "differential_tables.hpp"
#include "engine_sources.hpp"
#include "link/link_run.hpp"

namespace ovd::engine::testing {
namespace {

constexpr int kQueriesPerSource = 2000;
constexpr int kPlannedQueriesPerSource = 1000;
constexpr int kShownFailures = 15;

// One value as a printable cell; reals with every digit.
std::string cell(sqlite3_stmt* st, int i) { return cellText(st, i, "r:%.17g"); }

// The rows of a query, one text per row; an error as one row "error: ...".
std::vector<std::string> answer(sqlite3* db, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        return {"error: " + std::string(sqlite3_errmsg(db))};
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) row += (i ? " | " : "") + cell(st, i);
        out.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) out = {"error: " + std::string(sqlite3_errmsg(db))};
    sqlite3_finalize(st);
    return out;
}

// A value as an SQL literal that gives SQLite the same value back.
std::string literal(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: {
        double d = sqlite3_column_double(st, i);
        if (std::isinf(d)) return d > 0 ? "9e999" : "-9e999";
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.17g", d);
        std::string s = buf;
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return s;
    }
    case SQLITE_TEXT: {
        std::string s = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
        return q + "'";
    }
    case SQLITE_BLOB: {
        std::string hex = "X'";
        auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
        for (int k = 0; k < sqlite3_column_bytes(st, i); ++k) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02X", p[k]);
            hex += buf;
        }
        return hex + "'";
    }
    default: return "NULL";
    }
}

// A relation the queries read: a linked table or the key query over it.
struct Relation {
    std::string name;                  // in the output
    std::vector<std::string> columns;  // as SELECT * gives them
    std::map<std::string, std::vector<std::string>> values;  // literals per column
};

class Differential : public EngineSourceTest {
protected:
    SourceTables sourceTables() const override { return {"diff", kDiffSqlite, kDiffPostgres, kDiffMaria}; }

    std::vector<std::string> tables() const {
        if (pg()) return {"NUM", "TXT", "DT", "KMONEY", "KENUM", "KDATE", "KREAL", "UQ", "KC", "SEMI"};
        if (maria()) return {"NUM", "TXT", "DT", "KFLOAT", "UQ", "KC", "SEMI"};
        return {"MIX", "UK", "UQ", "KC", "SEMI"};
    }

    // Links every table and makes its key query; returns the relations.
    std::vector<Relation> linkAll() {
        std::vector<Relation> out;
        for (const auto& t : tables()) {
            link(t);
            db_->refreshTableDefs();
            link::keyQueryStep(*db_, t, "", [](const std::string&) {});
            for (const std::string& name : {"z_" + t, t}) {
                Relation r;
                r.name = name;
                for (const auto& row : answer(db_->handle(), "SELECT name FROM pragma_table_info('" + name + "')"))
                    r.columns.push_back(row.substr(2));
                out.push_back(std::move(r));
            }
        }
        for (auto& r : out) readValues(r);
        return out;
    }

    // The values of each column, read around the source, and a few near them.
    void readValues(Relation& r) {
        for (const auto& c : r.columns) {
            auto& list = r.values[c];
            sqlite3_stmt* st = nullptr;
            std::string sql = "SELECT DISTINCT \"" + c + "\" FROM (SELECT * FROM \"" + r.name + "\" LIMIT -1)";
            ASSERT_EQ(sqlite3_prepare_v2(db_->handle(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
            while (sqlite3_step(st) == SQLITE_ROW) {
                list.push_back(literal(st, 0));
                switch (sqlite3_column_type(st, 0)) {
                case SQLITE_INTEGER: {
                    auto n = sqlite3_column_int64(st, 0);
                    list.push_back("'" + std::to_string(n) + "'");
                    if (n < INT64_MAX) list.push_back(std::to_string(n + 1));
                    list.push_back(std::to_string(n) + ".5");
                    break;
                }
                case SQLITE_FLOAT: list.push_back("'" + literal(st, 0) + "'"); break;
                case SQLITE_TEXT: {
                    std::string lit = literal(st, 0);
                    list.push_back("upper(" + lit + ")");
                    list.push_back(lit + " || ' '");
                    list.push_back("substr(" + lit + ", 1, length(" + lit + ") - 1)");
                    list.push_back("rtrim(" + lit + ")");
                    break;
                }
                default: break;
                }
            }
            sqlite3_finalize(st);
            for (const char* extra : {"NULL", "''", "0", "-1", "'a'", "X'61'", "1.5", "'9999-12-31 23:59:59'"})
                list.push_back(extra);
        }
    }
};

// Makes the queries, each with the relations it reads as {0} and {1}.
class Generator {
public:
    Generator(const std::vector<Relation>& relations, unsigned seed) : rel_(relations), rng_(seed) {}

    struct Query {
        std::string sql;  // with {0} and {1} standing for the relations
        const Relation* a = nullptr;
        const Relation* b = nullptr;
        bool ordered = false;
    };

    Query next() {
        Query q;
        q.a = &pick(rel_);
        const Relation& a = *q.a;
        const std::string c = col(a);
        switch (below(13)) {
        case 0: case 1: case 2:
            q.sql = "SELECT * FROM {0} AS a WHERE " + comparison(a, c);
            break;
        case 3:
            q.sql = "SELECT * FROM {0} AS a WHERE " + comparison(a, c) + " AND " + comparison(a, col(a));
            break;
        case 4:
            q.sql = "SELECT * FROM {0} AS a WHERE " + ref(c) + " BETWEEN " + value(a, c) + " AND " + value(a, c);
            break;
        case 5:
            q.sql = "SELECT * FROM {0} AS a WHERE " + ref(c) + (below(4) ? " IN (" : " NOT IN (") + list(a, c) + ")";
            break;
        case 6: {
            q.ordered = true;
            std::string where = below(2) ? " WHERE " + comparison(a, col(a)) : "";
            std::string order = " ORDER BY " + ref(c) + (below(2) ? " DESC" : "");
            for (size_t k = 1; k <= a.columns.size(); ++k) order += ", " + std::to_string(k);
            q.sql = "SELECT * FROM {0} AS a" + where + order + " LIMIT " + std::to_string(below(4)) + " OFFSET " +
                    std::to_string(below(3));
            break;
        }
        case 7:
            q.sql = "SELECT count(*), count(" + ref(c) + "), min(" + ref(c) + "), max(" + ref(c) + "), count(DISTINCT " +
                    ref(c) + ") FROM {0} AS a WHERE " + comparison(a, col(a));
            break;
        case 8:
            q.sql = "SELECT " + ref(c) + ", count(*) FROM {0} AS a" +
                    (below(2) ? " WHERE " + comparison(a, col(a)) : std::string()) + " GROUP BY " + ref(c);
            break;
        case 10: case 11: {
            // A sort the source may do, with the limit that then goes along;
            // the unique id last makes the order total.
            q.ordered = true;
            std::string where;
            if (below(3) == 0) where = " WHERE " + ref(c) + " IN (" + list(a, c) + ")";
            else if (below(2)) where = " WHERE " + comparison(a, col(a));
            std::string order = " ORDER BY " + ref(c) + (below(5) == 0 ? " COLLATE NOCASE" : "") +
                                (below(2) ? " DESC" : "");
            if (c != "id") order += std::string(", a.\"id\"") + (below(2) ? " DESC" : "");
            std::string limit = " LIMIT " + std::to_string(below(5));
            if (below(2)) limit += " OFFSET " + std::to_string(below(4));
            q.sql = "SELECT * FROM {0} AS a" + where + order + (below(4) ? limit : "");
            break;
        }
        default: {
            q.b = &pick(rel_);
            const std::string d = col(*q.b);
            q.sql = "SELECT * FROM {0} AS a JOIN {1} AS b ON " + ref(c) + " = b.\"" + d + "\"" +
                    (below(2) ? " WHERE " + comparison(a, col(a)) : std::string());
            break;
        }
        }
        return q;
    }

    // Shapes whose plan SQLite makes around the table: ORs (one scan per term,
    // rows merged by row id), nested AND / OR, NOT, joins and self-joins,
    // IN (SELECT ...), EXISTS, correlated subqueries, compound SELECTs.
    Query nextPlanned() {
        Query q;
        q.a = &pick(rel_);
        const Relation& a = *q.a;
        const std::string c = col(a);
        switch (below(14)) {
        case 0: case 1:
            q.sql = "SELECT * FROM {0} AS a WHERE " + disjunction(a, true);
            break;
        case 2: case 3:
            q.sql = "SELECT * FROM {0} AS a WHERE " + disjunction(a, false);
            break;
        case 4:
            q.sql = "SELECT * FROM {0} AS a WHERE " +
                    (below(2) ? "(" + comparison(a, col(a)) + " AND " + disjunction(a, false) + ") OR " + indexable(a, orColumn(a))
                              : disjunction(a, below(2)) + " AND " + disjunction(a, false));
            break;
        case 5:
            q.sql = "SELECT * FROM {0} AS a WHERE " +
                    (below(2) ? "NOT " + disjunction(a, below(2)) : "NOT " + comparison(a, c) + " OR " + indexable(a, orColumn(a)));
            break;
        case 6: {
            // Two linked tables, or one twice, with an OR the join may split.
            q.b = below(2) ? q.a : &pick(rel_);
            const std::string d = col(*q.b);
            q.sql = "SELECT * FROM {" + std::string(q.b == q.a ? "0" : "1") + "} AS b JOIN {0} AS a ON " + ref(c) + " = " +
                    ref(d, "b") + " WHERE " + disjunction(a, below(2));
            if (q.b == q.a) q.b = nullptr;
            break;
        }
        case 7: {
            q.b = &pick(rel_);
            const std::string d = col(*q.b);
            q.sql = "SELECT * FROM {0} AS a JOIN {1} AS b ON " + ref(c) + " = " + ref(d, "b") + " OR " +
                    indexable(*q.b, orColumn(*q.b), "b");
            break;
        }
        case 8: {
            q.b = &pick(rel_);
            const std::string d = col(*q.b);
            q.sql = "SELECT * FROM {0} AS a WHERE " + ref(c) + (below(4) ? " IN " : " NOT IN ") + "(SELECT " +
                    ref(d, "b") + " FROM {1} AS b WHERE " + disjunction(*q.b, below(2), "b") + ")";
            break;
        }
        case 9: {
            q.b = &pick(rel_);
            const std::string d = col(*q.b);
            q.sql = "SELECT * FROM {0} AS a WHERE " + std::string(below(3) ? "" : "NOT ") + "EXISTS (SELECT 1 FROM {1} AS b WHERE " +
                    ref(d, "b") + " = " + ref(c) + " AND " + comparison(*q.b, col(*q.b), "b") + ")" +
                    (below(2) ? " OR " + indexable(a, orColumn(a)) : std::string());
            break;
        }
        case 10: {
            q.b = &pick(rel_);
            const std::string d = col(*q.b);
            q.sql = "SELECT a.*, (SELECT count(*) FROM {1} AS b WHERE " + ref(d, "b") + " = " + ref(c) + " OR " +
                    indexable(*q.b, orColumn(*q.b), "b") + ") FROM {0} AS a";
            break;
        }
        default: {
            // A compound of two reads, of one table or of two.
            static const char* ops[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
            q.b = below(2) ? q.a : &pick(rel_);
            const std::string d = col(*q.b);
            q.sql = "SELECT " + ref(c) + " FROM {0} AS a WHERE " + disjunction(a, below(2)) +
                    pick(std::vector<std::string>(std::begin(ops), std::end(ops))) + "SELECT " + ref(d, "b") + " FROM {" +
                    (q.b == q.a ? "0" : "1") + "} AS b WHERE " + disjunction(*q.b, below(2), "b");
            if (q.b == q.a) q.b = nullptr;
            break;
        }
        }
        return q;
    }

private:
    template <class T> const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    const std::string& col(const Relation& r) { return pick(r.columns); }
    static std::string ref(const std::string& c, const std::string& alias = "a") { return alias + ".\"" + c + "\""; }
    std::string value(const Relation& r, const std::string& c) {
        const auto& list = r.values.at(c);
        // Now and then a value of another column: other kinds meet this one.
        if (below(5) == 0) return pick(r.values.at(col(r)));
        return pick(list);
    }
    // One to six values, as an IN list gives them.
    std::string list(const Relation& r, const std::string& c) {
        std::string out = value(r, c);
        for (size_t k = below(6); k > 0; --k) out += ", " + value(r, c);
        return out;
    }
    std::string comparison(const Relation& r, const std::string& c, const std::string& alias = "a") {
        static const char* ops[] = {"=", "<", "<=", ">", ">=", "<>", "IS", "IS NOT", "==", "!="};
        const std::string x = ref(c, alias);
        switch (below(12)) {
        case 0: return x + (below(2) ? " IS NULL" : " IS NOT NULL");
        case 1: {
            std::string v = value(r, c);
            return x + " LIKE " + (below(2) ? "substr(" + v + ", 1, 1) || '%'" : "'%' || substr(" + v + ", -1)");
        }
        case 2: return x + " GLOB substr(" + value(r, c) + ", 1, 2) || '*'";
        default: return x + " " + pick(std::vector<std::string>(std::begin(ops), std::end(ops))) + " " + value(r, c);
        }
    }

    // A term SQLite can hand to the table's index on its own: an equality, a
    // range or a list on one column. An OR of such terms is what SQLite plans
    // as one scan per term, the rows merged by their row id.
    std::string indexable(const Relation& r, const std::string& c, const std::string& alias = "a") {
        static const char* ops[] = {"=", "<", "<=", ">", ">="};
        const std::string x = ref(c, alias);
        switch (below(5)) {
        case 0: return x + " IN (" + list(r, c) + ")";
        case 1: return x + " IS NULL";
        default: return x + " " + pick(std::vector<std::string>(std::begin(ops), std::end(ops))) + " " + value(r, c);
        }
    }
    // The unique whole-number column most often, as the source compares it
    // as SQLite does: its terms are the ones most surely planned apart.
    std::string orColumn(const Relation& r) {
        const bool hasId = std::find(r.columns.begin(), r.columns.end(), "id") != r.columns.end();
        return hasId && below(2) ? std::string("id") : col(r);
    }
    // Two to four terms joined by OR, on one column or on several.
    std::string disjunction(const Relation& r, bool oneColumn, const std::string& alias = "a") {
        const std::string c = orColumn(r);
        std::string out;
        for (size_t k = 2 + below(3); k > 0; --k) {
            const std::string term = below(4) ? indexable(r, oneColumn ? c : orColumn(r), alias)
                                              : comparison(r, oneColumn ? c : col(r), alias);
            out += (out.empty() ? "" : " OR ") + term;
        }
        return "(" + out + ")";
    }

    const std::vector<Relation>& rel_;
    std::mt19937 rng_;
};

std::string substitute(std::string sql, const std::string& a, const std::string& b) {
    for (auto [mark, with] : {std::pair{std::string("{0}"), a}, std::pair{std::string("{1}"), b}})
        for (size_t at = sql.find(mark); at != std::string::npos; at = sql.find(mark, at + with.size()))
            sql.replace(at, mark.size(), with);
    return sql;
}

std::string linked(const Relation* r) { return r ? "\"" + r->name + "\"" : ""; }
std::string barrier(const Relation* r) { return r ? "(SELECT * FROM \"" + r->name + "\" LIMIT -1)" : ""; }

std::string shown(const std::vector<std::string>& rows) {
    std::string s;
    for (const auto& r : rows) s += "    " + r + "\n";
    return s.empty() ? "    (no rows)\n" : s;
}

// What a run of generated queries showed: how many answered differently, and
// what their plans sent to the source or asked of SQLite.
struct Tally {
    int differ = 0, failedLinked = 0, sortedThere = 0, listsThere = 0, multiIndexOr = 0, differOr = 0;
    std::ostringstream report;
};

// Runs `count` queries of `next` on the linked relations and again read whole.
template <class Next> void compare(sqlite3* db, int count, Next next, Tally& t) {
    for (int n = 0; n < count; ++n) {
        const Generator::Query q = next();
        const std::string viaLink = substitute(q.sql, linked(q.a), linked(q.b));
        const std::string around = substitute(q.sql, barrier(q.a), barrier(q.b));
        // What reached the source, as the plan shows the statement it sends.
        std::string plan;
        for (const auto& row : answer(db, "EXPLAIN QUERY PLAN " + viaLink)) plan += row + "\n";
        if (plan.find(" ORDER BY ") != std::string::npos) ++t.sortedThere;
        if (plan.find(" IN (") != std::string::npos) ++t.listsThere;
        const bool unionOfScans = plan.find("MULTI-INDEX OR") != std::string::npos;
        if (unionOfScans) ++t.multiIndexOr;
        std::vector<std::string> got = answer(db, viaLink);
        std::vector<std::string> want = answer(db, around);
        if (!q.ordered) {
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
        }
        if (got == want) continue;
        ++t.differ;
        if (unionOfScans) ++t.differOr;
        if (!got.empty() && got[0].rfind("error:", 0) == 0) ++t.failedLinked;
        if (t.differ <= kShownFailures)
            t.report << viaLink << "\n  plan:\n" << plan << "  linked:\n" << shown(got) << "  read whole:\n" << shown(want);
    }
}

TEST_P(Differential, EveryAnswerIsTheSourcesOwn) {
    const std::vector<Relation> relations = linkAll();
    ASSERT_FALSE(relations.empty());
    // SQLite's automatic index on a subquery compares with the column's
    // collation dropped; without one, both forms keep it.
    answer(db_->handle(), "PRAGMA automatic_index = OFF");
    Generator gen(relations, 20240305u + static_cast<unsigned>(GetParam()));
    Tally t;
    compare(db_->handle(), kQueriesPerSource, [&] { return gen.next(); }, t);
    std::cout << "differential " << sourceLabel(GetParam()) << ": " << kQueriesPerSource << " queries, " << t.differ
              << " answered differently (" << t.failedLinked << " of them failed); " << t.sortedThere
              << " sorted and " << t.listsThere << " with an IN list at the source\n";
    EXPECT_EQ(t.differ, 0) << t.report.str();
    // The sorts and lists the source takes are among those compared.
    EXPECT_GT(t.sortedThere, 0);
    EXPECT_GT(t.listsThere, 0);
}

// What SQLite's planner does around a virtual table: an OR becomes one scan
// per term with the rows merged by row id, so a row id must name the same row
// in every scan of a statement; joins, subqueries and compounds scan one
// table more than once in one statement.
TEST_P(Differential, PlansOfSQLiteAroundTheTableAnswerAsReadWhole) {
    const std::vector<Relation> relations = linkAll();
    ASSERT_FALSE(relations.empty());
    answer(db_->handle(), "PRAGMA automatic_index = OFF");
    Generator gen(relations, 20240611u + static_cast<unsigned>(GetParam()));
    Tally t;
    compare(db_->handle(), kPlannedQueriesPerSource, [&] { return gen.nextPlanned(); }, t);
    std::cout << "differential plans " << sourceLabel(GetParam()) << ": " << kPlannedQueriesPerSource << " queries, "
              << t.differ << " answered differently (" << t.failedLinked << " of them failed, " << t.differOr
              << " planned as MULTI-INDEX OR); " << t.multiIndexOr << " planned as MULTI-INDEX OR\n";
    EXPECT_EQ(t.differ, 0) << t.report.str();
    // The OR by one scan per term is among the plans compared.
    EXPECT_GT(t.multiIndexOr, 0);
}

// Values as the source holds them, with and without a condition sent along
// (the differential test above compares the two; these pin what both are).
TEST_P(Differential, ValuesAreTheSourcesOwn) {
    linkAll();
    struct Case {
        Source source;
        const char* sql;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Any kind in any SQLite column, whatever its declared type; reals with every digit.
        {Source::SQLite, "SELECT quote(v) FROM z_MIX WHERE id IN (1, 2, 3, 4) ORDER BY id",
         {"t:1", "t:'abc'", "t:1.5", "t:X'61'"}},
        {Source::SQLite, "SELECT quote(v), quote(n) FROM z_MIX WHERE id < 5 ORDER BY id",
         {"t:1 | t:'abc'", "t:'abc' | t:2.0", "t:1.5 | t:''", "t:X'61' | t:X'00'"}},
        {Source::SQLite, "SELECT id FROM z_MIX WHERE n IS NULL", {"i:6"}},
        {Source::SQLite, "SELECT id, r FROM z_MIX WHERE r < 1e9 AND r > 0.2 ORDER BY id",
         {"i:1 | r:0.30000000000000004", "i:2 | r:0.29999999999999999", "i:3 | r:123456789.12345679",
          "i:7 | r:2.5", "i:9 | r:16777217"}},
        {Source::SQLite, "SELECT quote(k) FROM z_UK WHERE id < 6 ORDER BY id", {"t:1", "t:'1'", "t:'abc'", "t:1.5", "t:X'61'"}},
        // Single precision: the shortest decimal of the same single.
        {Source::PostgreSQL, "SELECT k FROM z_KREAL ORDER BY id",
         {"r:16777216", "r:16777218", "r:1.1000000000000001", "r:0.29999999999999999"}},
        {Source::MariaDB, "SELECT k FROM z_KFLOAT ORDER BY id",
         {"r:16777216", "r:16777218", "r:1.1000000000000001", "r:0.29999999999999999"}},
        // Dates keep their era and infinity; a key finds the day before Christ.
        {Source::PostgreSQL, "SELECT dd, ts FROM z_DT WHERE id IN (2, 3, 4) ORDER BY id",
         {"t:0044-03-15 BC | t:0044-03-15 12:00:00 BC", "t:infinity | t:infinity", "t:-infinity | t:-infinity"}},
        {Source::PostgreSQL, "SELECT id FROM KDATE WHERE A1_UniqueKey = '00440315000000'", {"i:1"}},
        {Source::PostgreSQL, "SELECT A1_UniqueKey FROM KDATE ORDER BY id",
         {"t:00440315000000", "t:infinity", "t:-infinity", "t:20240305000000"}},
        {Source::PostgreSQL, "SELECT count(DISTINCT A1_UniqueKey) FROM KDATE", {"i:4"}},
        // Money to the cent.
        {Source::PostgreSQL, "SELECT m FROM z_NUM WHERE id IN (1, 2, 3) ORDER BY id",
         {"t:12.34", "t:-92233720368547758.08", "t:92233720368547758.07"}},
        // NaN reads NULL, and IS NULL finds it.
        {Source::PostgreSQL, "SELECT id FROM z_NUM WHERE d IS NULL ORDER BY id", {"i:2", "i:6"}},
    };
    for (const auto& c : cases) {
        if (c.source != GetParam()) continue;
        EXPECT_EQ(answer(db_->handle(), c.sql), c.expected) << c.sql;
    }
}

// The key index's column list keeps any column name: key columns named
// "k;1" and ";n" give the key query its key, and writes find their rows.
TEST_P(Differential, KeyColumnNamesMayHoldSemicolons) {
    linkAll();
    const auto run = [&](const std::string& sql) {
        char* err = nullptr;
        sqlite3_exec(db_->handle(), sql.c_str(), nullptr, nullptr, &err);
        std::string m = err ? err : "";
        sqlite3_free(err);
        return m;
    };
    const auto keys = [&](const std::string& table) {
        std::vector<std::string> out;
        for (const auto& i : db_->indexes(table)) out.push_back(i.fields);
        return out;
    };
    EXPECT_EQ(keys("z_SEMI"), std::vector<std::string>{"+k;;1;+;;n"});
    EXPECT_EQ(answer(db_->handle(), "SELECT id, A1_UniqueKey FROM SEMI ORDER BY id"),
              (std::vector<std::string>{"i:1 | t:a 1 ", "i:2 | t:a 2 ", "i:3 | t:b;c 1 "}));
    EXPECT_EQ(answer(db_->handle(), "SELECT v FROM SEMI WHERE A1_UniqueKey = 'b;c 1 '"), std::vector<std::string>{"t:three"});
    EXPECT_EQ(run("SELECT ovd_allow_writes(1)"), "");
    EXPECT_EQ(run("INSERT INTO ovd_properties VALUES ('updatable', 'true')"), "");
    EXPECT_EQ(run("UPDATE z_SEMI SET v = 'changed' WHERE id = 2"), "");
    EXPECT_EQ(run("DELETE FROM z_SEMI WHERE \"k;1\" = 'b;c'"), "");
    EXPECT_EQ(answer(db_->handle(), "SELECT id, v FROM z_SEMI ORDER BY id"),
              (std::vector<std::string>{"i:1 | t:one", "i:2 | t:changed"}));
}

INSTANTIATE_TEST_SUITE_P(Sources, Differential, allSources(), sourceName);

}  // namespace
}  // namespace ovd::engine::testing
