/*
 * Forwards each tile request to the core texts, the message-box service, the record space or the
 * debug trace, without a lock of its own.
 */
#include "viewer/shell/gui/ShellTileServices.h"

#include "viewer/core/ViewerServices.h"
#include "viewer/shell/DebugTrace.h"

namespace ws::gui {

std::string ShellTileServices::Text(const std::string& section, const std::string& key) const {
    return core::Text(section, key);
}

void ShellTileServices::ShowMessage(const std::string& text) {
    messageBoxes_.show(text, {}, ws::MessageBoxButtons::Ok);
}

std::optional<std::string> ShellTileServices::RecordPath() const {
    // Loaded once, so the null test and the call use the same pointer.
    ws::recording::RecordSpace* space = recordSpace_.load();
    return space ? space->GetRecordPath() : std::nullopt;
}

void ShellTileServices::Trace(const std::string& text) {
    DebugTrace(text);
}

}  // namespace ws::gui
