// Helpers of the link builder tests: a scratch folder, a log that keeps its
// lines, and rows read back through the output database's queries.
#pragma once

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/database.hpp"
#include "link/link_run.hpp"

namespace ovd::linktest {

class ScratchDir {
public:
    ScratchDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ovd-link.XXXXXX").string();
        char* made = mkdtemp(tmpl.data());
        path_ = made ? made : "";
    }
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::string path_;
};

struct LogCapture {
    std::vector<std::string> lines;
    link::LogFn fn() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

using Rows = std::vector<std::vector<std::string>>;

// An empty output database at path, as an earlier run would have left it.
inline void makeOldOutput(const std::string& path) { engine::Database::create(path, ";LANGID=0x0409", 32); }

// Every row of a query over an open output database, values as text ("NULL" for null).
inline Rows readRows(engine::Database& db, const std::string& sql) {
    Rows rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        rows.push_back({"prepare failed: " + std::string(sqlite3_errmsg(db.handle()))});
        return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const unsigned char* text = sqlite3_column_text(stmt, c);
            row.push_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
}

}  // namespace ovd::linktest
