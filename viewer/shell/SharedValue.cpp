/*
 * Implements the locked copy, replace and compare of shared texts around one process-wide mutex.
 */
#include "viewer/shell/SharedValue.h"

std::mutex& settingsLock() {
    static std::mutex lock;
    return lock;
}

std::string SharedText::get() const {
    std::lock_guard guard(settingsLock());
    return text_;
}

void SharedText::set(std::string_view text) {
    // Allocated before locking; the old text is freed after unlocking, since guard is destroyed
    // first.
    std::string replacement(text);
    std::lock_guard guard(settingsLock());
    text_.swap(replacement);
}

bool SharedText::empty() const {
    std::lock_guard guard(settingsLock());
    return text_.empty();
}

bool SharedText::operator==(std::string_view text) const {
    std::lock_guard guard(settingsLock());
    return text_ == text;
}
