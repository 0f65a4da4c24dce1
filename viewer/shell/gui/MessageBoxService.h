#pragma once

// The message-box service under the names the user-interface code uses.
#include "viewer/shell/MessageBoxService.h"

namespace ws::gui {
using ws::HeadlessMessageBoxService;
using ws::InstallMessageBoxService;
using ws::MessageBoxAnswer;
using ws::MessageBoxButtons;
using ws::MessageBoxes;
using ws::MessageBoxService;
using ws::PostMessageBox;
using ws::ShowMessageBox;
}  // namespace ws::gui
