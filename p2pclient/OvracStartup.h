#pragma once

#include <cstdint>
#include <string>

namespace ws::ovrac {

// Ovrac's command line: [viewer port [viewer address]].
struct CommandLine {
    uint16_t viewerPort = 6038;
    std::string viewerAddress = "127.0.0.1";
};

// The first argument, read as a leading decimal number, is taken when it lies in 1025..65534;
// with exactly two arguments the second is taken when it is an IPv4 address of at most 15
// characters. Anything else keeps the default.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The program: reads its settings, applies the command line, keeps a PID file in the runtime
// folder, handles SIGTERM like the close request, and runs the main loop. Returns the exit code.
int OvracMain(int argc, const char* const* argv);

}  // namespace ws::ovrac
