#include "engine/key_lookup.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/text.hpp"
#include "engine/functions.hpp"
#include "engine/number_text.hpp"
#include "engine/type_codes.hpp"

namespace ovd::engine {

namespace {

using base::trimBlanks;

void appendInteger(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
    out.append(buf, r.ptr);
}

// The text a value joins a key with, as the join of the dialect does.
void appendTextForm(std::string& out, const CellValue& v) {
    switch (v.kind) {
    case CellValue::Kind::Integer: appendInteger(out, v.i); break;
    case CellValue::Kind::Real: out += realText(v.d); break;
    default: out.append(v.text); break;
    }
}

// str() of the value with its blanks trimmed.
void appendNumberText(std::string& out, const CellValue& v) {
    switch (v.kind) {
    case CellValue::Kind::Integer: appendInteger(out, v.i); return;
    case CellValue::Kind::Real: out.append(trimBlanks(basicStr(v.d))); return;
    case CellValue::Kind::Text: {
        int64_t i = 0;
        double d = 0;
        bool isInt = false;
        if (readDecimalNumber(trimBlanks(v.text), i, d, isInt)) {
            out.append(trimBlanks(isInt ? basicStr(i) : basicStr(d)));
            return;
        }
        out.append(trimBlanks(v.text));
        return;
    }
    default: out.append(trimBlanks(v.text)); return;
    }
}

// ---- inversion

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// yyyymmddhhmmss naming a real second from year 1 on: the date the key spells,
// checked as that date's text would be.
bool isKeyDate(std::string_view s) {
    if (s.size() != 14 || !allDigits(s)) return false;
    std::string text;
    text.append(s.substr(0, 4)).append("-").append(s.substr(4, 2)).append("-").append(s.substr(6, 2));
    text.append(" ").append(s.substr(8, 2)).append(":").append(s.substr(10, 2)).append(":").append(s.substr(12, 2));
    return isIsoDateTime(text);
}

// An integer written as the key writes one: no sign but "-", no leading zero.
bool readKeyInteger(std::string_view s, int64_t& out) {
    std::string_view digits = s.substr(!s.empty() && s[0] == '-' ? 1 : 0);
    if (!allDigits(digits) || (digits[0] == '0' && (digits.size() > 1 || s.size() > 1))) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

PushedValue textValue(std::string text) {
    PushedValue v;
    v.kind = PushedValue::Kind::Text;
    v.text = std::move(text);
    return v;
}

PushedValue integerValue(int64_t i) {
    PushedValue v;
    v.kind = PushedValue::Kind::Integer;
    v.i = i;
    return v;
}

// Whether a date piece's text comes whole from one value: only where the
// source hands its dates over typed, so that any value the key functions
// cannot read as a date shows a non-digit early (a "-", " BC", letters).
bool datePieceReliable(SourceOrder order) {
    return order == SourceOrder::Date || order == SourceOrder::DateTime || order == SourceOrder::EndlessDate ||
           order == SourceOrder::EndlessDateTime;
}

// Conditions for a date piece read as yyyymmddhhmmss.
void dateConditions(int column, SourceOrder order, std::string_view s, std::vector<KeyCondition>& out) {
    const std::string day = std::string(s.substr(0, 4)) + "-" + std::string(s.substr(4, 2)) + "-" +
                            std::string(s.substr(6, 2));
    const std::string time =
        std::string(s.substr(8, 2)) + ":" + std::string(s.substr(10, 2)) + ":" + std::string(s.substr(12, 2));
    // The driver may hand an infinite date over as the last day (second) of
    // 9999: from there on, every value may read so.
    const bool last = day == "9999-12-31";
    // (A value the source hands over in another form, " BC" or
    // "0000-00-00", has another key: the bounds lose none that matches.)
    // A day before Christ keys as the same digits as the day after: where the
    // source may hold one (PostgreSQL), only the upper bound goes, as every
    // such day lies below it.
    const bool era = order == SourceOrder::EndlessDate || order == SourceOrder::EndlessDateTime;
    if (era && last) return;
    if (order == SourceOrder::Date || order == SourceOrder::EndlessDate) {
        if (time != "00:00:00") return;  // a day alone never has a time; SQLite decides
        out.push_back({column, era ? SQLITE_INDEX_CONSTRAINT_LE : last ? SQLITE_INDEX_CONSTRAINT_GE : SQLITE_INDEX_CONSTRAINT_EQ,
                       textValue(day)});
        return;
    }
    // Every fraction of the second reads the same.
    const std::string from = day + " " + time;
    if (!era) out.push_back({column, SQLITE_INDEX_CONSTRAINT_GE, textValue(from)});
    if (!(last && time == "23:59:59"))
        out.push_back({column, SQLITE_INDEX_CONSTRAINT_LE, textValue(from + ".999999")});
}

// The condition for a number or text piece whose text is `s`, if one keeps
// every row whose piece reads so.
void pieceCondition(const KeyPiece& piece, int type, SourceOrder order, std::string_view s,
                    std::vector<KeyCondition>& out) {
    int64_t i = 0;
    if (isWholeNumberType(type)) {
        // A key never writes a whole number otherwise; a source whose column
        // may hold other kinds of value (SQLite) says so by its order.
        if (holdsOnlyIntegers(order) && readKeyInteger(s, i) && integerFits(order, i))
            out.push_back({piece.column, SQLITE_INDEX_CONSTRAINT_EQ, integerValue(i)});
        return;
    }
    if (piece.kind != KeyPiece::Kind::Text) return;  // fractions print rounded: SQLite decides
    if (type == kTypeText || type == kTypeMemo) {
        if (order == SourceOrder::TextBinary || order == SourceOrder::TextEqual)
            out.push_back({piece.column, SQLITE_INDEX_CONSTRAINT_EQ, textValue(std::string(s))});
    } else if (type == kTypeGuid && isGuidText(s)) {
        out.push_back({piece.column, SQLITE_INDEX_CONSTRAINT_EQ, textValue(std::string(s))});
    }
}

// Whether a number or text piece of this column can become a condition.
bool piecePushable(const KeyPiece& piece, int type, SourceOrder order) {
    if (isWholeNumberType(type)) return holdsOnlyIntegers(order);
    if (piece.kind != KeyPiece::Kind::Text) return false;
    if (type == kTypeText || type == kTypeMemo) return order == SourceOrder::TextBinary || order == SourceOrder::TextEqual;
    return type == kTypeGuid;
}

}  // namespace

KeyRecipe keyRecipe(const std::vector<SourceColumn>& columns, const std::vector<int>& keyColumns) {
    KeyRecipe recipe;
    const bool several = keyColumns.size() > 1;
    for (int c : keyColumns) {
        KeyPiece p;
        p.column = c;
        const int type = columns[static_cast<size_t>(c)].type;
        if (keyWritesAsNumber(type)) {
            p.kind = KeyPiece::Kind::Number;
            p.separated = true;
        } else if (type == kTypeDate) {
            p.kind = KeyPiece::Kind::Date;
        } else {
            p.kind = KeyPiece::Kind::Text;
            p.separated = several;
        }
        recipe.push_back(p);
    }
    return recipe;
}

bool offersKeyColumns(const std::vector<SourceColumn>& columns, const std::vector<int>& keyColumns) {
    if (keyColumns.empty()) return false;
    for (const auto& c : columns)
        for (const char* hidden : {kKeyColumnName, kChangeKeyColumnName, kKeyPrefixColumnName})
            if (sqlite3_stricmp(c.name.c_str(), hidden) == 0) return false;
    return true;
}

std::vector<int> keyColumnPositions(const SourceDescription& description) {
    std::vector<int> positions;
    if (!description.key) return positions;
    for (const auto& [name, descending] : description.key->columns) {
        (void)descending;
        for (size_t i = 0; i < description.columns.size(); ++i)
            if (sqlite3_stricmp(description.columns[i].name.c_str(), name.c_str()) == 0)
                positions.push_back(static_cast<int>(i));
    }
    if (positions.size() != description.key->columns.size()) positions.clear();
    return positions;
}

// The key and the change key are texts, and declared so: a client that goes
// by declared types reads them as text, not bytes. The prefix is of no
// affinity ("BLOB"; "HIDDEN" alone would read as NUMERIC): it is compared
// as the query gives it.
std::string declaredKeyColumns(const std::vector<SourceColumn>& columns, const std::vector<int>& keyColumns) {
    if (!offersKeyColumns(columns, keyColumns)) return {};
    return std::string(", \"") + kKeyColumnName + "\" HIDDEN TEXT, \"" + kChangeKeyColumnName + "\" HIDDEN TEXT, \"" +
           kKeyPrefixColumnName + "\" HIDDEN BLOB";
}

RowIdentity rowIdentityFor(const std::vector<SourceColumn>& columns, const std::vector<int>& keyColumns,
                           bool keyNotNull) {
    if (keyColumns.empty()) return RowIdentity::None;
    if (keyColumns.size() == 1 && keyNotNull) {
        switch (columns[static_cast<size_t>(keyColumns[0])].type) {
        case kTypeByte:
        case kTypeInteger:
        case kTypeLong:
        case kTypeBigInt: return RowIdentity::Rowid;
        default: break;
        }
    }
    return RowIdentity::Column;
}

std::string identityColumnName(const std::vector<SourceColumn>& columns) {
    const auto taken = [&](const std::string& name) {
        for (const auto& c : columns)
            if (sqlite3_stricmp(c.name.c_str(), name.c_str()) == 0) return true;
        for (const char* hidden : {kKeyColumnName, kChangeKeyColumnName, kKeyPrefixColumnName})
            if (sqlite3_stricmp(hidden, name.c_str()) == 0) return true;
        return false;
    };
    std::string name = "ovd_row";
    for (int n = 1; taken(name); ++n) name = "ovd_row_" + std::to_string(n);
    return name;
}

bool appendIdentityPart(std::string& out, const CellValue& value) {
    const auto fixed = [&](char kind, uint64_t bits) {
        out += kind;
        for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((bits >> shift) & 0xFF);
    };
    switch (value.kind) {
    case CellValue::Kind::Null: return false;
    case CellValue::Kind::Integer: fixed('i', static_cast<uint64_t>(value.i)); return true;
    case CellValue::Kind::Real: {
        uint64_t bits = 0;
        std::memcpy(&bits, &value.d, sizeof bits);
        fixed('r', bits);
        return true;
    }
    case CellValue::Kind::Text:
    case CellValue::Kind::Blob:
        // The length first: no value's bytes can run into the next one's.
        fixed(value.kind == CellValue::Kind::Text ? 't' : 'b', value.text.size());
        out.append(value.text);
        return true;
    }
    return false;
}

bool appendKeyPiece(std::string& out, const KeyPiece& piece, const CellValue& value) {
    if (value.kind == CellValue::Kind::Null) return false;
    switch (piece.kind) {
    case KeyPiece::Kind::Number: appendNumberText(out, value); break;
    case KeyPiece::Kind::Date: {
        std::optional<DateTime> dt;
        if (value.kind == CellValue::Kind::Text) dt = parseIsoDateTime(value.text);
        if (dt) out += formatDateTime("yyyymmddhhmmss", *dt);
        else appendTextForm(out, value);
        break;
    }
    case KeyPiece::Kind::Text: appendTextForm(out, value); break;
    }
    if (piece.separated) out += ' ';
    return true;
}

KeyReach keyReach(const KeyRecipe& recipe, const std::vector<SourceColumn>& columns,
                  const std::vector<SourceOrder>& orders) {
    auto orderOf = [&](int column) {
        return static_cast<size_t>(column) < orders.size() ? orders[static_cast<size_t>(column)] : SourceOrder::None;
    };
    // As invertKey reads a key: the pieces of a group of dates go only where
    // all its dates do.
    size_t pushed = 0, first = 0;
    for (size_t k = 0; k <= recipe.size(); ++k) {
        if (k < recipe.size() && recipe[k].kind == KeyPiece::Kind::Date) continue;
        bool reliable = true;
        for (size_t d = first; d < k; ++d) reliable = reliable && datePieceReliable(orderOf(recipe[d].column));
        if (reliable) {
            pushed += k - first;
            if (k < recipe.size() &&
                piecePushable(recipe[k], columns[static_cast<size_t>(recipe[k].column)].type, orderOf(recipe[k].column)))
                ++pushed;
        }
        first = k + 1;
    }
    return pushed == 0 ? KeyReach::None : pushed == recipe.size() ? KeyReach::All : KeyReach::Some;
}

KeyLookup invertKey(const KeyRecipe& recipe, const std::vector<SourceColumn>& columns,
                    const std::vector<SourceOrder>& orders, std::string_view prefix, sqlite3_value* value) {
    KeyLookup result;
    // Keys are texts; SQLite finds no other kind of value equal to one.
    if (recipe.empty() || sqlite3_value_type(value) != SQLITE_TEXT) return result;
    const unsigned char* p = sqlite3_value_text(value);
    std::string_view key(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_value_bytes(value)));
    if (key.substr(0, prefix.size()) != prefix) {
        result.outcome = KeyLookup::Outcome::NoRow;
        return result;
    }
    key.remove_prefix(prefix.size());

    // Every separated piece ends in one blank. With exactly as many blanks as
    // separators, no piece holds one, and each blank ends its piece: the
    // pieces between two blanks are fixed. More blanks: some text piece holds
    // one and the split is a guess.
    size_t separators = 0, blanks = 0;
    for (const auto& piece : recipe) separators += piece.separated ? 1 : 0;
    for (char c : key) blanks += c == ' ' ? 1 : 0;
    // (A key of one text piece is that text, blanks and all.)
    const bool oneText = recipe.size() == 1 && recipe[0].kind == KeyPiece::Kind::Text && !recipe[0].separated;
    if (blanks != separators && !oneText) return result;

    auto orderOf = [&](int column) {
        return static_cast<size_t>(column) < orders.size() ? orders[static_cast<size_t>(column)] : SourceOrder::None;
    };
    // Groups: the date pieces (fixed width, no blank) before a separated
    // piece, or the end, share the text between two blanks.
    size_t start = 0, first = 0;
    for (size_t k = 0; k <= recipe.size(); ++k) {
        const bool closes = k == recipe.size() || recipe[k].kind != KeyPiece::Kind::Date;
        if (!closes) continue;
        size_t end = key.size();
        if (k < recipe.size() && recipe[k].separated) end = key.find(' ', start);
        std::string_view segment = key.substr(start, end - start);
        bool reliable = true;
        for (size_t d = first; d < k && d < recipe.size(); ++d)
            reliable = reliable && datePieceReliable(orderOf(recipe[d].column));
        if (reliable) {
            size_t at = 0;
            for (size_t d = first; d < k; ++d) {
                std::string_view s = segment.substr(at, 14);
                if (!isKeyDate(s)) return {};  // not as any readable date writes: SQLite decides
                dateConditions(recipe[d].column, orderOf(recipe[d].column), s, result.conditions);
                at += 14;
            }
            std::string_view rest = segment.substr(std::min(at, segment.size()));
            if (k < recipe.size()) {
                const KeyPiece& piece = recipe[k];
                pieceCondition(piece, columns[static_cast<size_t>(piece.column)].type, orderOf(piece.column), rest,
                               result.conditions);
            } else if (!rest.empty()) {
                return {};
            }
        }
        if (k == recipe.size() || end == key.size()) {
            start = key.size();
        } else {
            start = end + 1;
        }
        first = k + 1;
    }
    if (!result.conditions.empty()) result.outcome = KeyLookup::Outcome::Send;
    return result;
}

}  // namespace ovd::engine
