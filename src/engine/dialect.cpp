#include "engine/dialect.hpp"

#include <cctype>
#include <optional>
#include <vector>

namespace ovd::engine {

namespace {

enum class Tok { Name, Bracketed, String, Number, Punct, End };

struct Token {
    Tok kind;
    std::string text;  // name without brackets; literal as written; punctuation
    size_t pos;        // 1-based character position in the query
};

bool isNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool isNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string describe(const Token& t) {
    switch (t.kind) {
    case Tok::End: return "the end of the text";
    case Tok::Bracketed: return "'[" + t.text + "]'";
    default: return "'" + t.text + "'";
    }
}

[[noreturn]] void fail(const std::string& what, const Token& at) {
    throw DialectError("Syntax error in query: " + what + ", found " + describe(at) +
                       (at.kind == Tok::End ? std::string() : " at position " + std::to_string(at.pos)) +
                       ".");
}

std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        if (std::isspace(c)) { ++i; continue; }
        size_t start = i;
        if (isNameStart(c)) {
            while (i < s.size() && isNameChar(s[i])) ++i;
            out.push_back({Tok::Name, std::string(s.substr(start, i - start)), start + 1});
        } else if (c == '[') {
            size_t close = s.find(']', i + 1);
            if (close == std::string_view::npos)
                throw DialectError("Syntax error in query: a name opened with '[' at position " +
                                   std::to_string(start + 1) + " is not closed.");
            if (close == i + 1)
                throw DialectError("Syntax error in query: empty name '[]' at position " +
                                   std::to_string(start + 1) + ".");
            out.push_back({Tok::Bracketed, std::string(s.substr(i + 1, close - i - 1)), start + 1});
            i = close + 1;
        } else if (c == '\'') {
            ++i;
            for (;;) {
                if (i >= s.size())
                    throw DialectError("Syntax error in query: a text literal opened at position " +
                                       std::to_string(start + 1) + " is not closed.");
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') { i += 2; continue; }
                    ++i;
                    break;
                }
                ++i;
            }
            out.push_back({Tok::String, std::string(s.substr(start, i - start)), start + 1});
        } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit((unsigned char)s[i + 1]))) {
            while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
            if (i < s.size() && s[i] == '.') {
                ++i;
                while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
            }
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                size_t j = i + 1;
                if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
                if (j < s.size() && std::isdigit((unsigned char)s[j])) {
                    i = j;
                    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
                }
            }
            if (i < s.size() && isNameChar(s[i]))
                throw DialectError("Syntax error in query: malformed number at position " +
                                   std::to_string(start + 1) + ".");
            out.push_back({Tok::Number, std::string(s.substr(start, i - start)), start + 1});
        } else if (c == '(' || c == ')' || c == ',' || c == '+' || c == '-' || c == '*' || c == ';') {
            out.push_back({Tok::Punct, std::string(1, char(c)), start + 1});
            ++i;
        } else {
            // Anything else stands as a token of its own, so the parser reports
            // the first place the text leaves the dialect. Whole UTF-8 characters.
            size_t n = 1;
            while (start + n < s.size() && (static_cast<unsigned char>(s[start + n]) & 0xC0) == 0x80) ++n;
            out.push_back({Tok::Punct, std::string(s.substr(start, n)), start + 1});
            i += n;
        }
    }
    out.push_back({Tok::End, "", s.size() + 1});
    return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

bool isKeyword(const Token& t) {
    return t.kind == Tok::Name &&
           (equalsNoCase(t.text, "select") || equalsNoCase(t.text, "from") || equalsNoCase(t.text, "as"));
}

// Names go to SQLite in brackets: there they are always names, whereas a
// double-quoted name that matches no column may be taken for a text literal.
// Dialect names never hold a closing bracket.
std::string bracketName(std::string_view name) { return "[" + std::string(name) + "]"; }

struct Function {
    const char* name;
    int minArgs;
    int maxArgs;
};

// The dialect's functions; each becomes ovd_<name> in SQLite.
constexpr Function kFunctions[] = {
    {"trim", 1, 1},  {"ltrim", 1, 1}, {"rtrim", 1, 1}, {"str", 1, 1},   {"space", 1, 1},
    {"format", 2, 2}, {"len", 1, 1},  {"left", 2, 2},  {"right", 2, 2}, {"mid", 2, 3},
    {"ucase", 1, 1}, {"lcase", 1, 1}, {"nz", 1, 2},
};

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    TranslatedQuery query() {
        if (!isWord("select")) fail("expected SELECT", peek());
        ++p_;
        std::string items;
        if (isPunct("*")) {
            ++p_;
            items = "*";
        } else {
            int unnamed = 0;
            for (;;) {
                const Token& start = peek();
                bool plainColumn = start.kind == Tok::Name || start.kind == Tok::Bracketed;
                std::string e = expr();
                plainColumn = plainColumn && p_ == startIndexOf(start) + 1;
                std::string item = e;
                if (isWord("as")) {
                    ++p_;
                    item += " AS " + bracketName(name("expected a column name after AS"));
                } else if (!plainColumn) {
                    // Unnamed expressions get the names the dialect gives them.
                    item += " AS " + bracketName("Expr" + std::to_string(1000 + unnamed++));
                }
                if (!items.empty()) items += ", ";
                items += item;
                if (!isPunct(",")) break;
                ++p_;
            }
        }
        if (!isWord("from")) fail("expected ',' or FROM after a column", peek());
        ++p_;
        std::string table = name("expected a table name after FROM");
        if (isPunct(";")) ++p_;
        if (peek().kind != Tok::End) fail("expected the end of the query after the table name", peek());
        return {"SELECT " + items + " FROM " + bracketName(table), table};
    }

private:
    const Token& peek() const { return t_[p_]; }
    size_t startIndexOf(const Token& t) const { return static_cast<size_t>(&t - t_.data()); }
    bool isWord(const char* w) const { return peek().kind == Tok::Name && equalsNoCase(peek().text, w); }
    bool isPunct(const char* p) const { return peek().kind == Tok::Punct && peek().text == p; }

    std::string name(const char* what) {
        const Token& t = peek();
        if ((t.kind == Tok::Name && !isKeyword(t)) || t.kind == Tok::Bracketed) {
            ++p_;
            return t.text;
        }
        fail(what, t);
    }

    // A chain a + b + c becomes one call, ovd_add(a, b, c), which folds from the left.
    std::string expr() {
        std::string first = unary();
        if (!isPunct("+")) return first;
        std::string call = "ovd_add(" + first;
        while (isPunct("+")) {
            ++p_;
            call += ", " + unary();
        }
        return call + ")";
    }

    std::string unary() {
        if (isPunct("-")) {
            ++p_;
            return "(-" + unary() + ")";
        }
        return primary();
    }

    std::string primary() {
        const Token& t = peek();
        switch (t.kind) {
        case Tok::Number:
        case Tok::String: ++p_; return t.text;
        case Tok::Bracketed: ++p_; return bracketName(t.text);
        case Tok::Name: {
            if (isKeyword(t)) fail("expected an expression", t);
            ++p_;
            if (!isPunct("(")) return bracketName(t.text);
            return call(t);
        }
        case Tok::Punct:
            if (t.text == "(") {
                ++p_;
                std::string inner = expr();
                if (!isPunct(")")) fail("expected ')'", peek());
                ++p_;
                return "(" + inner + ")";
            }
            break;
        case Tok::End: break;
        }
        fail("expected an expression", t);
    }

    std::string call(const Token& fn) {
        const Function* f = nullptr;
        for (const auto& k : kFunctions)
            if (equalsNoCase(fn.text, k.name)) f = &k;
        if (!f)
            throw DialectError("Syntax error in query: undefined function '" + fn.text + "' at position " +
                               std::to_string(fn.pos) + ".");
        ++p_;  // (
        std::vector<std::string> args;
        if (!isPunct(")")) {
            for (;;) {
                args.push_back(expr());
                if (!isPunct(",")) break;
                ++p_;
            }
        }
        if (!isPunct(")")) fail("expected ',' or ')' in the arguments of " + fn.text, peek());
        ++p_;
        int n = static_cast<int>(args.size());
        if (n < f->minArgs || n > f->maxArgs)
            throw DialectError("Syntax error in query: wrong number of arguments to '" + fn.text +
                               "' at position " + std::to_string(fn.pos) + ".");
        std::string out = std::string("ovd_") + f->name + "(";
        for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
        return out + ")";
    }

    std::vector<Token> t_;
    size_t p_ = 0;
};

}  // namespace

std::string quoteSqlName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

TranslatedQuery translateQuery(std::string_view text) {
    return Parser(tokenize(text)).query();
}

}  // namespace ovd::engine
