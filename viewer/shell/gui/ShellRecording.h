#pragma once

// The viewer's recording side under the name the user-interface code calls it by.
#include "viewer/core/ViewerRecording.h"

namespace ws::gui {
using ShellRecording = ws::core::ViewerRecording;
}  // namespace ws::gui
