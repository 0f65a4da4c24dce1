#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/shell/CameraConfig.h"

// The schedule slots as the schedules page and the schedule dialogs see them: the lines
// of the page's lists, the search for a free slot and the writing of a new entry. All of
// it acts on the working block.
namespace ws::config {

// A time of day of a weekly schedule.
struct ScheduleTimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;

    auto operator<=>(const ScheduleTimeOfDay&) const = default;
    int SecondsOfDay() const { return hour * 3600 + minute * 60 + second; }
    static ScheduleTimeOfDay FromSecondsOfDay(int seconds);
};

ScheduleTimeOfDay BeginTimeOfDay(const ScheduleEntry& entry);
ScheduleTimeOfDay EndTimeOfDay(const ScheduleEntry& entry);

// The day key of the weekly list's order: the weekday bits reversed into one byte
// (Sunday 128, Monday 64, ... Saturday 2).
int WeeklyDayKey(int mask);

// The channel's one-time lines in list order (by text, so by begin, then end).
std::vector<std::string> OneTimeScheduleLines(const CameraConfig& config, int channel);
// The slots of the channel's weekly schedules from the top of the list down: the largest
// day key first, and among equal keys the later slot above the earlier.
std::vector<int> WeeklyScheduleOrder(const CameraConfig& config, int channel);
std::vector<std::string> WeeklyScheduleLines(const CameraConfig& config, int channel);

// Frees every one-time slot of any channel whose begin and end both lie before now.
// Returns the number of slots freed; the settings file is not written.
int RemoveExpiredOneTimeSlots(CameraConfig& config, const ScheduleDateTime& now);

// A slot the schedule dialogs may take: no mode, and dates, days and the hours and
// minutes of both times all 0.
bool IsFreeScheduleSlot(const ScheduleEntry& entry);

// A free slot for a weekly schedule of the channel from..to on the days of mask, or -1
// when it overlaps (inclusive bounds) a weekly schedule of the channel on a common day,
// or when no slot is free. slotUnderEdit (-1 for a new entry) names the entry being
// edited, which is passed over.
int FindFreeWeeklySlot(const CameraConfig& config, ScheduleTimeOfDay from, ScheduleTimeOfDay to,
                       int channel, int mask, int slotUnderEdit = -1);

// Write a new entry into a free slot. The mode goes in last: until then the schedule
// thread takes the slot for a free one, never for a half-written schedule.
void StoreOneTimeSchedule(ScheduleEntry& entry, int channel, const ScheduleDateTime& from,
                          const ScheduleDateTime& to);
void StoreWeeklySchedule(ScheduleEntry& entry, int channel, int mask, ScheduleTimeOfDay from,
                         ScheduleTimeOfDay to);

// Frees the slot of an edited entry once its new copy is stored: only when it is not the
// slot the copy went to and still holds the entry's line (mode 1 one-time, 2 weekly).
// False when the slot was left alone.
bool FreeReplacedScheduleSlot(CameraConfig& config, int oldSlot, int storedSlot, int mode,
                              std::string_view line, int channel);

}  // namespace ws::config
