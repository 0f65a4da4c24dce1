#pragma once

// Local calendar time field by field, as std::tm and as time_t.

#include <ctime>

namespace ws {

// The calendar time of the fields (month 1..12), leaving daylight saving to mktime.
inline std::tm CalendarTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return t;
}

// The moment the fields name in local time.
inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t = CalendarTime(year, month, day, hour, minute, second);
    return std::mktime(&t);
}

// The local calendar time of a moment.
inline std::tm LocalCalendar(std::time_t when) {
    std::tm t{};
    localtime_r(&when, &t);
    return t;
}

}  // namespace ws
