/*
 * Translates a stored query written in the dialect into one SQLite SELECT statement. tokenize
 * turns the text into tokens, each with its byte index plus one, and always ends the list with an
 * End token. Parser then walks that list with a single cursor p_. For each item it builds the
 * SQLite expression and an alias. It also builds a KeyForm, read from the same token range, when
 * the item has the shape of a link key. Every failure is a DialectError saying what was expected
 * and where. translateQuery joins the two steps, and selectSql assembles the statement, with names
 * written through bracketName.
 */
#include "engine/dialect.hpp"

#include <cctype>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace ovd::engine {

namespace {

// End is always the last token, so peek() can read it at the end of the text instead of running
// past the vector.
enum class Tok { Name, Bracketed, String, Number, Punct, End };

struct Token {
    Tok kind;
    std::string text;  // name without brackets; literal as written; punctuation
    size_t pos;        // 1-based character position in the query
};

// Every byte from 0x80 up counts as a name character, so each byte of a multi-byte UTF-8 letter
// stays inside the same bare name.
bool isNameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool isNameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

std::string describe(const Token& t) {
    switch (t.kind) {
    case Tok::End: return "the end of the text";
    case Tok::Bracketed: return "'[" + t.text + "]'";
    default: return "'" + t.text + "'";
    }
}

// The position is left out for End, whose position lies one past the text. For example, "SELECT a"
// fails with "...expected ',' or FROM after a column, found the end of the text."
[[noreturn]] void fail(const std::string& what, const Token& at) {
    throw DialectError("Syntax error in query: " + what + ", found " + describe(at) +
                       (at.kind == Tok::End ? std::string() : " at position " + std::to_string(at.pos)) +
                       ".");
}

// Positions are byte indexes plus one. Keywords come out as plain Name tokens here; isKeyword
// tells them apart later, where it matters.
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
            // "]]" inside brackets is one "]" of the name, so every name a
            // source allows can be written.
            std::string name;
            // j stops on the closing bracket. For example, "[a]]b]" yields the name "a]b", and i
            // then moves past that bracket.
            size_t j = i + 1;
            for (;; ++j) {
                if (j >= s.size())
                    throw DialectError("Syntax error in query: a name opened with '[' at position " +
                                       std::to_string(start + 1) + " is not closed.");
                if (s[j] != ']') {
                    name += s[j];
                } else if (j + 1 < s.size() && s[j + 1] == ']') {
                    name += ']';
                    ++j;
                } else {
                    break;
                }
            }
            // A bracketed name may not be empty, because it would name nothing.
            if (name.empty())
                throw DialectError("Syntax error in query: empty name '[]' at position " +
                                   std::to_string(start + 1) + ".");
            out.push_back({Tok::Bracketed, std::move(name), start + 1});
            i = j + 1;
        } else if (c == '\'') {
            // The literal keeps its quotes and any doubled quotes exactly as written, so it goes
            // to SQLite unchanged. For example, 'it''s' stays 'it''s'.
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
            // The exponent is taken only when a digit follows "e", with an optional sign in
            // between. Otherwise the "e" is left in the text, and the check below refuses it.
            if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
                size_t j = i + 1;
                if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
                if (j < s.size() && std::isdigit((unsigned char)s[j])) {
                    i = j;
                    while (i < s.size() && std::isdigit((unsigned char)s[i])) ++i;
                }
            }
            // A number running straight into a name character is refused rather than split. For
            // example, "12abc" and "1e" fail here, while "1.5e+3" is one token.
            if (i < s.size() && isNameChar(s[i]))
                throw DialectError("Syntax error in query: malformed number at position " +
                                   std::to_string(start + 1) + ".");
            out.push_back({Tok::Number, std::string(s.substr(start, i - start)), start + 1});
        } else if (c == '(' || c == ')' || c == ',' || c == '+' || c == '-' || c == '*' || c == ';') {
            // These single characters are all the punctuation the grammar uses. A "*" anywhere
            // other than straight after SELECT fails later in the parser.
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
    // The End token's position is one past the last byte.
    out.push_back({Tok::End, "", s.size() + 1});
    return out;
}

using base::equalAsciiNoCase;

// Only these three words are reserved. They can still be used as names when written in brackets,
// such as [from].
bool isKeyword(const Token& t) {
    return t.kind == Tok::Name &&
           (equalAsciiNoCase(t.text, "select") || equalAsciiNoCase(t.text, "from") || equalAsciiNoCase(t.text, "as"));
}

// call() checks the argument count against this range after the arguments have been parsed.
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

// p_ only moves forward after a token that is not End has been checked. Because t_ always ends in
// End, peek() stays inside the vector.
class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    TranslatedQuery query() {
        if (!isWord("select")) fail("expected SELECT", peek());
        ++p_;
        std::vector<TranslatedItem> items;
        // "*" produces no items, so selectSql writes "*" again.
        if (isPunct("*")) {
            ++p_;
        } else {
            // Only unnamed expressions use up a number: the first gets Expr1000, the next
            // Expr1001, and items written with AS are skipped.
            int unnamed = 0;
            for (;;) {
                const Token& start = peek();
                const size_t from = p_;
                // An item is a plain column only when its expression took exactly one name token.
                // "a" qualifies, while "a + 1" and "trim(a)" do not. Plain columns get no alias,
                // so SQLite keeps the column's own name.
                bool plainColumn = start.kind == Tok::Name || start.kind == Tok::Bracketed;
                TranslatedItem item;
                item.expression = expr();
                // The key shape is read from exactly the expression's tokens, [from, p_), before
                // any AS.
                item.key = keyForm(from, p_);
                plainColumn = plainColumn && p_ == startIndexOf(start) + 1;
                if (isWord("as")) {
                    ++p_;
                    item.alias = bracketName(name("expected a column name after AS"));
                } else if (!plainColumn) {
                    // Unnamed expressions get the names the dialect gives them.
                    item.alias = bracketName("Expr" + std::to_string(1000 + unnamed++));
                }
                items.push_back(std::move(item));
                if (!isPunct(",")) break;
                ++p_;
            }
        }
        if (!isWord("from")) fail("expected ',' or FROM after a column", peek());
        ++p_;
        // The table must be one name. A bare keyword is refused, but a bracketed one is accepted.
        std::string table = name("expected a table name after FROM");
        if (isPunct(";")) ++p_;
        if (peek().kind != Tok::End) fail("expected the end of the query after the table name", peek());
        // The SQL gets the table in brackets, while TranslatedQuery.table keeps the name as
        // written.
        std::string sql = selectSql(items, bracketName(table), "");
        return {sql, table, std::move(items)};
    }

private:
    const Token& peek() const { return t_[p_]; }
    // This pointer arithmetic holds only for references into t_. Since t_ never changes after
    // construction, such references stay valid.
    size_t startIndexOf(const Token& t) const { return static_cast<size_t>(&t - t_.data()); }
    bool isWord(const char* w) const { return peek().kind == Tok::Name && equalAsciiNoCase(peek().text, w); }
    bool isPunct(const char* p) const { return peek().kind == Tok::Punct && peek().text == p; }

    // Returns the name without brackets. fail never returns, so the path without a return value is
    // never reached.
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
        // A single term comes back unchanged, so ovd_add is only called when there really is a
        // "+". Unary minus binds tighter than "+": "-a + b" becomes ovd_add((-a), [b]).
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
            // Repeated minus signs nest: "- - 1" becomes "(-(-1))".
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
            // A name becomes a function call only when "(" follows it directly. Otherwise it is a
            // column.
            if (!isPunct("(")) return bracketName(t.text);
            return call(t);
        }
        case Tok::Punct:
            if (t.text == "(") {
                ++p_;
                std::string inner = expr();
                // The parentheses are kept in the output, so the grouping survives into SQLite.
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
        // The lookup ignores case, and the output uses the table's lower-case name. For example,
        // "UCase(x)" becomes "ovd_ucase([x])".
        for (const auto& k : kFunctions)
            if (equalAsciiNoCase(fn.text, k.name)) f = &k;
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
        // The count is checked only after the arguments parse, so a syntax error inside an
        // argument is reported first. For example, "mid(a)" fails here because mid needs 2 or 3.
        if (n < f->minArgs || n > f->maxArgs)
            throw DialectError("Syntax error in query: wrong number of arguments to '" + fn.text +
                               "' at position " + std::to_string(fn.pos) + ".");
        std::string out = std::string("ovd_") + f->name + "(";
        for (size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
        return out + ")";
    }

    // ---- the key expression's shape, read from the tokens of one item

    bool tokenIs(size_t i, Tok kind, std::string_view text) const {
        // Names are compared ignoring case and other tokens exactly. An index past the end gives
        // false.
        return i < t_.size() && t_[i].kind == kind &&
               (kind == Tok::Name ? equalAsciiNoCase(t_[i].text, text) : t_[i].text == text);
    }
    // A column is a non-keyword name that is not followed by "(", which rules out function names.
    bool isColumn(size_t i) const {
        return i < t_.size() && ((t_[i].kind == Tok::Name && !isKeyword(t_[i])) || t_[i].kind == Tok::Bracketed) &&
               !tokenIs(i + 1, Tok::Punct, "(");
    }
    // space(1) at i: 4 tokens.
    bool isSpaceOne(size_t i) const {
        return tokenIs(i, Tok::Name, "space") && tokenIs(i + 1, Tok::Punct, "(") && tokenIs(i + 2, Tok::Number, "1") &&
               tokenIs(i + 3, Tok::Punct, ")");
    }

    // Tokens [from, to) as the key expression writes them, or nothing.
    std::optional<KeyForm> keyForm(size_t from, size_t to) const {
        KeyForm form;
        size_t i = from;
        if (i < to && t_[i].kind == Tok::String) {
            form.prefixSql = t_[i].text;
            // The quotes are stripped and each doubled quote is stored once. For example, 'a''b'
            // gives the prefix "a'b" while prefixSql keeps 'a''b'.
            for (size_t k = 1; k + 1 < t_[i].text.size(); ++k) {
                form.prefix += t_[i].text[k];
                if (t_[i].text[k] == '\'') ++k;  // a doubled quote stands for one
            }
            ++i;
            // A leading literal counts only when a piece follows it through "+". A literal alone
            // is not a key.
            if (!tokenIs(i, Tok::Punct, "+")) return std::nullopt;
            ++i;
        }
        for (;;) {
            KeyForm::Piece piece;
            if (tokenIs(i, Tok::Name, "trim") && tokenIs(i + 1, Tok::Punct, "(") && tokenIs(i + 2, Tok::Name, "str") &&
                tokenIs(i + 3, Tok::Punct, "(") && isColumn(i + 4) && tokenIs(i + 5, Tok::Punct, ")") &&
                tokenIs(i + 6, Tok::Punct, ")") && tokenIs(i + 7, Tok::Punct, "+") && isSpaceOne(i + 8)) {
                piece.kind = KeyForm::Piece::Kind::Number;
                piece.column = t_[i + 4].text;
                piece.separated = true;
                i += 12;
            } else if (tokenIs(i, Tok::Name, "format") && tokenIs(i + 1, Tok::Punct, "(") &&
                       tokenIs(i + 2, Tok::String, "'yyyymmddhhmmss'") && tokenIs(i + 3, Tok::Punct, ",") &&
                       isColumn(i + 4) && tokenIs(i + 5, Tok::Punct, ")")) {
                piece.kind = KeyForm::Piece::Kind::Date;
                piece.column = t_[i + 4].text;
                i += 6;
            } else if (isColumn(i)) {
                piece.column = t_[i].text;
                piece.separated = tokenIs(i + 1, Tok::Punct, "+") && isSpaceOne(i + 2);
                i += piece.separated ? 6 : 1;
            } else {
                return std::nullopt;
            }
            form.pieces.push_back(std::move(piece));
            // A pattern matched by looking at tokens past the item's end does not belong to this
            // item, so the item has no key shape.
            if (i > to) return std::nullopt;
            if (i == to) break;
            if (!tokenIs(i, Tok::Punct, "+")) return std::nullopt;
            ++i;
        }
        // A bare column is one already.
        if (form.prefixSql.empty() && form.pieces.size() == 1 && form.pieces[0].kind == KeyForm::Piece::Kind::Text &&
            !form.pieces[0].separated)
            return std::nullopt;
        return form;
    }

    std::vector<Token> t_;
    size_t p_ = 0;
};

}  // namespace

// Names go to SQLite in brackets: there they are always names, whereas a
// double-quoted name that matches no column may be taken for a text literal.
// SQLite's brackets have no escape: a name holding "]" goes in grave
// accents, which are always a name too ("`" doubled inside).
std::string bracketName(std::string_view name) {
    if (name.find(']') == std::string_view::npos) return "[" + std::string(name) + "]";
    std::string out = "`";
    for (char c : name) {
        out += c;
        if (c == '`') out += '`';
    }
    return out + "`";
}

// For example, a"b becomes "a""b".
std::string quoteSqlName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// `table` must already be quoted by the caller, because it is inserted as given. Items without an
// alias are written bare, and an empty item list gives "*".
std::string selectSql(const std::vector<TranslatedItem>& items, const std::string& table, const std::string& where) {
    std::string list;
    for (const auto& item : items) {
        if (!list.empty()) list += ", ";
        list += item.expression;
        if (!item.alias.empty()) list += " AS " + item.alias;
    }
    if (list.empty()) list = "*";
    std::string sql = "SELECT " + list + " FROM " + table;
    if (!where.empty()) sql += " WHERE " + where;
    return sql;
}

TranslatedQuery translateQuery(std::string_view text) {
    // Tokenizing finishes first, so an unclosed literal or bracket is reported before any grammar
    // error.
    return Parser(tokenize(text)).query();
}

}  // namespace ovd::engine
