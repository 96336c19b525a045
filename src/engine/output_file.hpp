// Whether a file is an output database of this program, told from its own
// catalogue tables, without running anything the file holds.
#pragma once

#include <string>

#include "engine/database.hpp"

namespace ovd::engine {

enum class OutputKind {
    Output,      // an SQLite database holding the linked-table catalogue
    Other,       // a readable file that is no output of ours
    Unreadable,  // the file cannot be opened or read (the reason says why)
};

struct OutputProbe {
    OutputKind kind = OutputKind::Other;
    std::string reason;  // for Unreadable: the system's or SQLite's words
};

// Reads only the schema table of the file at path, opened read-only: no
// trigger, view or virtual table of the file is run, and no journal it may
// carry is rolled back.
OutputProbe probeOutputFile(const std::string& path);

// Database::create, with the new file kept open under an exclusive flock(2)
// taken before anything is written to it: the descriptor is returned, for
// the caller to close once the database is closed (closing any descriptor of
// a file drops SQLite's own locks on it). Whoever finds the file can tell
// whether its maker still runs: a dead process holds no lock.
int createOutputHoldingLock(const std::string& path, const std::string& locale, int options,
                            const std::string& extension = kInstalledExtension);

}  // namespace ovd::engine
