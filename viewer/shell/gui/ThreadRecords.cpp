/*
 * Keeps one shared worker record per role and channel, with a single mutex guarding the whole
 * table. A slot stays set after its thread has ended, until it is cleared or a new start replaces
 * it, so setCount can exceed the number of threads running in that role. Waiting for a thread
 * happens outside the mutex, so other slots stay usable meanwhile.
 */
#include "viewer/shell/gui/ThreadRecords.h"

namespace ws::gui {

// Call with mutex_ held: the result points into the shared table. Null means out of range.
ThreadRecords::Slot* ThreadRecords::slot(ThreadRole role, int channel) {
    const int index = static_cast<int>(role);
    if (index < 0 || index >= kThreadRoles || channel < 0 || channel >= kThreadRecordChannels) {
        return nullptr;
    }
    return &slots_[static_cast<size_t>(index)][static_cast<size_t>(channel)];
}

const ThreadRecords::Slot* ThreadRecords::slot(ThreadRole role, int channel) const {
    return const_cast<ThreadRecords*>(this)->slot(role, channel);
}

bool ThreadRecords::start(ThreadRole role, int channel, std::function<void()> body) {
    std::lock_guard lock(mutex_);
    Slot* s = slot(role, channel);
    if (!s || (*s && (*s)->running())) {
        return false;
    }
    auto record = std::make_shared<Record>();
    // The slot changes only after a successful start, so a failure leaves the old record there.
    if (!record->start(std::move(body))) {
        return false;
    }
    *s = std::move(record);
    return true;
}

bool ThreadRecords::stop(ThreadRole role, int channel, int waitMs) {
    Slot record;
    {
        std::lock_guard lock(mutex_);
        Slot* s = slot(role, channel);
        if (!s || !*s) {
            return true;
        }
        // The shared copy keeps the record alive if another thread clears the slot during the
        // wait.
        record = *s;
    }
    record->requestStop();
    const bool ended = !record->attached() || record->waitFor(waitMs);
    std::lock_guard lock(mutex_);
    Slot* s = slot(role, channel);
    // The slot may hold a newer record by now, and that one must stay.
    if (s && *s == record) {
        s->reset();
    }
    return ended;
}

void ThreadRecords::clear(ThreadRole role, int channel) {
    std::lock_guard lock(mutex_);
    if (Slot* s = slot(role, channel)) {
        s->reset();
    }
}

void ThreadRecords::clearRole(ThreadRole role) {
    for (int channel = 0; channel < kThreadRecordChannels; ++channel) {
        clear(role, channel);
    }
}

bool ThreadRecords::isSet(ThreadRole role, int channel) const {
    std::lock_guard lock(mutex_);
    const Slot* s = slot(role, channel);
    return s && *s;
}

int ThreadRecords::runningCount() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& role : slots_) {
        for (const Slot& s : role) {
            count += (s && s->running()) ? 1 : 0;
        }
    }
    return count;
}

int ThreadRecords::setCount(ThreadRole role) const {
    int count = 0;
    for (int channel = 0; channel < kThreadRecordChannels; ++channel) {
        // isSet locks for each channel; holding the non-recursive mutex around this loop would
        // deadlock.
        count += isSet(role, channel) ? 1 : 0;
    }
    return count;
}

}  // namespace ws::gui
