// How the values of a row read from the source reach SQLite.
#include "engine/linked_table.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/number_text.hpp"
#include "engine/sqlite_util.hpp"
#include "engine/type_codes.hpp"

namespace ovd::engine::linked {

namespace {

// A number the source or SQLite holds as text; blanks around it make it text.
bool readNumber(std::string_view text, int64_t& i, double& d, bool& isInt) {
    if (!text.empty() &&
        (std::isspace(static_cast<unsigned char>(text.front())) || std::isspace(static_cast<unsigned char>(text.back()))))
        return false;
    return readDecimalNumber(text, i, d, isInt);
}

}  // namespace

// Chooses, per table column, how its values reach SQLite in this scan.
void planReads(LinkCursor* cur, const LinkedTable* t) {
    cur->reads.assign(t->columns.size(), ColumnRead{});
    for (size_t i = 0; i < t->columns.size(); ++i) {
        const int r = cur->resultColumn[i];
        if (r < 0 || static_cast<size_t>(r) >= cur->columnCount()) continue;
        ColumnRead& rd = cur->reads[i];
        rd.place = static_cast<size_t>(r);
        const int type = t->columns[i].type;
        const Affinity want = affinityFor(type);
        if (cur->resultTagged[i]) {
            rd.how = Read::Tagged;
            rd.affinity = want;
            continue;
        }
        switch (cur->kind(rd.place)) {
        case odbc::ValueKind::Integer: rd.how = want == Affinity::Real ? Read::IntegerAsReal : Read::Integer; break;
        case odbc::ValueKind::Real: rd.how = type == kTypeSingle ? Read::Single : Read::Real; break;
        case odbc::ValueKind::Text:
            if (want == Affinity::Integer || want == Affinity::Real) {
                rd.how = Read::Number;
                rd.wantInteger = want == Affinity::Integer;
                rd.single = type == kTypeSingle;
            } else {
                rd.how = type == kTypeDate && cur->trimDates ? Read::Date : Read::Text;
            }
            break;
        case odbc::ValueKind::Blob: rd.how = Read::Blob; break;
        }
    }
}

namespace {

// A date or time with a fraction of zeros only loses it, and a fraction its
// trailing zeros ("14:07:09.000000" is "14:07:09", ".500" is ".5"), so the
// value reads the same whatever fractional precision the source keeps.
std::string_view trimFraction(std::string_view s) {
    size_t dot = s.rfind('.');
    if (dot == std::string_view::npos || dot < 8 || s[dot - 3] != ':') return s;
    for (size_t k = dot + 1; k < s.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return s;
    size_t end = s.size();
    while (end > dot + 1 && s[end - 1] == '0') --end;
    if (end == dot + 1) end = dot;
    return s.substr(0, end);
}

// A value that came tagged with its kind, as the linked table's column
// makes it (see applyAffinity).
void taggedCell(const LinkCursor* cur, size_t i, std::string_view text, CellValue& v, bool* terminated) {
    if (cur->blobs.size() <= i) cur->blobs.resize(i + 1);
    TaggedValue tv = readTagged(text, cur->blobs[i]);
    applyAffinity(cur->reads[i].affinity, tv, cur->blobs[i]);
    switch (tv.kind) {
    case TaggedValue::Kind::Null: break;
    case TaggedValue::Kind::Integer: v.kind = CellValue::Kind::Integer; break;
    case TaggedValue::Kind::Real: v.kind = CellValue::Kind::Real; break;
    case TaggedValue::Kind::Text: v.kind = CellValue::Kind::Text; break;
    case TaggedValue::Kind::Blob: v.kind = CellValue::Kind::Blob; break;
    }
    v.i = tv.i;
    v.d = tv.d;
    v.text = tv.text;
    if (terminated) *terminated = tv.kind == TaggedValue::Kind::Text;
}

// The value the linked table hands to SQLite for its column i in the current
// row: a column and the key made of it read the same value. `terminated`
// learns whether the text is followed by a NUL byte in the cursor.
CellValue cellOf(const LinkCursor* cur, size_t i, bool* terminated = nullptr) {
    CellValue v;
    if (i >= cur->reads.size() || !cur->scanning()) return v;
    const ColumnRead& rd = cur->reads[i];
    if (rd.how == Read::Absent) return v;
    const odbc::BlockCursor::Cell c = cur->cell(rd.place);
    if (!c.data) return v;
    const std::string_view text(c.data, c.size);
    switch (rd.how) {
    case Read::Absent: break;
    case Read::Integer:
    case Read::IntegerAsReal: {
        int64_t n;
        std::memcpy(&n, c.data, sizeof n);
        if (rd.how == Read::Integer) {
            v.kind = CellValue::Kind::Integer;
            v.i = n;
        } else {
            v.kind = CellValue::Kind::Real;
            v.d = static_cast<double>(n);
        }
        break;
    }
    case Read::Real:
    case Read::Single: {
        double d;
        std::memcpy(&d, c.data, sizeof d);
        v.kind = CellValue::Kind::Real;
        v.d = rd.how == Read::Single ? shortestSingle(d) : d;
        break;
    }
    case Read::Number: {
        // Numbers the driver hands over as text keep their kind.
        int64_t iv = 0;
        double dv = 0;
        bool isInt = false;
        if (!readNumber(text, iv, dv, isInt)) {
            v.kind = CellValue::Kind::Text;
            v.text = text;
            if (terminated) *terminated = true;
        } else if (isInt && rd.wantInteger) {
            v.kind = CellValue::Kind::Integer;
            v.i = iv;
        } else {
            v.kind = CellValue::Kind::Real;
            v.d = isInt ? static_cast<double>(iv) : dv;
            if (rd.single) v.d = shortestSingle(v.d);
        }
        break;
    }
    case Read::Date:
    case Read::Text:
        v.kind = CellValue::Kind::Text;
        v.text = rd.how == Read::Date ? trimFraction(text) : text;
        if (terminated) *terminated = v.text.size() == c.size;
        break;
    case Read::Blob:
        v.kind = CellValue::Kind::Blob;
        v.text = text;
        break;
    case Read::Tagged: taggedCell(cur, i, text, v, terminated); break;
    }
    return v;
}

// The hidden key columns: the key joined from the key columns' values (null
// when one of them is), the change key behind the prefix asked for.
void keyResult(LinkCursor* cur, const LinkedTable* t, sqlite3_context* ctx, int i) {
    if (i == t->prefixColumn()) {
        if (cur->prefixGiven) sql::resultTerminatedText(ctx, cur->prefix.data(), cur->prefix.size());
        else sqlite3_result_null(ctx);
        return;
    }
    cur->key.clear();
    if (i == t->changeKeyColumn()) cur->key = cur->prefix;
    for (const auto& piece : t->keyRecipe) {
        if (!appendKeyPiece(cur->key, piece, cellOf(cur, static_cast<size_t>(piece.column)))) {
            sqlite3_result_null(ctx);
            return;
        }
    }
    sql::resultTerminatedText(ctx, cur->key.data(), cur->key.size());
}

}  // namespace

void refuseIdentity(const LinkedTable* t) {
    throw sql::Failure(SQLITE_ERROR,
                       "The linked table '" + t->name +
                           "' has no key index at the data source (no primary key and no unique index), so its rows "
                           "have no identity: it accepts INSERT only, and refuses a statement that needs a row's "
                           "identity (an UPDATE, a DELETE, its rowid).");
}

sqlite3_int64 rowidOf(LinkCursor* cur, const LinkedTable* t) {
    if (t->identity != RowIdentity::Rowid) refuseIdentity(t);
    const CellValue v = cellOf(cur, static_cast<size_t>(t->keyColumns[0]));
    if (v.kind == CellValue::Kind::Integer) return v.i;
    throw sql::Failure(SQLITE_ERROR, "A row of the linked table '" + t->name + "' has no identity: its key '" +
                                         t->columns[static_cast<size_t>(t->keyColumns[0])].name +
                                         (v.kind == CellValue::Kind::Null ? "' is null" : "' is not a whole number") +
                                         " at the data source.");
}

// Asked again of the same row, the same identity (a row with a null in its
// key gets a new one each time it is read, not each time it is asked).
const std::string& identityOf(LinkCursor* cur, const LinkedTable* t) {
    if (cur->identityAt == cur->position) return cur->identity;
    cur->identity.clear();
    if (t->identity == RowIdentity::None) refuseIdentity(t);
    if (t->identity == RowIdentity::Rowid) {
        cur->identity = rowidIdentityText(rowidOf(cur, t));
        cur->identityAt = cur->position;
        return cur->identity;
    }
    for (int k : t->keyColumns) {
        if (appendIdentityPart(cur->identity, cellOf(cur, static_cast<size_t>(k)))) continue;
        // A null in a key that may hold one: an identity no other row has
        // (plans that compare identities across scans are not offered here).
        cur->identity = "n";
        const uint64_t n = ++t->looseIdentities;
        cur->identity.append(reinterpret_cast<const char*>(&n), sizeof n);
        break;
    }
    cur->identityAt = cur->position;
    return cur->identity;
}

int xColumn(sqlite3_vtab_cursor* c, sqlite3_context* ctx, int i) {
    // A column an UPDATE leaves as it is: no value, so it is not written back.
    if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    LinkCursor* cur = cursorOf(c);
    const LinkedTable* t = tableOf(c->pVtab);
    try {
        if (t->isHidden(i)) {
            keyResult(cur, t, ctx, i);
            return SQLITE_OK;
        }
        if (t->isIdentity(i)) {
            const std::string& id = identityOf(cur, t);
            if (t->writer->active()) keepRow(cur, t, id);
            sqlite3_result_blob64(ctx, id.data(), id.size(), SQLITE_TRANSIENT);
            return SQLITE_OK;
        }
        if (i < 0) {
            sqlite3_result_null(ctx);
            return SQLITE_OK;
        }
        bool terminated = false;
        CellValue v = cellOf(cur, static_cast<size_t>(i), &terminated);
        switch (v.kind) {
        case CellValue::Kind::Null: sqlite3_result_null(ctx); break;
        case CellValue::Kind::Integer: sqlite3_result_int64(ctx, v.i); break;
        case CellValue::Kind::Real: sqlite3_result_double(ctx, v.d); break;
        case CellValue::Kind::Text:
            if (terminated) sql::resultTerminatedText(ctx, v.text.data(), v.text.size());
            else sql::resultText(ctx, v.text, cur->scratch);
            break;
        case CellValue::Kind::Blob: sqlite3_result_blob64(ctx, v.text.data(), v.text.size(), SQLITE_TRANSIENT); break;
        }
    } catch (const std::exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
    return SQLITE_OK;
}

}  // namespace ovd::engine::linked
