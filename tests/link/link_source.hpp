// The SQLite source every link builder test reads: one table per key shape.
#pragma once

#include "support/odbc_fixture.hpp"

namespace ovd::linktest {

// Data source name under which ensureSource registers the script below; link tests connect to the
// source by this name.
inline constexpr const char* kSourceDsn = "ovd_link_src";

// Script run into the source, one table per key shape: a single text key, a two-column integer
// key, a date key, a three-column key, no key at all, a name holding a blank, a column name
// holding brackets and the text A1_UniqueKey, a view, and two tables with columns named
// A1_UniqueKey and a2_changekey_ACME.
inline constexpr const char* kSourceSql = R"sql(
CREATE TABLE customer (cust_id VARCHAR(10) PRIMARY KEY, name VARCHAR(40));
INSERT INTO customer VALUES ('C001', 'Ann'), ('C002', 'Bob');
CREATE TABLE order_line (order_id INTEGER NOT NULL, line_no INTEGER NOT NULL, qty INTEGER,
                         PRIMARY KEY (order_id, line_no));
INSERT INTO order_line VALUES (1, 1, 5), (1, 2, 7), (12, 1, 3);
CREATE TABLE rate (day DATE PRIMARY KEY, rate DOUBLE);
INSERT INTO rate VALUES ('2024-03-05', 1.5);
CREATE TABLE stock (code VARCHAR(10) NOT NULL, day DATE NOT NULL, bin INTEGER NOT NULL, qty INTEGER,
                    PRIMARY KEY (code, day, bin));
INSERT INTO stock VALUES ('AB', '2024-03-05', 4, 10);
CREATE TABLE note (txt VARCHAR(40));
INSERT INTO note VALUES ('hello');
CREATE TABLE "order item" (item_id INTEGER NOT NULL PRIMARY KEY, what VARCHAR(20));
INSERT INTO "order item" VALUES (3, 'pen');
CREATE TABLE trick (id INTEGER NOT NULL PRIMARY KEY, "id] AS A1_UniqueKey, [id" VARCHAR(5));
INSERT INTO trick VALUES (1, 'x');
CREATE VIEW customer_names AS SELECT name FROM customer;
CREATE TABLE clash (id INTEGER NOT NULL PRIMARY KEY, A1_UniqueKey VARCHAR(5));
INSERT INTO clash VALUES (1, 'k1');
CREATE TABLE clash_change (id INTEGER NOT NULL PRIMARY KEY, a2_changekey_ACME VARCHAR(5));
INSERT INTO clash_change VALUES (2, 'c2');
)sql";

// Defines the source's DSN once per test process.
inline void ensureSource() {
    // The function-local static runs the lambda only on the first call, so the DSN is added once
    // however many tests call ensureSource.
    static const bool made = [] {
        testsupport::OdbcConfig::get().addSqliteDsn(kSourceDsn, kSourceSql);
        return true;
    }();
    (void)made;
}

}  // namespace ovd::linktest
