#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "viewer/recording/RecordSpace.h"
#include "viewer/shell/MessageBoxService.h"
#include "viewer/shell/TileServices.h"

namespace ws::gui {

// What the tiles need from the program: language texts, the message-box service, the
// recording folder and the scan state. Thread-safe.
class ShellTileServices : public ws::TileServices {
  public:
    explicit ShellTileServices(ws::MessageBoxService& messageBoxes) : messageBoxes_(messageBoxes) {}

    std::string Text(const std::string& section, const std::string& key) const override;
    void ShowMessage(const std::string& text) override;
    // The first recording folder with usable space; none before the space account is set.
    std::optional<std::string> RecordPath() const override;
    bool ChannelScanRunning() const override { return scanRunning_.load(); }
    void Trace(const std::string& text) override;

    void setScanRunning(bool running) { scanRunning_.store(running); }
    void setRecordSpace(ws::recording::RecordSpace* space) { recordSpace_.store(space); }

  private:
    ws::MessageBoxService& messageBoxes_;
    std::atomic<bool> scanRunning_{false};
    std::atomic<ws::recording::RecordSpace*> recordSpace_{nullptr};
};

}  // namespace ws::gui
