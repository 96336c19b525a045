// Whether a file is an output database of this program, told from its own
// catalogue tables, without running anything the file holds.
#pragma once

#include <string>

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

}  // namespace ovd::engine
