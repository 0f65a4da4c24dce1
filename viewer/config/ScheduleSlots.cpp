/*
 * Turns the schedule slots of the working block into the lines of two lists, and finds, fills and
 * frees slots. The lists and the freeing of a replaced slot share one test of mode, channel and
 * emptiness, so a slot can be replaced only if it would also be listed. For a weekly entry, the
 * search for a free slot comes first, then the store, and last the release of the slot the entry
 * came from. Nothing here takes a lock or saves the settings.
 */
#include "viewer/config/ScheduleSlots.h"

#include <algorithm>
#include <utility>

namespace ws::config {

namespace {

// The index is not checked here, so callers must keep it from 0 to kScheduleSlots - 1.
const ScheduleEntry& slotAt(const CameraConfig& config, int slot) {
    return config.working.schedules[static_cast<size_t>(slot)];
}

bool listedOnPage(const CameraConfig& config, int slot, int mode, int channel) {
    const ScheduleEntry& entry = slotAt(config, slot);
    return entry.rec_mode == mode && entry.rec_camid == channel &&
           !config.IsScheduleSlotEmpty(slot);
}

}  // namespace

ScheduleTimeOfDay ScheduleTimeOfDay::FromSecondsOfDay(int seconds) {
    constexpr int kDay = 24 * 3600;
    // The second modulo brings negative values into the day, because % keeps the sign in C++: -60
    // becomes 86340, which is 23:59:00. A full 86400 wraps to 00:00:00.
    seconds = ((seconds % kDay) + kDay) % kDay;
    return {seconds / 3600, seconds / 60 % 60, seconds % 60};
}

ScheduleTimeOfDay BeginTimeOfDay(const ScheduleEntry& entry) {
    return {entry.rec_beg_hour, entry.rec_beg_min, entry.rec_beg_sec};
}

ScheduleTimeOfDay EndTimeOfDay(const ScheduleEntry& entry) {
    return {entry.rec_end_hour, entry.rec_end_min, entry.rec_end_sec};
}

// Bit 0 of the mask weighs most, so an entry with an earlier day outranks one that has only later
// days. Mask 5 (bits 0 and 2) gives 128 + 32 = 160, while mask 6 (bits 1 and 2) gives 64 + 32 =
// 96.
int WeeklyDayKey(int mask) {
    int key = 0;
    for (int day = 0; day < 7; ++day) {
        if (mask & (1 << day)) {
            key += 128 >> day;
        }
    }
    return key;
}

std::vector<std::string> OneTimeScheduleLines(const CameraConfig& config, int channel) {
    std::vector<std::string> lines;
    for (int slot = 0; slot < CameraConfig::kScheduleSlots; ++slot) {
        if (listedOnPage(config, slot, kScheduleOneTime, channel)) {
            lines.push_back(OneTimeScheduleText(slotAt(config, slot)));
        }
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<int> WeeklyScheduleOrder(const CameraConfig& config, int channel) {
    std::vector<std::pair<int, int>> order;  // (slot, day key)
    for (int slot = 0; slot < CameraConfig::kScheduleSlots; ++slot) {
        if (listedOnPage(config, slot, kScheduleWeekly, channel)) {
            order.emplace_back(slot, WeeklyDayKey(slotAt(config, slot).rec_dow));
        }
    }
    // The sort must be stable: equal keys stay in slot order, which the reversal below turns into
    // later slot first. Slots 0, 3 and 5 with keys 64, 128 and 64 sort to 0, 5, 3 and come out as
    // 3, 5, 0.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    // Each line goes in at the top of the list, so the list shows the order reversed.
    std::vector<int> slots;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        slots.push_back(it->first);
    }
    return slots;
}

std::vector<std::string> WeeklyScheduleLines(const CameraConfig& config, int channel) {
    std::vector<std::string> lines;
    for (int slot : WeeklyScheduleOrder(config, channel)) {
        lines.push_back(WeeklyScheduleText(slotAt(config, slot)));
    }
    return lines;
}

int RemoveExpiredOneTimeSlots(CameraConfig& config, const ScheduleDateTime& now) {
    int freed = 0;
    for (int slot = 0; slot < CameraConfig::kScheduleSlots; ++slot) {
        const ScheduleEntry& entry = slotAt(config, slot);
        if (config.IsScheduleSlotEmpty(slot) || entry.rec_mode != kScheduleOneTime) {
            continue;
        }
        // The comparison is strict, so an entry that ends exactly at now stays for the time being.
        if (now > entry.begin() && now > entry.end()) {
            config.ClearScheduleSlot(slot);
            ++freed;
        }
    }
    return freed;
}

// The seconds and the channel number are not looked at, so values left in them do not keep a slot
// from being free.
bool IsFreeScheduleSlot(const ScheduleEntry& e) {
    return e.rec_mode == kScheduleNone && e.rec_beg_date_y == 0 && e.rec_beg_date_m == 0 &&
           e.rec_beg_date_d == 0 && e.rec_end_date_y == 0 && e.rec_end_date_m == 0 &&
           e.rec_end_date_d == 0 && e.rec_dow == 0 && e.rec_dom == 0 && e.rec_beg_hour == 0 &&
           e.rec_beg_min == 0 && e.rec_end_hour == 0 && e.rec_end_min == 0;
}

// Makes one pass that both remembers the lowest free slot and looks for a conflict. The pass
// cannot stop at the first free slot, because a later slot may still hold an overlapping schedule.
int FindFreeWeeklySlot(const CameraConfig& config, ScheduleTimeOfDay from, ScheduleTimeOfDay to,
                       int channel, int mask, int slotUnderEdit) {
    int firstFree = -1;
    for (int slot = 0; slot < CameraConfig::kScheduleSlots; ++slot) {
        const ScheduleEntry& entry = slotAt(config, slot);
        if (IsFreeScheduleSlot(entry)) {
            if (firstFree < 0) {
                firstFree = slot;
            }
            continue;
        }
        // Only weekly entries of the same channel that share at least one day bit with mask can
        // conflict. The entry under edit is left out, or it would block a small change to its own
        // times.
        if (slot == slotUnderEdit || entry.rec_mode != kScheduleWeekly ||
            entry.rec_camid != channel || (entry.rec_dow & mask) == 0) {
            continue;
        }
        const ScheduleTimeOfDay b = BeginTimeOfDay(entry);
        const ScheduleTimeOfDay e = EndTimeOfDay(entry);
        // The three cases are: the new start lies inside the old range, the new end does, or the
        // new range encloses the old one. Against 08:00:00 to 10:00:00, a new 07:00:00 to 11:00:00
        // is caught only by the third, and a new start at exactly 10:00:00 counts as an overlap by
        // the first.
        const bool overlaps =
            (b <= from && from <= e) || (b <= to && to <= e) || (from <= b && e <= to);
        if (overlaps) {
            return -1;
        }
    }
    return firstFree;
}

void StoreOneTimeSchedule(ScheduleEntry& entry, int channel, const ScheduleDateTime& from,
                          const ScheduleDateTime& to) {
    entry.rec_beg_date_y = from.year;
    entry.rec_beg_date_m = from.month;
    entry.rec_beg_date_d = from.day;
    entry.rec_beg_hour = from.hour;
    entry.rec_beg_min = from.minute;
    entry.rec_beg_sec = from.second;
    entry.rec_end_date_y = to.year;
    entry.rec_end_date_m = to.month;
    entry.rec_end_date_d = to.day;
    entry.rec_end_hour = to.hour;
    entry.rec_end_min = to.minute;
    entry.rec_end_sec = to.second;
    // Day fields are zeroed because a one-time entry is placed by its dates alone.
    entry.rec_dow = 0;
    entry.rec_dom = 0;
    entry.rec_camid = channel;
    entry.rec_mode = kScheduleOneTime;
}

void StoreWeeklySchedule(ScheduleEntry& entry, int channel, int mask, ScheduleTimeOfDay from,
                         ScheduleTimeOfDay to) {
    // A weekly entry has no dates, as its days come from the mask stored below.
    entry.rec_beg_date_y = 0;
    entry.rec_beg_date_m = 0;
    entry.rec_beg_date_d = 0;
    entry.rec_end_date_y = 0;
    entry.rec_end_date_m = 0;
    entry.rec_end_date_d = 0;
    entry.rec_dom = 0;
    entry.rec_beg_hour = from.hour;
    entry.rec_beg_min = from.minute;
    entry.rec_beg_sec = from.second;
    entry.rec_end_hour = to.hour;
    entry.rec_end_min = to.minute;
    entry.rec_end_sec = to.second;
    entry.rec_dow = mask;
    entry.rec_camid = channel;
    entry.rec_mode = kScheduleWeekly;
}

bool FreeReplacedScheduleSlot(CameraConfig& config, int oldSlot, int storedSlot, int mode,
                              std::string_view line, int channel) {
    // The range test must come before listedOnPage(), which indexes the table unchecked. Equal
    // slots mean the copy was written over the old entry, and clearing would delete it.
    if (oldSlot < 0 || oldSlot >= CameraConfig::kScheduleSlots || oldSlot == storedSlot ||
        !listedOnPage(config, oldSlot, mode, channel)) {
        return false;
    }
    const ScheduleEntry& entry = slotAt(config, oldSlot);
    const std::string current =
        mode == kScheduleOneTime ? OneTimeScheduleText(entry) : WeeklyScheduleText(entry);
    // The slot may have been given other contents since the line was shown, so the entry's text is
    // built afresh and must match before anything is cleared.
    if (current != line) {
        return false;
    }
    config.ClearScheduleSlot(oldSlot);
    return true;
}

}  // namespace ws::config
