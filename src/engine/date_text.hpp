// The text a date, time or timestamp column of a server source is written
// with. SQLite users write such values as text in many shapes (a "T" or a
// blank between day and time, fractions, "Z", UTC offsets); drivers read only
// some of them and quietly drop the rest (a fraction, an offset, the time).
// Each value is checked here and sent in the one shape every server reads
// exactly, or refused with the reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovd::engine {

enum class DateColumn {
    Date,            // a day
    Time,            // a time of day
    Timestamp,       // a day and time, no time zone (as SQLite reads one: UTC)
    ZonedTimestamp,  // a point in time; without an offset, in the connection's time zone
};

struct DateText {
    std::optional<std::string> text;  // the shape to send
    std::string refusal;              // why not, when text is empty
};

// `fractionDigits`: the digits of a second the column keeps (negative: as
// many as given).
DateText dateTextFor(std::string_view given, DateColumn column, int fractionDigits);

}  // namespace ovd::engine
