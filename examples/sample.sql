-- A small sales data source for the sample link: one table per key shape.

-- Text key.
CREATE TABLE customers (
    code         TEXT PRIMARY KEY,
    name         TEXT NOT NULL,
    city         TEXT,
    credit_limit REAL
);
INSERT INTO customers VALUES
    ('ALFKI', 'Alfreds Futterkiste', 'Berlin', 5000.0),
    ('BONAP', 'Bon app''', 'Marseille', 12500.5),
    ('CHOPS', 'Chop-suey Chinese', 'Bern', 800.0),
    ('DUMON', 'Du monde entier', 'Nantes', NULL),
    ('ERNSH', 'Ernst Handel', 'Graz', 25000.0);

-- Composite integer key.
CREATE TABLE order_lines (
    order_id INTEGER NOT NULL,
    line_no  INTEGER NOT NULL,
    product  TEXT NOT NULL,
    quantity INTEGER NOT NULL,
    amount   REAL NOT NULL,
    PRIMARY KEY (order_id, line_no)
);
INSERT INTO order_lines VALUES
    (10248, 1, 'Queso Cabrales', 12, 168.0),
    (10248, 2, 'Singaporean Hokkien Fried Mee', 10, 98.0),
    (10248, 3, 'Mozzarella di Giovanni', 5, 174.0),
    (10249, 1, 'Tofu', 9, 167.4),
    (10249, 2, 'Manjimup Dried Apples', 40, 1696.0),
    (10250, 1, 'Jack''s New England Clam Chowder', 10, 77.0);

-- Date key.
CREATE TABLE exchange_rates (
    rate_date DATE PRIMARY KEY,
    eur_usd   REAL NOT NULL,
    eur_gbp   REAL NOT NULL
);
INSERT INTO exchange_rates VALUES
    ('2024-03-01', 1.0838, 0.8561),
    ('2024-03-04', 1.0852, 0.8556),
    ('2024-03-05', 1.0857, 0.8542),
    ('2024-03-06', 1.0897, 0.8556);

-- No key at all.
CREATE TABLE notes (
    written_on DATE,
    author     TEXT,
    body       TEXT
);
INSERT INTO notes VALUES
    ('2024-03-05', 'anna', 'Call Ernst Handel about the Graz delivery.'),
    ('2024-03-06', 'ben', 'Credit limit for DUMON still open.');

-- A name with a blank in it.
CREATE TABLE "order notes" (
    note_id  INTEGER PRIMARY KEY,
    order_id INTEGER NOT NULL,
    body     TEXT
);
INSERT INTO "order notes" VALUES
    (1, 10248, 'Deliver before noon.'),
    (2, 10249, 'Gift wrap the apples.');

-- A view: linked like a table, it has no key of its own.
CREATE VIEW big_customers AS
    SELECT code, name, credit_limit FROM customers WHERE credit_limit >= 5000;
