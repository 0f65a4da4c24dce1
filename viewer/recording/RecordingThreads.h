#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "viewer/recording/AviRecorder.h"

namespace ws::recording {

constexpr int REC_MODE_OBE = 1;  // one-time
constexpr int REC_MODE_DOW = 2;  // weekly
constexpr int kScheduleSlots = 32;

// One record<n> schedule entry as the settings store holds it.
struct ScheduleSlot {
    int camId = -1;  // channel, -1 for a free slot
    int mode = 0;
    int beginYear = 0, beginMonth = 0, beginDay = 0;
    int endYear = 0, endMonth = 0, endDay = 0;
    int dowMask = 0;  // bit 0 Sunday .. bit 6 Saturday
    int beginHour = 0, beginMinute = 0, beginSecond = 0;
    int endHour = 0, endMinute = 0, endSecond = 0;
};

// The schedule slots of the settings store: read afresh every pass.
class ScheduleSource {
  public:
    virtual ~ScheduleSource() = default;
    virtual std::array<ScheduleSlot, kScheduleSlots> scheduleSlots() const = 0;
    // CameraConfig::ClearScheduleSlot followed by SaveINIConfig.
    virtual void clearSlotAndSave(int slot) = 0;
};

// What the recording threads ask of the rest of the viewer besides the recorders.
struct RecordingThreadContext {
    std::function<bool()> recordingAllowed;
    std::function<bool()> channelConnected;  // status 30 or 35
    std::function<int64_t()> perFileSizeMb;
    std::function<std::time_t()> now;
    std::function<void(std::string section, std::string key)> showMessage;
};

// A one-time entry applies from its begin to its end date and time; a weekly entry on the
// days of its mask between its times of day. Local time.
bool ScheduleApplies(const ScheduleSlot& slot, std::time_t now);
// The end of a one-time entry (local time), or of a weekly entry on now's date.
std::time_t ScheduleEnd(const ScheduleSlot& slot, std::time_t now);
// Roll-over: the file reached perfileSize x 1,000,000 bytes.
bool FileSizeReached(int64_t bytes, int64_t perFileSizeMb);
// The motion event's end: start + length, in seconds below 60, whole minutes below 3600,
// else whole hours.
std::time_t MotionEnd(std::time_t start, int lengthSeconds);

// A worker thread with an interruptible wait: stop() wakes it at once.
class RecordingWorker {
  public:
    RecordingWorker() = default;
    ~RecordingWorker();
    RecordingWorker(const RecordingWorker&) = delete;
    RecordingWorker& operator=(const RecordingWorker&) = delete;

    // Starts body on a new thread; a still running previous thread is stopped and joined.
    void start(std::function<void(RecordingWorker&)> body);
    // Asks the thread to end and joins it (a thread that stops itself returns at once).
    void stop();
    void requestStop();
    bool running() const { return running_.load(); }
    bool stopRequested() const { return stop_.load(); }
    // Sleeps for the time or until stop; false when stopping.
    bool waitFor(std::chrono::milliseconds time);

  private:
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

// ScheduleRecordThreadProc: follows the channel's schedule entries.
class ScheduleRecordThread {
  public:
    struct Timing {
        std::chrono::milliseconds firstPass{5000};
        std::chrono::milliseconds period{1000};
    };

    ScheduleRecordThread(int channel, AviRecorder& recorder, ScheduleSource& schedules,
                         RecordingThreadContext context);
    ScheduleRecordThread(int channel, AviRecorder& recorder, ScheduleSource& schedules,
                         RecordingThreadContext context, Timing timing);
    ~ScheduleRecordThread();

    void start();
    void stop();
    bool running() const { return worker_.running(); }

    // One pass at the given time; the thread calls it once a second.
    void pass(std::time_t now);
    // The thread's end: stops a running recording and frees its expired one-time slot.
    void finish(std::time_t now);
    // The slot that started the running recording, or -1.
    int startingSlot() const { return startingSlot_; }

  private:
    void stopRecording();

    const int channel_;
    AviRecorder& recorder_;
    ScheduleSource& schedules_;
    RecordingThreadContext context_;
    Timing timing_;
    std::mutex mutex_;  // pass and finish
    int startingSlot_ = -1;
    int startingMode_ = 0;
    std::array<bool, kScheduleSlots> messageShown_{};
    std::array<ScheduleSlot, kScheduleSlots> lastSeen_{};
    RecordingWorker worker_;
};

// ManualRecordThreadProc: keeps a manual recording running, one file per perfileSize.
class ManualRecordThread {
  public:
    ManualRecordThread(AviRecorder& recorder, RecordingThreadContext context,
                       std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    ~ManualRecordThread();
    void start();
    // Clears the run flag: the thread stops the recording and ends.
    void stop();
    bool running() const { return worker_.running(); }
    // One pass; false when the thread must end (the file could not be started).
    bool pass();

  private:
    AviRecorder& recorder_;
    RecordingThreadContext context_;
    const std::chrono::milliseconds period_;
    RecordingWorker worker_;
};

struct MotionSettings {
    int lengthSeconds = 10;  // MotionRecordSecond
    bool invokeAlarm = false;
    bool invokeMail = false;
};

// MotionRecordThreadProc: one motion event of the configured length.
class MotionRecordThread {
  public:
    using Hook = std::function<void()>;
    using MailHook = std::function<void(const std::filesystem::path& file)>;

    MotionRecordThread(MotionAviRecorder& recorder, RecordingThreadContext context,
                       std::function<std::optional<std::filesystem::path>()> recordFolder,
                       Hook playAlarm, MailHook sendMail,
                       std::chrono::milliseconds period = std::chrono::milliseconds(1000));
    ~MotionRecordThread();

    // Starts one event unless one is running (IsMotionRecordThreadActive). False when
    // recording is not allowed or an event is already running.
    bool startEvent(const MotionSettings& settings);
    void stop();
    bool IsMotionRecordThreadActive() const { return worker_.running(); }

  private:
    void run(RecordingWorker& worker, MotionSettings settings);

    MotionAviRecorder& recorder_;
    RecordingThreadContext context_;
    std::function<std::optional<std::filesystem::path>()> recordFolder_;
    Hook playAlarm_;
    MailHook sendMail_;
    const std::chrono::milliseconds period_;
    RecordingWorker worker_;
};

}  // namespace ws::recording
