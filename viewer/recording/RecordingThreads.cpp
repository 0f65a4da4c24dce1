/*
 * Runs schedule, manual and motion recordings, each on a worker thread that polls its recorder
 * once per period. The schedule loop compares a fresh copy of the slots with the clock, remembers
 * which slot began the file, and starts, splits or stops from that. The manual loop keeps a file
 * open while recording is allowed, and the motion loop records until a fixed end time. In the
 * schedule and manual loops a file that reaches the size limit is closed in one pass and a later
 * pass opens the next. Stopping sets a flag under a lock, wakes the wait and joins the thread.
 */
#include "viewer/recording/RecordingThreads.h"

#include "common/LocalTime.h"

namespace ws::recording {

namespace {

// Compares all fields, so an edit to just the end time also counts as a new entry and lets pass()
// show its space message again.
bool SameSlot(const ScheduleSlot& a, const ScheduleSlot& b) {
    return a.camId == b.camId && a.mode == b.mode && a.beginYear == b.beginYear &&
           a.beginMonth == b.beginMonth && a.beginDay == b.beginDay && a.endYear == b.endYear &&
           a.endMonth == b.endMonth && a.endDay == b.endDay && a.dowMask == b.dowMask &&
           a.beginHour == b.beginHour && a.beginMinute == b.beginMinute &&
           a.beginSecond == b.beginSecond && a.endHour == b.endHour && a.endMinute == b.endMinute &&
           a.endSecond == b.endSecond;
}

}  // namespace

std::time_t ScheduleEnd(const ScheduleSlot& slot, std::time_t now) {
    if (slot.mode == REC_MODE_OBE) {
        return LocalTime(slot.endYear, slot.endMonth, slot.endDay, slot.endHour, slot.endMinute,
                         slot.endSecond);
    }
    // Only the time of day comes from a weekly entry; the date is now's. tm counts years from 1900
    // and months from 0, so 124 and 0 become 2024 and 1.
    const std::tm today = LocalCalendar(now);
    return LocalTime(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, slot.endHour,
                     slot.endMinute, slot.endSecond);
}

bool ScheduleApplies(const ScheduleSlot& slot, std::time_t now) {
    if (slot.mode == REC_MODE_OBE) {
        const std::time_t begin = LocalTime(slot.beginYear, slot.beginMonth, slot.beginDay,
                                            slot.beginHour, slot.beginMinute, slot.beginSecond);
        // The end second is excluded: an entry ending at 10:00:00 still applies at 09:59:59 but no
        // longer at 10:00:00.
        return begin <= now && now < ScheduleEnd(slot, now);
    }
    if (slot.mode == REC_MODE_DOW) {
        const std::tm today = LocalCalendar(now);
        // tm_wday counts from Sunday as 0. With mask 62 (binary 0111110) Monday shifts by 1 and
        // finds a set bit, while Saturday shifts by 6 and finds 0.
        if (((slot.dowMask >> today.tm_wday) & 1) == 0) {
            return false;
        }
        const std::time_t begin = LocalTime(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday,
                                            slot.beginHour, slot.beginMinute, slot.beginSecond);
        return begin <= now && now < ScheduleEnd(slot, now);
    }
    return false;
}

bool FileSizeReached(int64_t bytes, int64_t perFileSizeMb) {
    return bytes >= perFileSizeMb * 1000000;
}

// Integer division drops the remainder: 90 seconds give 60 and 5400 give 3600, while 45 stay 45.
std::time_t MotionEnd(std::time_t start, int lengthSeconds) {
    if (lengthSeconds < 60) {
        return start + lengthSeconds;
    }
    if (lengthSeconds < 3600) {
        return start + lengthSeconds / 60 * 60;
    }
    return start + static_cast<std::time_t>(lengthSeconds / 3600) * 3600;
}

// --- RecordingWorker

RecordingWorker::~RecordingWorker() {
    stop();
}

void RecordingWorker::start(std::function<void(RecordingWorker&)> body) {
    // The old thread must be joined before the flag is cleared, or it could miss its stop.
    // Assigning to a thread that is still joinable would also end the program.
    stop();
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this, body = std::move(body)] {
        body(*this);
        running_ = false;
    });
}

void RecordingWorker::requestStop() {
    {
        // Without the lock the flag could change between a waiter's check and its sleep, and the
        // wake-up would be lost until the time ran out.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void RecordingWorker::stop() {
    requestStop();
    // A thread cannot join itself, so a body that calls stop() only sets the flag and has to
    // return on its own.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

bool RecordingWorker::waitFor(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's value, so a stop requested before the call ends the wait at
    // once, and a spurious wake-up goes on waiting.
    return !wake_.wait_for(lock, time, [this] { return stop_.load(); });
}

// --- ScheduleRecordThread

ScheduleRecordThread::ScheduleRecordThread(int channel, AviRecorder& recorder,
                                           ScheduleSource& schedules,
                                           RecordingThreadContext context)
    : ScheduleRecordThread(channel, recorder, schedules, std::move(context), Timing{}) {}

ScheduleRecordThread::ScheduleRecordThread(int channel, AviRecorder& recorder,
                                           ScheduleSource& schedules,
                                           RecordingThreadContext context, Timing timing)
    : channel_(channel),
      recorder_(recorder),
      schedules_(schedules),
      context_(std::move(context)),
      timing_(timing) {}

ScheduleRecordThread::~ScheduleRecordThread() {
    stop();
}

void ScheduleRecordThread::start() {
    worker_.start([this](RecordingWorker& w) {
        // A stop during the first wait skips the passes, but finish() still runs.
        if (w.waitFor(timing_.firstPass)) {
            do {
                pass(context_.now());
            } while (w.waitFor(timing_.period));
        }
        finish(context_.now());
    });
}

void ScheduleRecordThread::stop() {
    worker_.stop();
}

// Forgets the starting slot as well, so callers that still need its index copy it first.
void ScheduleRecordThread::stopRecording() {
    recorder_.StopScheduleRecord();
    startingSlot_ = -1;
    startingMode_ = 0;
}

// Works on one copy of the slots, so an entry freed during the pass still looks occupied until the
// next one. A pass either tries to start a file or checks the running one, so closing a file and
// opening the next take two passes.
void ScheduleRecordThread::pass(std::time_t now) {
    std::lock_guard lock(mutex_);
    const std::array<ScheduleSlot, kScheduleSlots> slots = schedules_.scheduleSlots();
    for (int i = 0; i < kScheduleSlots; ++i) {
        if (!SameSlot(slots[i], lastSeen_[i])) {
            messageShown_[i] = false;  // the slot was cleared or changed
        }
    }
    lastSeen_ = slots;
    if (!context_.channelConnected()) {
        return;
    }
    if (!recorder_.isRecording()) {
        startingSlot_ = -1;
        startingMode_ = 0;
        for (int i = 0; i < kScheduleSlots; ++i) {
            const ScheduleSlot& slot = slots[i];
            if (slot.camId != channel_ || !ScheduleApplies(slot, now)) {
                continue;
            }
            if (context_.recordingAllowed()) {
                // The first applying slot in index order wins. A failed start also ends the pass,
                // so it is tried again in the next one.
                if (recorder_.StartScheduleRecord()) {
                    startingSlot_ = i;
                    startingMode_ = slot.mode;
                }
                return;
            }
            // Shown once per entry, as it would otherwise come back with each pass.
            if (!messageShown_[i]) {
                messageShown_[i] = true;
                context_.showMessage("MessageBox", "Message_RecordingSpaceFull");
            }
        }
        return;
    }
    // The recorder is busy with a file that no slot here started, so it is left alone.
    if (startingSlot_ < 0) {
        return;
    }
    const ScheduleSlot& slot = slots[startingSlot_];
    // Only channel and mode are compared; new times on the same slot are picked up by the end
    // checks below.
    if (slot.camId != channel_ || slot.mode != startingMode_) {
        stopRecording();  // the slot was freed or changed while it recorded
        return;
    }
    // Other one-time entries of this channel that have ended are freed without a split.
    if (startingMode_ == REC_MODE_OBE) {
        for (int i = 0; i < kScheduleSlots; ++i) {
            if (i != startingSlot_ && slots[i].camId == channel_ && slots[i].mode == REC_MODE_OBE &&
                now >= ScheduleEnd(slots[i], now)) {
                schedules_.clearSlotAndSave(i);
            }
        }
    }
    if (slot.mode == REC_MODE_OBE && now >= ScheduleEnd(slot, now)) {
        // stopRecording() resets startingSlot_ to -1, so the index is kept for freeing the slot.
        const int ended = startingSlot_;
        stopRecording();
        schedules_.clearSlotAndSave(ended);
        return;
    }
    // A weekly slot is not freed, so the same entry can start again on its next day.
    if (slot.mode == REC_MODE_DOW && !ScheduleApplies(slot, now)) {
        stopRecording();
        return;
    }
    if (FileSizeReached(recorder_.videoBytes(), context_.perFileSizeMb())) {
        stopRecording();  // the next pass starts the next file
    }
}

void ScheduleRecordThread::finish(std::time_t now) {
    std::lock_guard lock(mutex_);
    const int slotIndex = startingSlot_;
    const int mode = startingMode_;
    if (recorder_.isRecording()) {
        stopRecording();
    }
    if (slotIndex >= 0 && mode == REC_MODE_OBE) {
        // Read again, as the slot may hold another entry since the last pass. A one-time entry
        // stopped before its end stays stored, so a later start() can take it up again.
        const ScheduleSlot slot = schedules_.scheduleSlots()[slotIndex];
        if (slot.camId == channel_ && slot.mode == REC_MODE_OBE && now >= ScheduleEnd(slot, now)) {
            schedules_.clearSlotAndSave(slotIndex);
        }
    }
    startingSlot_ = -1;
    startingMode_ = 0;
}

// --- ManualRecordThread

ManualRecordThread::ManualRecordThread(AviRecorder& recorder, RecordingThreadContext context,
                                       std::chrono::milliseconds period)
    : recorder_(recorder), context_(std::move(context)), period_(period) {}

ManualRecordThread::~ManualRecordThread() {
    stop();
}

void ManualRecordThread::start() {
    worker_.start([this](RecordingWorker& w) {
        // The first pass runs without a wait. The stop below covers both ways out: a stop request
        // and a file that could not be started.
        while (pass() && w.waitFor(period_)) {
        }
        recorder_.StopManualRecord();
    });
}

void ManualRecordThread::stop() {
    worker_.stop();
}

bool ManualRecordThread::pass() {
    // While recording is not allowed no file is opened, yet the pass returns true, so the thread
    // keeps trying.
    if (!recorder_.isRecording() && context_.recordingAllowed()) {
        if (!recorder_.StartManualRecord()) {
            return false;
        }
    }
    if (recorder_.isRecording() &&
        FileSizeReached(recorder_.videoBytes(), context_.perFileSizeMb())) {
        recorder_.StopManualRecord();  // the next pass opens the next file
    }
    return true;
}

// --- MotionRecordThread

MotionRecordThread::MotionRecordThread(
    MotionAviRecorder& recorder, RecordingThreadContext context,
    std::function<std::optional<std::filesystem::path>()> recordFolder, Hook playAlarm,
    MailHook sendMail, std::chrono::milliseconds period)
    : recorder_(recorder),
      context_(std::move(context)),
      recordFolder_(std::move(recordFolder)),
      playAlarm_(std::move(playAlarm)),
      sendMail_(std::move(sendMail)),
      period_(period) {}

MotionRecordThread::~MotionRecordThread() {
    stop();
}

bool MotionRecordThread::startEvent(const MotionSettings& settings) {
    // A trigger during a running event is dropped; it is neither queued nor does it lengthen the
    // event.
    if (worker_.running() || !context_.recordingAllowed()) {
        return false;
    }
    worker_.start([this, settings](RecordingWorker& w) { run(w, settings); });
    return true;
}

void MotionRecordThread::stop() {
    worker_.stop();
}

void MotionRecordThread::run(RecordingWorker& worker, MotionSettings settings) {
    const std::time_t start = context_.now();
    // Fixed once per event: with a length of 10, an event begun at 100 ends with the first pass at
    // or after 110.
    const std::time_t end = MotionEnd(start, settings.lengthSeconds);
    if (settings.invokeAlarm && playAlarm_) {
        playAlarm_();
    }
    const std::optional<std::filesystem::path> folder = recordFolder_();
    if (!folder) {
        context_.showMessage("MessageBox", "Message_RecordingSpaceFull");
        return;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(*folder / "Data", ec)) {
        context_.showMessage("ErrorMessage", "Path_Error");
        return;
    }
    bool mailed = false;
    do {
        const std::time_t now = context_.now();
        // A recorder found idle before the end is started again, so one event can give more than
        // one file.
        if (!recorder_.isRecording() && start <= now && now < end && context_.recordingAllowed()) {
            // Mail only for a file that was really started, once per event.
            if (recorder_.StartMotionRecord() && settings.invokeMail && !mailed && sendMail_) {
                mailed = true;
                sendMail_(recorder_.filePath());
            }
        }
        if (now >= end) {
            break;  // also when the file never started
        }
    } while (worker.waitFor(period_));
    // Reached on a stop request as well as at the end; the returns above come before any start and
    // need no stop.
    recorder_.StopMotionRecord();
}

}  // namespace ws::recording
