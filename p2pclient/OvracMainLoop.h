#pragma once

namespace ws::ovrac {

// Exit codes of Ovrac.
inline constexpr int kExitClosed = 240;        // close request or SIGTERM
inline constexpr int kExitLinkBindFailed = 5;  // no link port could be bound

// Sets up the viewer link and runs the main loop until a close request or a termination
// request ends it. Returns the exit code: 240 after a close, 5 when no link port could be
// bound, 0 when the link could not be set up at all.
int StartP2Pc();

// One pass of the main loop: the timer passes, at most one datagram per ready socket (waiting
// at most 10 ms for one), play-out and resend requests. For benchmarks that drive the loop
// over records they set up themselves; StartP2Pc runs it for ever.
void RunMainLoopPass();

// Asks the main loop to shut down as after a close request; async-signal-safe.
void RequestTermination();

}  // namespace ws::ovrac
