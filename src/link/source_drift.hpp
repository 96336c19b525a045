#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ovd::link {

// What a dry run finds for the listed tables: for each, whether the data
// source still holds it and, where the output holds its linked table, how
// its columns and key changed since it was linked. One line per finding.
struct DriftReport {
    std::vector<std::string> findings;
    bool outputExists = false;  // the output is there to compare with
};

// `entries` are the source's table entries as the listing names them;
// `style` words a driver's message for the findings.
DriftReport checkSourceDrift(const std::string& dsn, const std::string& connect,
                             const std::vector<std::string>& tables, const std::vector<std::string>& entries,
                             const std::string& output, const std::function<std::string(const std::string&)>& style);

}  // namespace ovd::link
