#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace ws {

// What the channel scan needs of the main window and the settings; called on the
// user-interface thread.
class ScanWindow {
  public:
    virtual ~ScanWindow() = default;
    virtual int VisibleTileCount() const = 0;
    virtual void SetVisibleTileCount(int tiles) = 0;
    virtual int ChannelStatus(int channel) const = 0;
    virtual int ChannelConnectionKind(int channel) const = 0;
    virtual std::string ChannelAddress(int channel) const = 0;  // cam_ip
    virtual int ScanPeriodSeconds() const = 0;                  // scan_time
    virtual void HideAllTiles() = 0;
    // Moves the channel's tile to the single view (60, 60, 60 + W, 60 + H) and shows it;
    // the channel becomes the selected one and the layout mode 1.
    virtual void ShowInSingleView(int channel) = 0;
    // The scan started or stopped: the tiles' channel label and the scan button follow it.
    virtual void ScanRunningChanged(bool running) = 0;
};

// The one-shot timer between two scan steps.
class ScanTimer {
  public:
    virtual ~ScanTimer() = default;
    // Calls fire once after the pause; a new start replaces a pending one.
    virtual void Start(int milliseconds, std::function<void()> fire) = 0;
    virtual void Cancel() = 0;
};

// The channel scan: shows the marked channels one after another in the single-channel
// view, each for the scan period. One timer drives it on the user-interface thread, so a
// stop takes effect at once and a restart never leaves a second scanner behind.
class CDisplayFrame {
  public:
    static constexpr int kChannels = 16;
    // The pause when the setting holds no usable period.
    static constexpr int kDefaultPeriodSeconds = 3;

    CDisplayFrame(ScanWindow& window, ScanTimer& timer) : window_(window), timer_(timer) {}
    ~CDisplayFrame() { timer_.Cancel(); }
    CDisplayFrame(const CDisplayFrame&) = delete;
    CDisplayFrame& operator=(const CDisplayFrame&) = delete;

    // A channel takes part when it is reached through Ovrac (1) or the relay service (3),
    // or has a camera address.
    static bool TakesPart(int connectionKind, std::string_view cameraAddress);

    // The scan button: switches to the single view when another layout is shown, marks the
    // channels and, with at least two marked, starts or stops the scan.
    void ToggleScan();
    // Every layout change stops the scan.
    void StopScan();
    // The single view on the first channel whose status is 20, 30 or 35 (else channel 0).
    void ShowFirstActiveChannel();
    // Shows the next marked channel; the timer runs it once per period.
    void ScanStep();

    bool running() const { return running_.load(); }
    const std::array<bool, kChannels>& marks() const { return marks_; }
    int markedCount() const { return markedCount_; }

  private:
    void markChannels();
    void runStep();
    int periodMilliseconds() const;

    ScanWindow& window_;
    ScanTimer& timer_;
    std::array<bool, kChannels> marks_{};
    std::atomic<bool> running_{false};
    int nextIndex_ = 0;
    int shownInCycle_ = 0;
    int markedCount_ = 0;
};

}  // namespace ws
