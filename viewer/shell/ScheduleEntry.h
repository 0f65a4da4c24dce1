#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "viewer/shell/SharedValue.h"

// A date and time of a one-time schedule, ordered as time runs.
struct ScheduleDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;

    auto operator<=>(const ScheduleDateTime&) const = default;
};

enum ScheduleMode : int {
    kScheduleNone = 0,
    kScheduleOneTime = 1,
    kScheduleWeekly = 2,
};

// One of the 32 recording schedule slots ("record<slot>"); slots are not ordered by camera.
struct ScheduleEntry {
    SharedNumber<int> rec_camid;  // channel 0 to 15; -1 = slot free
    SharedNumber<int> rec_mode;   // ScheduleMode
    SharedNumber<int> rec_beg_date_y;
    SharedNumber<int> rec_beg_date_m;
    SharedNumber<int> rec_beg_date_d;
    SharedNumber<int> rec_end_date_y;
    SharedNumber<int> rec_end_date_m;
    SharedNumber<int> rec_end_date_d;
    SharedNumber<int> rec_dow;  // weekday mask: bit 0 Sunday ... bit 6 Saturday
    SharedNumber<int> rec_dom;
    SharedNumber<int> rec_beg_hour;
    SharedNumber<int> rec_beg_min;
    SharedNumber<int> rec_beg_sec;
    SharedNumber<int> rec_end_hour;
    SharedNumber<int> rec_end_min;
    SharedNumber<int> rec_end_sec;
    // Set while the schedule thread records for this slot; not stored.
    SharedNumber<uint8_t> recording;

    ScheduleDateTime begin() const;
    ScheduleDateTime end() const;
};

// The lines of the schedules page's lists.
// One-time: "YYYY/MM/DD hh:mm:ss - YYYY/MM/DD hh:mm:ss".
std::string OneTimeScheduleText(const ScheduleEntry& entry);
// Weekly: "[ Mon Wed ] hh:mm:ss - hh:mm:ss"; no day gives "[ ]".
std::string WeeklyScheduleText(const ScheduleEntry& entry);
// The day text of a weekday mask: a space, then each set day's name and a space.
std::string WeekdayText(int mask);
