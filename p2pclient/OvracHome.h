#pragma once

#include <filesystem>

namespace ws::ovrac {

// Ovrac's own folder for "debug.conf", "ovrac.conf" and "log/":
// $OSTREL_HOME, else ~/.local/share/ostrel.
std::filesystem::path OvracHomeDir();

}  // namespace ws::ovrac
