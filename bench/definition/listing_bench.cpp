// The listing rule at catalogue scale: n table names asked against a
// definition text of n table lines, with the fast form (built once, then one
// look-up per name) and, for comparison on smaller n, the plain substring rule
// (one search of the whole text per name).
//
// Usage: bench_listing [n ...]   (default: 7500 15000 30000 60000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "definition/definition_format.hpp"

using ovd::definition::fnIsListed;
using ovd::definition::ListedNames;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// n table names like those of a large catalogue; the text lists every other
// one in upper case (so half the answers are "yes", each after case folding).
struct Workload {
    std::vector<std::string> names;
    std::string text;
};

Workload makeWorkload(int n) {
    Workload w;
    w.names.reserve(n);
    w.text = "dsn=Warehouse\r\nusername=etl\r\npassword=\r\noutput=/srv/out/wh.mdb\r\nbegin tables\r\n";
    for (int i = 0; i < n; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "Table_%06d_Ledger", i);
        w.names.emplace_back(buf);
        std::snprintf(buf, sizeof buf, "TABLE_%06d_LEDGER", i % 2 == 0 ? i : n + i);
        w.text += buf;
        w.text += "\r\n";
    }
    w.text += "end tables\r\n\r\n";
    return w;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {7500, 15000, 30000, 60000};

    std::printf("%-10s %-10s %-14s %-14s %-14s %s\n", "names", "text_KB", "fast_build_ms", "fast_query_ms",
                "fast_total_ms", "listed");
    for (int n : sizes) {
        const Workload w = makeWorkload(n);
        const auto t0 = Clock::now();
        const ListedNames fast(w.text);
        const double buildMs = msSince(t0);
        const auto t1 = Clock::now();
        long listed = 0;
        for (const std::string& name : w.names) listed += fast.isListed(name) ? 1 : 0;
        const double queryMs = msSince(t1);
        std::printf("%-10d %-10zu %-14.2f %-14.2f %-14.2f %ld\n", n, w.text.size() / 1024, buildMs, queryMs,
                    buildMs + queryMs, listed);
    }

    // The substring rule searches the whole lower-cased text for every name:
    // O(n * m), so it is timed on smaller n only and extrapolated.
    std::printf("\n%-10s %-10s %-14s %s\n", "names", "text_KB", "substr_ms", "extrapolated_to_30000_ms");
    for (int n : {1000, 2000, 4000}) {
        const Workload w = makeWorkload(n);
        const auto t0 = Clock::now();
        long listed = 0;
        for (const std::string& name : w.names) listed += fnIsListed(w.text, name) ? 1 : 0;
        const double ms = msSince(t0);
        const double scale = 30000.0 / n;
        std::printf("%-10d %-10zu %-14.2f %.0f   (listed %ld)\n", n, w.text.size() / 1024, ms, ms * scale * scale,
                    listed);
    }
    return 0;
}
