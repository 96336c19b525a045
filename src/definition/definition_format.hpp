// The text format of a link definition file and the functions that work on
// that text alone: reading one key's value, the listing rule that decides
// whether a table is named, and composing the text.
//
// Texts are 8-bit byte strings (one character = one byte); lines end in CR LF.
// Lower-casing folds the ASCII letters only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace ovd::definition {

// One link definition in memory. The password is in clear; only the file
// holds it scrambled. There is no change-key prefix in a definition.
struct LinkDefinition {
    std::string dsn;
    std::string username;
    std::string password;
    std::string output;
    std::vector<std::string> tables;  // in the order of the table tree

    bool operator==(const LinkDefinition&) const = default;
};

// The value of key: the text after the key's first occurrence anywhere in
// text (exact, case-sensitive) up to the first CR LF that follows it; nothing
// when the key is absent or no CR LF follows it. The value may be empty and is
// never trimmed. Keys used: "dsn=", "username=", "password=", "output=".
std::optional<std::string> fnDefinitionValue(std::string_view text, std::string_view key);

// The listing rule: the table is listed when the lower-cased text contains
// CR LF, the lower-cased name, CR LF.
bool fnIsListed(std::string_view text, std::string_view tableName);

// The listing rule answered fast for many names against one text: built once
// in O(length of text), then each name is answered in O(length of name). Gives
// exactly the answers of fnIsListed. Cheap to copy; immutable once built.
class ListedNames {
public:
    ListedNames() : ListedNames(std::string_view()) {}
    explicit ListedNames(std::string_view text);

    bool isListed(std::string_view tableName) const;

private:
    // The lower-cased text. Shared and never changed, so the views below stay
    // valid when the object is copied or moved.
    std::shared_ptr<const std::string> lower_;
    // Every line that has a CR LF before and after it.
    std::unordered_set<std::string_view> framedLines_;
};

// The definition text: "dsn=", "username=", "password=" + the scrambled
// password (under strScrambleKey), "output=", "begin tables", one line per
// table, "end tables", each followed by CR LF. The file's final empty line is
// not part of it.
std::string fnComposeDefinition(const LinkDefinition& definition);

// A value with a CR or LF cannot be saved: the line break would end its line
// early and the rest would be read as lines of their own (another output
// path, another table). The name of the first field that holds one ("data
// source name", "user name", "password", "output path"), or nothing.
std::optional<std::string> fieldWithLineBreak(const LinkDefinition& definition);
// Whether a table name holds a CR or LF (it would be saved as two lines).
bool hasLineBreak(std::string_view value);

// A definition text as read from a file, with every LF that has no CR before
// it made a CR LF: files written on Linux end their lines with LF alone, and
// a lone LF ends a line as CR LF does. Files are still written with CR LF.
std::string withCrLfLineEnds(std::string_view text);

// The table lines of a definition text: the lines between the first
// "begin tables" line and the "end tables" line after it, in order, empty
// lines and lines holding "password=" (any letter case) left out. Nothing when the text has no such block.
std::vector<std::string> tableLines(std::string_view text);

}  // namespace ovd::definition
