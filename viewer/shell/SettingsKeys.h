#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "viewer/shell/ConfigBlock.h"

// The keys of "rivud.ini", one row a key: CameraConfig reads and writes the file from these
// tables alone. A table lists the keys of one kind of record in the order a new file has
// them; a numbered section ("cam", "record", "MotionRecordPrivate") is one copy per record,
// its number added to the stem.
enum class SettingType {
    Text,      // cut to 254 characters when read
    Number,    // a leading signed decimal; written as the decimal of its low 32 bits
    Password,  // stored protected; a clear value of an older file is read too
};

enum class SettingPresence {
    Always,
    // Written only; the start-up computes it ("MaxDiskSpace").
    WrittenOnly,
    // Read when the file has the key, else the default; written once the file has it or
    // the value differs from the default, so a new file keeps only the table's keys.
    WhenPresentOrChanged,
};

template <typename Record>
struct SettingKey {
    std::string_view section;
    std::string_view name;
    SettingType type = SettingType::Text;
    int64_t defaultNumber = 0;
    std::string_view defaultText;
    // The field; index picks the element of an array field (the "rec_path<n>" folders).
    SharedText& (*text)(Record&, size_t index) = nullptr;
    int64_t (*number)(const Record&, size_t index) = nullptr;
    void (*setNumber)(Record&, size_t index, int64_t value) = nullptr;
    size_t index = 0;
    // What is kept of a number read, the record as read so far at hand; none: as read.
    int64_t (*loadRule)(int64_t read, const Record&) = nullptr;
    // What is written of a number kept; the record then keeps it too. None: as kept.
    int64_t (*saveRule)(int64_t kept) = nullptr;
    SettingPresence presence = SettingPresence::Always;

    // The section of one copy of a numbered section.
    std::string sectionOf(size_t copy) const { return std::string(section) + std::to_string(copy); }
};

namespace settings_keys {

// Sections in the order of a new file; a numbered one is written for every record.
std::span<const SettingKey<ConfigBlock>> global();              // "Global"
std::span<const SettingKey<CameraEntry>> camera();              // "cam<channel>"
std::span<const SettingKey<ScheduleEntry>> schedule();          // "record<slot>"
std::span<const SettingKey<MotionRecordEntry>> motionRecord();  // "MotionRecordPrivate<channel>"
std::span<const SettingKey<ConfigBlock>>
mailAndSecurity();  // "MotionRecordGeneral", "SurveillanceSecurity"

}  // namespace settings_keys
