// The two real sources the ODBC tests run on: SQLite through its ODBC driver and
// PostgreSQL through psqlODBC (skipped when no test server is running).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "odbc/odbc.hpp"
#include "support/odbc_fixture.hpp"

namespace ovd::testing {

enum class Source { SQLite, PostgreSQL };

// So that ctest lists the case by its source, not by its bytes.
inline void PrintTo(Source source, std::ostream* os) {
    *os << (source == Source::SQLite ? "SQLite" : "PostgreSQL");
}

inline std::string sourceName(const ::testing::TestParamInfo<Source>& info) {
    return info.param == Source::SQLite ? "SQLite" : "PostgreSQL";
}

// Makes (once per process and name) a DSN holding the given script on the
// source and returns its name. Call only after the PostgreSQL check.
inline std::string makeDsn(Source source, const std::string& base, const std::string& sqliteScript,
                           const std::string& pgScript) {
    auto& cfg = testsupport::OdbcConfig::get();
    static std::map<std::string, std::string> made;
    std::string dsn = base + (source == Source::SQLite ? "_lite" : "_pg");
    if (made.count(dsn)) return dsn;
    if (source == Source::SQLite)
        cfg.addSqliteDsn(dsn, sqliteScript);
    else
        cfg.addPostgresDsn(dsn, "ovd_" + base, pgScript);
    made[dsn] = dsn;
    return dsn;
}

// Connect string for a DSN of the test sources, with the test server's user on PostgreSQL.
inline std::string logonString(Source source, const std::string& dsn, const std::string& extra = "") {
    auto& cfg = testsupport::OdbcConfig::get();
    if (source == Source::SQLite) return "DSN=" + dsn + ";" + extra;
    return odbc::buildConnectString({{"DSN", dsn}, {"UID", cfg.pgUser()}, {"PWD", cfg.pgPassword()}}) + extra;
}

class SourceTest : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override {
        if (GetParam() == Source::PostgreSQL) OVD_REQUIRE_POSTGRES();
        testsupport::OdbcConfig::get();
        env_ = std::make_shared<odbc::Environment>();
    }
    std::unique_ptr<odbc::Connection> connect(const std::string& dsn, const std::string& extra = "") {
        auto c = std::make_unique<odbc::Connection>(env_);
        c->open(logonString(GetParam(), dsn, extra));
        return c;
    }
    bool pg() const { return GetParam() == Source::PostgreSQL; }
    std::shared_ptr<odbc::Environment> env_;
};

}  // namespace ovd::testing
