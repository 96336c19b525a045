#include "definition/definition_format.hpp"

#include "base/text.hpp"
#include "definition/scramble.hpp"

namespace ovd::definition {

using base::lowerAscii;

namespace {

constexpr std::string_view kCrLf = "\r\n";

}  // namespace

std::string withCrLfLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::vector<std::string> tableLines(std::string_view text) {
    std::vector<std::string> out;
    bool inside = false;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find(kCrLf, start);
        if (end == std::string_view::npos) break;  // a last line without CR LF ends nothing
        const std::string_view line = text.substr(start, end - start);
        start = end + kCrLf.size();
        if (!inside) {
            inside = lowerAscii(line) == "begin tables";
            continue;
        }
        if (lowerAscii(line) == "end tables") return out;
        // A malformed file may hold its password line inside the block;
        // the scrambled password is never taken for a table (nor logged as one).
        if (lowerAscii(line).find("password=") != std::string::npos) continue;
        if (!line.empty()) out.emplace_back(line);
    }
    return out;
}

std::optional<std::string> fnDefinitionValue(std::string_view text, std::string_view key) {
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t valueStart = at + key.size();
    const std::size_t end = text.find(kCrLf, at);
    if (end == std::string_view::npos || end < valueStart) return std::nullopt;
    return std::string(text.substr(valueStart, end - valueStart));
}

bool fnIsListed(std::string_view text, std::string_view tableName) {
    std::string needle;
    needle.reserve(tableName.size() + 4);
    needle += kCrLf;
    needle += lowerAscii(tableName);
    needle += kCrLf;
    return lowerAscii(text).find(needle) != std::string::npos;
}

// Every occurrence of CR LF in a text is a line break (the pair cannot
// overlap itself), so the text splits uniquely into lines at its CR LFs. A name
// without CR LF is then listed exactly when it equals a line that has a CR LF on
// both sides: a line other than the first and the last. A name that itself
// holds a CR LF spans several lines; such names do not occur as table names in
// practice, and they are answered by the plain search, which is exact.
ListedNames::ListedNames(std::string_view text)
    : lower_(std::make_shared<const std::string>(lowerAscii(text))) {
    const std::string_view all(*lower_);
    std::size_t lineStart = all.find(kCrLf);
    if (lineStart == std::string_view::npos) return;
    lineStart += kCrLf.size();
    while (true) {
        const std::size_t end = all.find(kCrLf, lineStart);
        if (end == std::string_view::npos) break;
        framedLines_.insert(all.substr(lineStart, end - lineStart));
        lineStart = end + kCrLf.size();
    }
}

bool ListedNames::isListed(std::string_view tableName) const {
    const std::string lowerName = lowerAscii(tableName);
    if (lowerName.find(kCrLf) != std::string::npos) {
        std::string needle;
        needle.reserve(lowerName.size() + 4);
        needle += kCrLf;
        needle += lowerName;
        needle += kCrLf;
        return lower_->find(needle) != std::string::npos;
    }
    return framedLines_.count(std::string_view(lowerName)) != 0;
}

bool hasLineBreak(std::string_view value) { return value.find_first_of("\r\n") != std::string_view::npos; }

std::optional<std::string> fieldWithLineBreak(const LinkDefinition& definition) {
    const std::pair<const std::string*, const char*> fields[] = {{&definition.dsn, "data source name"},
                                                                 {&definition.username, "user name"},
                                                                 {&definition.password, "password"},
                                                                 {&definition.output, "output path"}};
    for (const auto& [value, name] : fields)
        if (hasLineBreak(*value)) return std::string(name);
    return std::nullopt;
}

std::string fnComposeDefinition(const LinkDefinition& definition) {
    std::string out;
    auto line = [&out](std::string_view a, std::string_view b = {}) {
        out += a;
        out += b;
        out += kCrLf;
    };
    line("dsn=", definition.dsn);
    line("username=", definition.username);
    line("password=", fnEncodePassword(definition.password));
    line("output=", definition.output);
    line("begin tables");
    for (const std::string& table : definition.tables) line(table);
    line("end tables");
    return out;
}

}  // namespace ovd::definition
