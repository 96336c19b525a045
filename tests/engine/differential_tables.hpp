// Tables of awkward values for the differential test, one script per source:
// mixed kinds in untyped SQLite columns, extremes, NULLs, blanks, case,
// collations, special floats, dates with era and infinity, exact decimals,
// money, enums, addresses, JSON, bits, UUIDs, and composite and unique-index
// keys holding NULLs, key columns whose names hold ';'. Every table has a whole-number column `id` that is
// unique, so a full ORDER BY can end on it.
#pragma once

namespace ovd::engine::testing {

// The SQLite script. MIX leaves v untyped, so one column holds integers, reals, text, blobs and
// NULL. Its typed columns receive values of other kinds: 'abc' in NUMERIC, '12' in INTEGER, a Unix
// number in DATE. It also holds both 64-bit integer extremes, -0.0, 1e-300, and a literal beyond
// double range. UK's untyped primary key keeps 1 and '1' as separate keys. UQ's unique index
// admits several rows whose a or b is NULL. KC's two-column key separates 'x' from 'X' and a whole
// second from ".5". SEMI's key column names contain ';'.
inline const char* kDiffSqlite = R"(
CREATE TABLE MIX(id INTEGER PRIMARY KEY, v, n NUMERIC, r REAL, t TEXT, tc TEXT COLLATE NOCASE, i INTEGER,
                 d DATE, b BLOB);
INSERT INTO MIX VALUES
 (1, 1, 'abc', 0.30000000000000004, 'a', 'a', 9223372036854775807, '2024-03-05', X'61'),
 (2, 'abc', 2, 0.3, 'A', 'A', -9223372036854775808, '2024-03-05 00:00:00', X'00'),
 (3, 1.5, '', 123456789.123456789, 'a ', 'B', 0, 1709647629, X''),
 (4, X'61', X'00', 1e308, '', '', 1, 'soon', NULL),
 (5, '1', 1.5, -0.0, '1', 'ab', '12', NULL, 'text'),
 (6, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
 (7, ' 1', '1e3', 2.5, 'b', 'b', 2.5, '2023-12-31', 1),
 (8, 1.0, '0x10', 1e-300, 'B', 'é', 'abc', '2024-03-05', 2.5),
 (9, '', 10, 16777217.0, 'ab', 'AB', 3, '14:07:09', 'x'),
 (10, -5, 4, -9e999, 'Z', 'z', -1, '2024-03-05 14:07:09.5', X'FF');
CREATE TABLE UK(k PRIMARY KEY, id INTEGER, x);
INSERT INTO UK VALUES (1, 1, 1), ('1', 2, 'one'), ('abc', 3, NULL), (1.5, 4, 2.5), (X'61', 5, X'62'), ('', 6, '');
CREATE TABLE UQ(a INTEGER, b TEXT, id INTEGER, c REAL);
CREATE UNIQUE INDEX uq_ab ON UQ(a, b);
INSERT INTO UQ VALUES (1, 'x', 1, 1.5), (1, NULL, 2, 2), (NULL, 'x', 3, 3), (2, 'y', 4, NULL), (NULL, NULL, 5, 4),
                      (3, 'X', 6, 0.1);
CREATE TABLE KC(a TEXT NOT NULL, b TIMESTAMP NOT NULL, id INTEGER, PRIMARY KEY (a, b));
INSERT INTO KC VALUES ('x', '2024-03-05 14:07:09', 1), ('x', '2024-03-05 14:07:09.5', 2),
                      ('x y', '2024-03-05', 3), ('X', '2023-12-31 23:59:58', 4);
CREATE TABLE SEMI("k;1" TEXT NOT NULL, ";n" INTEGER NOT NULL, id INTEGER, v TEXT, PRIMARY KEY ("k;1", ";n"));
INSERT INTO SEMI VALUES ('a', 1, 1, 'one'), ('a', 2, 2, 'two'), ('b;c', 1, 3, 'three');
)";

// The PostgreSQL script. mood is an enum ordered sad, ok, happy in declaration order rather than
// alphabetically. NUM holds NaN and both infinities in double, real and unconstrained numeric, a
// NUMERIC(30,10) with twenty integer digits, money at both ends of its range, and the smallint and
// bigint limits. 16777216 and 16777218 fit a REAL exactly, while 1.1 and 0.3 do not. TXT mixes a
// "C" collation, CHAR padding, json next to jsonb, xml, bit strings, and a UUID written in both
// lower and upper case. DT and KDATE hold BC dates and ±infinity, and each K* table makes one such
// type a primary key.
inline const char* kDiffPostgres = R"(
CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy');
CREATE TABLE "NUM"(id INTEGER PRIMARY KEY, d DOUBLE PRECISION, f REAL, n NUMERIC(30,10), m MONEY, i BIGINT,
                   s SMALLINT, nn NUMERIC);
INSERT INTO "NUM" VALUES
 (1, 0.1, 1.1, 12345678901234567890.1234567890, 12.34, 9223372036854775807, 32767, 1.5),
 (2, 'NaN', 16777216, -0.0000000001, -92233720368547758.08, -9223372036854775808, -32768, 'NaN'),
 (3, 'Infinity', 16777218, 0, 92233720368547758.07, 0, 0, 0),
 (4, '-Infinity', 'NaN', NULL, 0, NULL, NULL, NULL),
 (5, -0.0, 'Infinity', 1.5, 1.5, 1, 1, 12345678901234567890),
 (6, NULL, NULL, 2, NULL, 2, 2, -1),
 (7, 1e308, 3.4e38, 100, 100, 100, 100, 100),
 (8, 0.30000000000000004, 0.3, 0.3, 0.3, 3, 3, 0.3);
CREATE TABLE "TXT"(id INTEGER PRIMARY KEY, t TEXT, v VARCHAR(10) COLLATE "C", c CHAR(5), e mood, ip INET, j JSON,
                   jb JSONB, x XML, bv BIT VARYING(8), u UUID, bin BYTEA);
INSERT INTO "TXT" VALUES
 (1, 'a', 'a', 'a', 'happy', '::1', '{"a":1}', '{"a":1}', '<a/>', B'101', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '\x61'),
 (2, 'A', 'A', 'A ', 'sad', '10.0.0.1', '[1,2]', '[1, 2]', '<b>x</b>', B'', '00000000-0000-0000-0000-000000000000', '\x'),
 (3, 'a ', 'a ', '', 'ok', '192.168.0.0/16', 'null', 'null', 'text', B'1', NULL, NULL),
 (4, '', '', NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', '\x00'),
 (5, 'é', 'é', 'é', 'happy', '::ffff:1.2.3.4', '"x"', '"x"', '', B'11111111', NULL, NULL),
 (6, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
 (7, 'b', 'B', 'b', 'ok', '::1', '1', '1', '<a/>', B'0', NULL, NULL);
CREATE TABLE "DT"(id INTEGER PRIMARY KEY, dd DATE, ts TIMESTAMP(6), tm TIME(6));
INSERT INTO "DT" VALUES
 (1, '2024-03-05', '2024-03-05 14:07:09', '14:07:09'),
 (2, '0044-03-15 BC', '0044-03-15 12:00:00 BC', '00:00:00'),
 (3, 'infinity', 'infinity', '23:59:59.999999'),
 (4, '-infinity', '-infinity', NULL),
 (5, '0001-01-01', '2024-03-05 14:07:09.5', '14:07:09.25'),
 (6, NULL, NULL, NULL),
 (7, '9999-12-31', '9999-12-31 23:59:59', '12:00:00'),
 (8, '2024-03-04', '0001-01-01 00:00:00', '14:07:09');
CREATE TABLE "KMONEY"(k MONEY PRIMARY KEY, id INTEGER);
INSERT INTO "KMONEY" VALUES (1.5, 1), (-92233720368547758.08, 2), (0, 3), (12.34, 4);
CREATE TABLE "KENUM"(k mood PRIMARY KEY, id INTEGER);
INSERT INTO "KENUM" VALUES ('sad', 1), ('happy', 2);
CREATE TABLE "KDATE"(k DATE PRIMARY KEY, id INTEGER);
INSERT INTO "KDATE" VALUES ('0044-03-15 BC', 1), ('infinity', 2), ('-infinity', 3), ('2024-03-05', 4);
CREATE TABLE "KREAL"(k REAL PRIMARY KEY, id INTEGER);
INSERT INTO "KREAL" VALUES (16777216, 1), (16777218, 2), (1.1, 3), (0.3, 4);
CREATE TABLE "UQ"(a INTEGER, b TEXT, id INTEGER, c DOUBLE PRECISION);
CREATE UNIQUE INDEX uq_ab ON "UQ"(a, b);
INSERT INTO "UQ" VALUES (1, 'x', 1, 1.5), (1, NULL, 2, 2), (NULL, 'x', 3, 3), (2, 'y', 4, NULL), (NULL, NULL, 5, 4),
                        (3, 'X', 6, 0.1);
CREATE TABLE "KC"(a TEXT NOT NULL, b TIMESTAMP NOT NULL, id INTEGER, PRIMARY KEY (a, b));
INSERT INTO "KC" VALUES ('x', '2024-03-05 14:07:09', 1), ('x', '2024-03-05 14:07:09.5', 2),
                        ('x y', '2024-03-05', 3), ('X', '2023-12-31 23:59:58', 4);
CREATE TABLE "SEMI"("k;1" VARCHAR(10) NOT NULL, ";n" INTEGER NOT NULL, id INTEGER, v TEXT, PRIMARY KEY ("k;1", ";n"));
INSERT INTO "SEMI" VALUES ('a', 1, 1, 'one'), ('a', 2, 2, 'two'), ('b;c', 1, 3, 'three');
)";

// The MariaDB script. NUM reaches 18446744073709551615 in BIGINT UNSIGNED, including
// 9223372036854775808, which is past the signed limit. It also stores single-precision FLOAT and
// BIT(8) values. TXT's v uses a no-pad binary collation next to plain VARCHAR and TEXT columns,
// and also holds ENUM, JSON, UUID and VARBINARY values. DT spans DATETIME(6) from 1000-01-01 to a
// microsecond before the year 10000, and TIME from -838:59:59 to 838:59:59. KC's b is DATETIME
// with no fraction digits, so its rows differ by whole seconds, and one key has a trailing blank
// in 'X '.
inline const char* kDiffMaria = R"(
CREATE TABLE NUM(id INTEGER PRIMARY KEY, d DOUBLE, f FLOAT, n DECIMAL(30,10), u BIGINT UNSIGNED, i BIGINT,
                 s SMALLINT, bt BIT(8));
INSERT INTO NUM VALUES
 (1, 0.1, 1.1, 12345678901234567890.1234567890, 18446744073709551615, 9223372036854775807, 32767, b'101'),
 (2, -2.5, 16777216, -0.0000000001, 0, -9223372036854775808, -32768, b'0'),
 (3, 1e308, 16777218, 0, 9223372036854775808, 0, 0, b'11111111'),
 (4, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
 (5, 0.30000000000000004, 0.3, 0.3, 1, 1, 1, NULL),
 (6, 2.5, 3.4e38, 100, 100, 100, 100, b'1');
CREATE TABLE TXT(id INTEGER PRIMARY KEY, t VARCHAR(10), v VARCHAR(10) COLLATE utf8mb4_nopad_bin, c CHAR(5),
                 e ENUM('sad', 'ok', 'happy'), j JSON, uu UUID, bin VARBINARY(10), tx TEXT);
INSERT INTO TXT VALUES
 (1, 'a', 'a', 'a', 'happy', '{"a":1}', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', X'61', 'a'),
 (2, 'A', 'A', 'A ', 'sad', '[1,2]', '00000000-0000-0000-0000-000000000000', X'', 'A'),
 (3, 'a ', 'a ', '', 'ok', 'null', NULL, NULL, 'a '),
 (4, '', '', NULL, NULL, NULL, NULL, X'00', ''),
 (5, 'é', 'é', 'é', 'happy', '"x"', NULL, NULL, 'é'),
 (6, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
 (7, 'b', 'B', 'b', 'ok', '1', NULL, NULL, 'B');
CREATE TABLE DT(id INTEGER PRIMARY KEY, dd DATE, ts DATETIME(6), tm TIME(6));
INSERT INTO DT VALUES
 (1, '2024-03-05', '2024-03-05 14:07:09', '14:07:09'),
 (2, '1000-01-01', '1000-01-01 00:00:00', '-838:59:59'),
 (3, '9999-12-31', '9999-12-31 23:59:59.999999', '838:59:59'),
 (4, '2024-03-05', '2024-03-05 14:07:09.5', '14:07:09.25'),
 (5, NULL, NULL, NULL),
 (6, '2023-12-31', '2024-03-05 00:00:00', '00:00:00');
CREATE TABLE KFLOAT(k FLOAT PRIMARY KEY, id INTEGER);
INSERT INTO KFLOAT VALUES (16777216, 1), (16777218, 2), (1.1, 3), (0.3, 4);
CREATE TABLE UQ(a INTEGER, b VARCHAR(10), id INTEGER, c DOUBLE);
CREATE UNIQUE INDEX uq_ab ON UQ(a, b);
INSERT INTO UQ VALUES (1, 'x', 1, 1.5), (1, NULL, 2, 2), (NULL, 'x', 3, 3), (2, 'y', 4, NULL), (NULL, NULL, 5, 4),
                      (3, 'z', 6, 0.1);
CREATE TABLE KC(a VARCHAR(10) NOT NULL, b DATETIME NOT NULL, id INTEGER, PRIMARY KEY (a, b));
INSERT INTO KC VALUES ('x', '2024-03-05 14:07:09', 1), ('x', '2024-03-05 14:07:10', 2),
                      ('x y', '2024-03-05', 3), ('X ', '2023-12-31 23:59:58', 4);
CREATE TABLE SEMI(`k;1` VARCHAR(10) NOT NULL, `;n` INTEGER NOT NULL, id INTEGER, v VARCHAR(10), PRIMARY KEY (`k;1`, `;n`));
INSERT INTO SEMI VALUES ('a', 1, 1, 'one'), ('a', 2, 2, 'two'), ('b;c', 1, 3, 'three');
)";

}  // namespace ovd::engine::testing
