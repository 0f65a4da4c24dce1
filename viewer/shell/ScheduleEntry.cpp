/*
 * Gathers the separate date and time fields of a schedule slot into comparable values and formats
 * slots as list lines.
 */
#include "viewer/shell/ScheduleEntry.h"

#include <array>
#include <cstdio>

// The order must follow ScheduleDateTime's members, year down to second, because its comparison
// goes through them in that order.
ScheduleDateTime ScheduleEntry::begin() const {
    return {rec_beg_date_y, rec_beg_date_m, rec_beg_date_d, rec_beg_hour, rec_beg_min, rec_beg_sec};
}

ScheduleDateTime ScheduleEntry::end() const {
    return {rec_end_date_y, rec_end_date_m, rec_end_date_d, rec_end_hour, rec_end_min, rec_end_sec};
}

std::string OneTimeScheduleText(const ScheduleEntry& entry) {
    const ScheduleDateTime b = entry.begin();
    const ScheduleDateTime e = entry.end();
    // Widths in the format are minimums. Twelve int values of up to 11 characters, 13 separators
    // and the end mark need 146, so even wild field values fit.
    std::array<char, 160> line{};
    std::snprintf(line.data(), line.size(),
                  "%02d/%02d/%02d %02d:%02d:%02d - %02d/%02d/%02d %02d:%02d:%02d", b.year, b.month,
                  b.day, b.hour, b.minute, b.second, e.year, e.month, e.day, e.hour, e.minute,
                  e.second);
    return line.data();
}

std::string WeekdayText(int mask) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
    std::string text = " ";
    for (size_t day = 0; day < kDays.size(); ++day) {
        // Mask 10 has bits 1 and 3 set and gives " Mon Wed "; bits above 6 are ignored.
        if (mask & (1 << day)) {
            text.append(kDays[day]).append(" ");
        }
    }
    return text;
}

std::string WeeklyScheduleText(const ScheduleEntry& entry) {
    std::array<char, 80> times{};
    // The variadic call needs plain int values, hence the explicit load().
    std::snprintf(times.data(), times.size(), " %02d:%02d:%02d - %02d:%02d:%02d",
                  entry.rec_beg_hour.load(), entry.rec_beg_min.load(), entry.rec_beg_sec.load(),
                  entry.rec_end_hour.load(), entry.rec_end_min.load(), entry.rec_end_sec.load());
    return "[" + WeekdayText(entry.rec_dow) + "]" + times.data();
}
