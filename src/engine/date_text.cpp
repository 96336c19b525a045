/*
 * Checks a date, time or date-and-time text strictly and rewrites it in the form a column of the
 * given kind stores, or returns a refusal with a reason. A Reader walks the text from left to
 * right. parse fills a Parsed record with the day, time, fraction and zone it found, and rejects
 * any character left over. dateTextFor then checks the fraction length and the column kind, and
 * builds the text from dayText, timeText and zoneText.
 */
#include "engine/date_text.hpp"

#include <cstdio>

namespace ovd::engine {

namespace {

// The has* flags tell which parts the text had. Absent parts stay zero, which lets the Date case
// treat a written 00:00 the same as no time.
struct Parsed {
    bool hasDay = false, hasTime = false, hasZone = false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::string fraction;  // digits after the point, trailing zeros gone
    int zoneMinutes = 0;   // east of UTC
};

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return at_ == s_.size(); }
    bool peek(char c) const { return at_ < s_.size() && s_[at_] == c; }
    bool take(char c) {
        if (!peek(c)) return false;
        ++at_;
        return true;
    }
    // Reads exactly `digits` digits. On failure the position does not move, but out may already
    // hold a partial value: "7a" with two digits returns false and leaves out at 7.
    bool number(size_t digits, int& out) {
        if (at_ + digits > s_.size()) return false;
        out = 0;
        for (size_t i = 0; i < digits; ++i) {
            char c = s_[at_ + i];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        at_ += digits;
        return true;
    }
    // Takes any run of digits, possibly none, so callers must check for an empty result.
    std::string digits() {
        std::string out;
        while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') out += s_[at_++];
        return out;
    }

private:
    std::string_view s_;
    size_t at_ = 0;
};

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Seconds are optional, so "09:05" leaves second at 0. A point needs at least one digit after it,
// and trailing zeros are dropped, so ".500" keeps "5".
bool readTime(Reader& r, Parsed& p) {
    if (!r.number(2, p.hour) || !r.take(':') || !r.number(2, p.minute)) return false;
    if (r.take(':')) {
        if (!r.number(2, p.second)) return false;
        if (r.take('.')) {
            p.fraction = r.digits();
            if (p.fraction.empty()) return false;
            while (!p.fraction.empty() && p.fraction.back() == '0') p.fraction.pop_back();
        }
    }
    p.hasTime = true;
    return p.hour < 24 && p.minute < 60 && p.second < 60;
}

// Without a sign the text has no zone, and nothing is consumed. A trailing character is then
// caught by parse's done() check.
bool readZone(Reader& r, Parsed& p) {
    if (r.take('Z') || r.take('z')) {
        p.hasZone = true;
        return true;
    }
    const bool east = r.peek('+');
    if (!east && !r.peek('-')) return true;
    r.take(east ? '+' : '-');
    int h = 0, m = 0;
    if (!r.number(2, h)) return false;
    if (r.take(':')) {
        if (!r.number(2, m)) return false;
    } else {
        // Failure is ignored here: "+02" stays at 120 minutes, and "+0200" reads m as 0, also
        // giving 120.
        r.number(2, m);  // "+0200" as well as "+02"
    }
    if (h > 14 || m > 59) return false;
    p.hasZone = true;
    p.zoneMinutes = (east ? 1 : -1) * (h * 60 + m);
    return true;
}

// A zone is only read after a time. So "yyyy-mm-ddZ" keeps its 'Z' unread and fails at done().
std::optional<Parsed> parse(std::string_view s) {
    Parsed p;
    Reader r(s);
    // A time alone is hh:mm; a day starts with a four-digit year.
    if (s.size() >= 3 && s[2] == ':') {
        if (!readTime(r, p)) return std::nullopt;
    } else {
        if (!r.number(4, p.year) || !r.take('-') || !r.number(2, p.month) || !r.take('-') || !r.number(2, p.day))
            return std::nullopt;
        // daysIn makes February 29 valid only in leap years.
        if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > daysIn(p.year, p.month)) return std::nullopt;
        p.hasDay = true;
        if ((r.take(' ') || r.take('T') || r.take('t')) && !readTime(r, p)) return std::nullopt;
    }
    if (p.hasTime && !readZone(r, p)) return std::nullopt;
    if (!r.done()) return std::nullopt;
    return p;
}

std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

std::string dayText(const Parsed& p) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

std::string timeText(const Parsed& p) {
    std::string t = two(p.hour) + ":" + two(p.minute) + ":" + two(p.second);
    if (!p.fraction.empty()) t += "." + p.fraction;
    return t;
}

std::string zoneText(int minutes) {
    const int a = minutes < 0 ? -minutes : minutes;
    return std::string(minutes < 0 ? "-" : "+") + two(a / 60) + ":" + two(a % 60);
}

DateText refused(std::string why) { return DateText{std::nullopt, std::move(why)}; }

}  // namespace

// A negative fractionDigits sets no limit. Because trailing zeros are already gone, ".1250" passes
// a limit of 3 as "125".
DateText dateTextFor(std::string_view given, DateColumn column, int fractionDigits) {
    const std::string quoted = "'" + std::string(given) + "'";
    auto p = parse(given);
    if (!p)
        return refused(quoted + " is not a date or time this column can take: write yyyy-mm-dd, hh:mm[:ss[.f]] or "
                                "yyyy-mm-dd hh:mm[:ss[.f]], with a 'T' or a blank between, and Z or +hh:mm after");
    if (fractionDigits >= 0 && p->fraction.size() > static_cast<size_t>(fractionDigits))
        return refused(quoted + " has more digits of a second than the column keeps (" +
                       std::to_string(fractionDigits) + ")");
    switch (column) {
    case DateColumn::Date:
        if (!p->hasDay) return refused(quoted + " has no day, and the column holds a day");
        // "yyyy-mm-dd 00:00" passes as a plain day, since every time part is zero. Any zone, even
        // "Z", is refused.
        if (p->hour || p->minute || p->second || !p->fraction.empty() || p->hasZone)
            return refused(quoted + " has a time of day, and the column holds only a day");
        return DateText{dayText(*p), {}};
    case DateColumn::Time:
        if (p->hasDay) return refused(quoted + " has a day, and the column holds only a time of day");
        if (p->hasZone) return refused(quoted + " has a time zone, and the column holds none");
        return DateText{timeText(*p), {}};
    case DateColumn::Timestamp:
        if (!p->hasDay) return refused(quoted + " has no day, and the column holds a day and time");
        // SQLite reads a time without zone as UTC, so "Z" and +00:00 say nothing more.
        if (p->zoneMinutes != 0)
            return refused(quoted + " has the UTC offset " + zoneText(p->zoneMinutes) +
                           ", which a column without a time zone cannot keep; write the time in UTC "
                           "(as SQLite's datetime() gives it)");
        return DateText{dayText(*p) + " " + timeText(*p), {}};
    case DateColumn::ZonedTimestamp:
        if (!p->hasDay) return refused(quoted + " has no day, and the column holds a day and time");
        // Without a zone it is the connection's local time, as the linked
        // table reads such values back.
        return DateText{dayText(*p) + " " + timeText(*p) + (p->hasZone ? zoneText(p->zoneMinutes) : ""), {}};
    }
    // Reached only for a column value outside the four cases above.
    return refused(quoted + " cannot be written");
}

}  // namespace ovd::engine
