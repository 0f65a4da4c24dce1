/*
 * Builds the constant tables that tie a stored section and key name to a field of a settings
 * record, together with its type, default, presence and number rules. The text and number
 * templates work out the record type from a member pointer and supply accessors that take the
 * record as an argument, so one row serves every record of that type. withRules and withPresence
 * wrap a finished row, and the functions at the end hand the tables out as spans. Nothing here
 * reads or writes stored settings itself.
 */
#include "viewer/shell/SettingsKeys.h"

namespace {

template <typename T>
struct MemberOf;
// Splits a member pointer type into field and record, so a row names only the member:
// &CameraEntry::cam_port yields CameraEntry.
template <typename R, typename F>
struct MemberOf<F R::*> {
    using Record = R;
};
template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;

// The field itself, or the element of an array field.
template <typename Field>
constexpr auto& fieldAt(Field& field, size_t index) {
    // Having a size() member is what marks a field as an array. A single-value field type must not
    // gain one, or it would be indexed here. The index is not checked against the size.
    if constexpr (requires { field.size(); }) {
        return field[index];
    } else {
        return field;
    }
}

using Rule = int64_t (*)(int64_t);

template <auto Member>
constexpr SettingKey<RecordOf<Member>> text(std::string_view section, std::string_view name,
                                            SettingType type = SettingType::Text,
                                            size_t index = 0) {
    using Record = RecordOf<Member>;
    SettingKey<Record> key;
    key.section = section;
    key.name = name;
    key.type = type;
    key.index = index;
    // Member is a template argument, so the lambda captures nothing. It does not look at key.index
    // either: the caller passes the index in, and for a field that is no array it has no effect.
    key.text = [](Record& record, size_t i) -> SharedText& { return fieldAt(record.*Member, i); };
    return key;
}

// Makes a row for a numeric field. Numbers of every width travel as int64_t, so rules and callers
// need no knowledge of the field's own type.
template <auto Member>
constexpr SettingKey<RecordOf<Member>> number(std::string_view section, std::string_view name,
                                              int64_t defaultNumber = 0, size_t index = 0) {
    using Record = RecordOf<Member>;
    SettingKey<Record> key;
    key.section = section;
    key.name = name;
    key.type = SettingType::Number;
    key.defaultNumber = defaultNumber;
    key.index = index;
    key.number = [](const Record& record, size_t i) -> int64_t {
        return fieldAt(record.*Member, i).load();
    };
    key.setNumber = [](Record& record, size_t i, int64_t value) {
        auto& field = fieldAt(record.*Member, i);
        // Casts to whatever type load() returns; decltype does not run the call. A value beyond
        // that type's range is narrowed, so limits belong in a rule applied before this.
        field.store(static_cast<decltype(field.load())>(value));
    };
    return key;
}

// The key with the rules of its number.
template <typename Key>
constexpr Key withRules(Key key, decltype(Key::loadRule) loadRule, Rule saveRule = nullptr) {
    // Taking the load rule's type from the key means that a rule written for another record type
    // does not compile. A save rule sees only the number, and is null when none is given.
    key.loadRule = loadRule;
    key.saveRule = saveRule;
    return key;
}

// Works on a copy of the row and returns it, so wrappers can be nested around text or number
// inside a constant table. This is also where a text row gets a default text.
template <typename Key>
constexpr Key withPresence(Key key, SettingPresence presence, std::string_view defaultText = {}) {
    key.presence = presence;
    key.defaultText = defaultText;
    return key;
}

// The largest recording space is at most the usable space computed before the load.
int64_t cappedByUsableSpace(int64_t read, const ConfigBlock& block) {
    // A negative usable space sets no limit. With 500 usable, a read value of 800 becomes 500 and
    // 300 stays; with -1 usable, 800 stays.
    const int64_t usable = block.recordSpace[ConfigBlock::kUsableFolder1];
    return usable >= 0 && usable < read ? usable : read;
}

// Accepts exact matches only and does not round to the nearest choice: 30 stays 30, while 31
// becomes 0.
int64_t thresholdDays(int64_t days, const ConfigBlock&) {
    for (int64_t allowed : {0, 7, 14, 30, 90, 180}) {
        if (days == allowed) {
            return days;
        }
    }
    return 0;
}

// Load rule of viewer_division: only 0 is replaced, so a stored 4 stays 4.
int64_t zeroMeansSixteen(int64_t division, const ConfigBlock&) {
    return division == 0 ? 16 : division;
}

// Save rule of viewer_division: it ignores the number it is given, so the division in use never
// shows in the result.
int64_t alwaysSixteen(int64_t) {
    return 16;
}

// Any number that cannot be a TCP port gives 80: 0, -1 and 70000 all do, while 8080 is kept.
int64_t webPortOrHttp(int64_t port, const CameraEntry&) {
    return port >= 1 && port <= 65535 ? port : 80;
}

// Narrower than the load rule: only an unset port of 0 turns into 80, and other numbers pass
// through.
int64_t zeroMeansHttp(int64_t port) {
    return port == 0 ? 80 : port;
}

// An unset length becomes 10 seconds, the shortest of the lengths listed for MotionRecordEntry;
// other values are not checked against that list.
int64_t zeroMeansTenSeconds(int64_t seconds, const MotionRecordEntry&) {
    return seconds == 0 ? 10 : seconds;
}

// 25 is the standard SMTP port; a port other than 0 is kept as it is.
int64_t zeroMeansSmtpPort(int64_t port, const ConfigBlock&) {
    return port == 0 ? 25 : port;
}

constexpr const char* kGlobal = "Global";
// Key names count from 1 but array elements from 0, so rec_path2 is element 1. MaxDiskSpace and
// MaxRecordingSpace are two elements of the one recordSpace array, and the rule of the second
// reads the element of the first.
constexpr SettingKey<ConfigBlock> kGlobalKeys[] = {
    text<&ConfigBlock::snapshotPaths>(kGlobal, "snap_path1"),
    text<&ConfigBlock::rec_path>(kGlobal, "rec_path1", SettingType::Text, 0),
    text<&ConfigBlock::rec_path>(kGlobal, "rec_path2", SettingType::Text, 1),
    text<&ConfigBlock::rec_path>(kGlobal, "rec_path3", SettingType::Text, 2),
    text<&ConfigBlock::theme>(kGlobal, "theme"),
    withPresence(
        number<&ConfigBlock::recordSpace>(kGlobal, "MaxDiskSpace", 0, ConfigBlock::kUsableFolder1),
        SettingPresence::WrittenOnly),
    withRules(number<&ConfigBlock::recordSpace>(kGlobal, "MaxRecordingSpace", 0,
                                                ConfigBlock::kMaxRecordingSpace),
              cappedByUsableSpace),
    number<&ConfigBlock::perfileSize>(kGlobal, "perfileSize"),
    number<&ConfigBlock::rec_cycle>(kGlobal, "rec_cycle", 1),
    withRules(number<&ConfigBlock::cycle_recording_time_threshold>(
                  kGlobal, "cycle_recording_time_threshold", 1),
              thresholdDays),
    number<&ConfigBlock::scan_time>(kGlobal, "scan_time"),
    number<&ConfigBlock::ctrl_panel_x>(kGlobal, "ctrl_panel_x"),
    number<&ConfigBlock::ctrl_panel_y>(kGlobal, "ctrl_panel_y"),
    number<&ConfigBlock::viewer_window_x>(kGlobal, "viewer_window_x"),
    number<&ConfigBlock::viewer_window_y>(kGlobal, "viewer_window_y"),
    withRules(number<&ConfigBlock::viewer_division>(kGlobal, "viewer_division"), zeroMeansSixteen,
              alwaysSixteen),
    withPresence(text<&ConfigBlock::defaultCameraLogin>(kGlobal, "default_cam_login"),
                 SettingPresence::WhenPresentOrChanged, ConfigBlock::kDefaultCameraLogin),
    withPresence(text<&ConfigBlock::defaultCameraPassword>(kGlobal, "default_cam_passwd",
                                                           SettingType::Password),
                 SettingPresence::WhenPresentOrChanged, ConfigBlock::kDefaultCameraPassword),
};

constexpr const char* kCam = "cam";
// Numbers default to 0 except KX7752_DualMode with -1 and cam_mute with 1. The web port keeps a
// default of 0, which both of its rules turn into 80.
constexpr SettingKey<CameraEntry> kCameraKeys[] = {
    text<&CameraEntry::cam_name>(kCam, "cam_name"),
    text<&CameraEntry::cam_hostname>(kCam, "cam_hostname"),
    text<&CameraEntry::cam_ip>(kCam, "cam_ip"),
    number<&CameraEntry::cam_port>(kCam, "cam_port"),
    number<&CameraEntry::cam_model>(kCam, "cam_model"),
    number<&CameraEntry::cam_type>(kCam, "cam_type"),
    text<&CameraEntry::cam_login>(kCam, "cam_login"),
    text<&CameraEntry::cam_passwd>(kCam, "cam_passwd", SettingType::Password),
    withRules(number<&CameraEntry::cam_webport>(kCam, "cam_webport"), webPortOrHttp, zeroMeansHttp),
    number<&CameraEntry::KX7752_DualMode>(kCam, "KX7752_DualMode", -1),
    number<&CameraEntry::cam_mute>(kCam, "cam_mute", 1),
    number<&CameraEntry::cam_video_only>(kCam, "cam_video_only"),
    number<&CameraEntry::Nyx_Enable>(kCam, "Nyx_Enable"),
    text<&CameraEntry::Nyx_CameraID>(kCam, "Nyx_CameraID"),
    text<&CameraEntry::Nyx_Password>(kCam, "Nyx_Password", SettingType::Password),
    number<&CameraEntry::QX_Enable>(kCam, "QX_Enable"),
    text<&CameraEntry::QX_CameraID>(kCam, "QX_CameraID"),
    text<&CameraEntry::QX_Password>(kCam, "QX_Password", SettingType::Password),
};

// Only the stem of the section name: the slots are kept as record followed by the slot number, and
// the rows do not carry that number.
constexpr const char* kRecord = "record";
// rec_camid must default to -1, the mark of a free slot, because 0 is a valid channel. The
// recording flag has no row since it is run-time state.
constexpr SettingKey<ScheduleEntry> kScheduleKeys[] = {
    number<&ScheduleEntry::rec_camid>(kRecord, "rec_camid", -1),
    number<&ScheduleEntry::rec_mode>(kRecord, "rec_mode"),
    number<&ScheduleEntry::rec_beg_date_y>(kRecord, "rec_beg_date_y"),
    number<&ScheduleEntry::rec_beg_date_m>(kRecord, "rec_beg_date_m"),
    number<&ScheduleEntry::rec_beg_date_d>(kRecord, "rec_beg_date_d"),
    number<&ScheduleEntry::rec_end_date_y>(kRecord, "rec_end_date_y"),
    number<&ScheduleEntry::rec_end_date_m>(kRecord, "rec_end_date_m"),
    number<&ScheduleEntry::rec_end_date_d>(kRecord, "rec_end_date_d"),
    number<&ScheduleEntry::rec_dow>(kRecord, "rec_dow"),
    number<&ScheduleEntry::rec_dom>(kRecord, "rec_dom"),
    number<&ScheduleEntry::rec_beg_hour>(kRecord, "rec_beg_hour"),
    number<&ScheduleEntry::rec_beg_min>(kRecord, "rec_beg_min"),
    number<&ScheduleEntry::rec_beg_sec>(kRecord, "rec_beg_sec"),
    number<&ScheduleEntry::rec_end_hour>(kRecord, "rec_end_hour"),
    number<&ScheduleEntry::rec_end_min>(kRecord, "rec_end_min"),
    number<&ScheduleEntry::rec_end_sec>(kRecord, "rec_end_sec"),
};

constexpr const char* kMotion = "MotionRecordPrivate";
// MotionRecordSecond has the default 0, which is not a length on offer; its load rule turns that
// into 10.
constexpr SettingKey<MotionRecordEntry> kMotionKeys[] = {
    number<&MotionRecordEntry::EnableMotionRecord>(kMotion, "EnableMotionRecord"),
    withRules(number<&MotionRecordEntry::MotionRecordSecond>(kMotion, "MotionRecordSecond"),
              zeroMeansTenSeconds),
    number<&MotionRecordEntry::InvokeAlarm>(kMotion, "InvokeAlarm"),
    number<&MotionRecordEntry::InvokeMail>(kMotion, "InvokeMail"),
};

constexpr const char* kMail = "MotionRecordGeneral";
constexpr const char* kSecurity = "SurveillanceSecurity";
// Expands the slot numbers into one row per recipient between the subject and the sender: slot 3
// pairs the key RecipientMailAddress3 with element 3 of the address array.
template <size_t... Slots>
constexpr auto mailAndSecurityKeys(std::index_sequence<Slots...>) {
    // The names are written out because a row holds only a string_view. Literals last as long as
    // the program, while a name put together at run time would need an owner.
    constexpr const char* kRecipientKeys[] = {
        "RecipientMailAddress0",  "RecipientMailAddress1",  "RecipientMailAddress2",
        "RecipientMailAddress3",  "RecipientMailAddress4",  "RecipientMailAddress5",
        "RecipientMailAddress6",  "RecipientMailAddress7",  "RecipientMailAddress8",
        "RecipientMailAddress9",  "RecipientMailAddress10", "RecipientMailAddress11",
        "RecipientMailAddress12", "RecipientMailAddress13", "RecipientMailAddress14",
        "RecipientMailAddress15"};
    // Ties the list to the array size: changing kRecipients without changing the names stops the
    // build, instead of leaving a slot without a key.
    static_assert(std::size(kRecipientKeys) == ConfigBlock::kRecipients);
    // The array's type and length are deduced, which works because each row here is a SettingKey
    // of ConfigBlock, wrapped or not.
    return std::array{
        text<&ConfigBlock::MailSubject>(kMail, "MailSubject"),
        text<&ConfigBlock::RecipientMailAddress>(kMail, kRecipientKeys[Slots], SettingType::Text,
                                                 Slots)...,
        text<&ConfigBlock::SenderMailAddress>(kMail, "SenderMailAddress"),
        text<&ConfigBlock::SMTPServer>(kMail, "SMTPServer"),
        withRules(number<&ConfigBlock::SMTPServerPort>(kMail, "SMTPServerPort"), zeroMeansSmtpPort),
        number<&ConfigBlock::SMTPAuth>(kMail, "SMTPAuth"),
        text<&ConfigBlock::SMTPAccount>(kMail, "SMTPAccount"),
        text<&ConfigBlock::SMTPPassword>(kMail, "SMTPPassword", SettingType::Password),
        number<&ConfigBlock::EnableSecurity>(kSecurity, "EnableSecurity"),
        text<&ConfigBlock::SurveillancePassword>(kSecurity, "SurveillancePassword"),
    };
}
constexpr auto kMailAndSecurityKeys =
    mailAndSecurityKeys(std::make_index_sequence<ConfigBlock::kRecipients>());

}  // namespace

namespace settings_keys {

// The spans point at constant arrays of static lifetime, so callers may keep them and need not
// free anything.
std::span<const SettingKey<ConfigBlock>> global() {
    return kGlobalKeys;
}
std::span<const SettingKey<CameraEntry>> camera() {
    return kCameraKeys;
}
std::span<const SettingKey<ScheduleEntry>> schedule() {
    return kScheduleKeys;
}
std::span<const SettingKey<MotionRecordEntry>> motionRecord() {
    return kMotionKeys;
}
std::span<const SettingKey<ConfigBlock>> mailAndSecurity() {
    return kMailAndSecurityKeys;
}

}  // namespace settings_keys
