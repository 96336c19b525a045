// What the linked tables asked of their sources: for diagnostics and
// benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace ovd::engine {

struct SourceStatistics {
    uint64_t statements = 0;    // SELECTs sent
    uint64_t prepared = 0;      // of those, the ones prepared anew (not a kept statement run again)
    uint64_t rowsFetched = 0;   // rows read back
    std::string lastStatement;  // text of the last SELECT, with ? placeholders
};

}  // namespace ovd::engine
