#pragma once

// The windows as a channel's connection threads see them, headless: message boxes, captions,
// statuses and event lines are kept, each read back as a copy; a text is its key. Tests
// derive from it for the recording side.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/connections/ChannelEvents.h"

namespace ws::test {

class RecordedChannelEvents : public ChannelEvents {
  public:
    std::string Text(const std::string&, const std::string& key) const override { return key; }
    void ShowMessage(const std::string& text) override { Add(boxes_, text); }
    void SetCaption(const std::string& text) override { Add(captions_, text); }
    void PostRepaint() override {}
    void PostStatus(int status) override {
        lastStatus = status;
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
    }
    void AppendEventLine(const std::string& line, bool) override { Add(lines_, line); }
    bool SoundOn() const override { return soundOn; }
    bool ShowsChannel() const override { return true; }
    void ReleaseLastPicture() override {}
    void ReconnectTile() override { ++reconnects; }

    std::vector<std::string> Boxes() const { return Copy(boxes_); }
    std::vector<std::string> Captions() const { return Copy(captions_); }
    std::vector<std::string> Lines() const { return Copy(lines_); }
    std::vector<int> Statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

    std::atomic<int> lastStatus{0};
    std::atomic<bool> soundOn{false};
    std::atomic<int> reconnects{0};

  private:
    void Add(std::vector<std::string>& to, const std::string& text) {
        std::lock_guard lock(mutex_);
        to.push_back(text);
    }
    std::vector<std::string> Copy(const std::vector<std::string>& from) const {
        std::lock_guard lock(mutex_);
        return from;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> boxes_, captions_, lines_;
    std::vector<int> statuses_;
};

}  // namespace ws::test
