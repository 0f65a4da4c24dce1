#pragma once

namespace ws::ovrac {

// Exit codes of Ovrac.
inline constexpr int kExitClosed = 240;        // close request or SIGTERM
inline constexpr int kExitLinkBindFailed = 5;  // no link port could be bound

// Sets up the viewer link and runs the main loop until a close request or a termination
// request ends it. Returns the exit code: 240 after a close, 5 when no link port could be
// bound, 0 when the link could not be set up at all.
int StartP2Pc();

// Asks the main loop to shut down as after a close request; async-signal-safe.
void RequestTermination();

}  // namespace ws::ovrac
