// What a scan asks the source for, column by column, where the driver's own
// conversion would change the value: an SQLite source's values come tagged
// with their kind (a column there may hold any kind, whatever its declared
// type, and the driver reads them by that type), PostgreSQL's dates and
// timestamps as the server writes them (with their era, and infinity as
// such). Every other column is asked for by its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/pushdown.hpp"
#include "engine/type_codes.hpp"
#include "odbc/driver_profile.hpp"

namespace ovd::engine {

using odbc::Product;

// Whether the column's values come tagged (see tagged below).
bool readsTagged(Product product);

// The expression of the SELECT list for one column; `quoted` is its name
// as the connection quotes it, `table` the table's (an SQLite source reads a
// name in double quotes that names no column as a string, so a column
// dropped there would read as its own name in every row; named with its
// table it is an error), `order` how the source orders it. PostgreSQL's
// exact decimals (money among them) come as the text of their numeric value.
std::string columnExpression(Product product, const std::string& quoted, const std::string& table,
                             int typeCode, SourceOrder order);

// A tagged value: "i" and an integer, "r" and a real with 17 significant
// digits, "t" and the text, "b" and the blob in hexadecimal.
struct TaggedValue {
    enum class Kind { Null, Integer, Real, Text, Blob } kind = Kind::Null;
    int64_t i = 0;
    double d = 0;
    std::string_view text;  // text, or the blob's bytes in `scratch`
};
// Reads one tagged cell; a blob's bytes go to `scratch`.
TaggedValue readTagged(std::string_view cell, std::string& scratch);

// What SQLite makes of the value in a column of the linked table's declared
// affinity (as a table with that column type would store it): numbers in a
// text column become text, number-like text in a number column a number,
// whole reals there integers, and every number of a real column a real.
// Text made here goes to `scratch`.
void applyAffinity(Affinity affinity, TaggedValue& v, std::string& scratch);

// The shortest decimal that reads back as the same single-precision value,
// as a double (1.1 stays 1.1; 16777216 and 16777218 stay apart).
double shortestSingle(double widened);

}  // namespace ovd::engine
