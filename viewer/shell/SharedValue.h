#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

// Fields of the settings that many threads share. A number is one atomic word (relaxed
// order: each field stands alone); a text is replaced and copied out under the settings
// lock, so a reader always gets a whole text and works on its own copy.

// The lock of the settings: it guards every SharedText and the HTTP MJPEG stream count.
// It is held only for one copy or replacement at a time.
std::mutex& settingsLock();

template <typename T>
class SharedNumber {
  public:
    constexpr SharedNumber(T value = T{}) noexcept : value_(value) {}
    SharedNumber(const SharedNumber& other) noexcept : value_(other.load()) {}
    SharedNumber& operator=(const SharedNumber& other) noexcept {
        store(other.load());
        return *this;
    }
    SharedNumber& operator=(T value) noexcept {
        store(value);
        return *this;
    }
    operator T() const noexcept { return load(); }

    T load() const noexcept { return value_.load(std::memory_order_relaxed); }
    void store(T value) noexcept { value_.store(value, std::memory_order_relaxed); }
    T exchange(T value) noexcept { return value_.exchange(value, std::memory_order_relaxed); }

  private:
    static_assert(std::atomic<T>::is_always_lock_free);
    std::atomic<T> value_;
};

class SharedText {
  public:
    SharedText() = default;
    SharedText(std::string_view text) : text_(text) {}
    SharedText(const char* text) : text_(text) {}
    SharedText(const std::string& text) : text_(text) {}
    SharedText(const SharedText& other) : text_(other.get()) {}
    SharedText& operator=(const SharedText& other) {
        set(other.get());
        return *this;
    }
    SharedText& operator=(std::string_view text) {
        set(text);
        return *this;
    }
    SharedText& operator=(const char* text) {
        set(text);
        return *this;
    }
    SharedText& operator=(const std::string& text) {
        set(text);
        return *this;
    }
    operator std::string() const { return get(); }

    // A copy of the text, taken under the settings lock.
    std::string get() const;
    // Replaces the text under the settings lock.
    void set(std::string_view text);
    bool empty() const;

    bool operator==(std::string_view text) const;
    bool operator==(const char* text) const { return *this == std::string_view(text); }
    bool operator==(const std::string& text) const { return *this == std::string_view(text); }
    bool operator==(const SharedText& other) const {
        return *this == std::string_view(other.get());
    }

  private:
    std::string text_;
};
