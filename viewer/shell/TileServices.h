#pragma once

#include <optional>
#include <string>

namespace ws {

// What a tile needs from the program around it: language texts, message boxes and
// the recording folders. One object serves all sixteen tiles; it is thread-safe.
class TileServices {
  public:
    virtual ~TileServices() = default;

    // A text of the language file; a missing one reads "No Value Found".
    virtual std::string Text(const std::string& section, const std::string& key) const = 0;
    // A message box, modal to the calling thread.
    virtual void ShowMessage(const std::string& text) = 0;
    // The first recording folder with usable space, if any.
    virtual std::optional<std::string> RecordPath() const = 0;
    // True while the channel scan runs.
    virtual bool ChannelScanRunning() const = 0;
    // Debugger output.
    virtual void Trace(const std::string& text) = 0;
};

}  // namespace ws
