#pragma once

// The viewer's services under the name the user-interface code calls them by (shell::).
#include "viewer/core/ViewerServices.h"

namespace ws::gui::shell {
using namespace ws::core;
}  // namespace ws::gui::shell
