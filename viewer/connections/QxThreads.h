#pragma once

#include <ctime>
#include <string>

namespace ws {

class AvsObject;

// The threads of a camera reached through Ovrac (connection kind 1). Each takes the
// channel's session as its only argument and talks to Ovrac through the session's link.
//
// QX_ConnectThreadProc asks Ovrac to play the camera (at most four PLAY requests, one
// play wait apart, while Ovrac answers without a stream port) and starts the data thread;
// 1 when it did, 0 on failure or when it was stopped.
int QX_ConnectThreadProc(AvsObject& session);
// QX_DataThreadProc reads the forwarded stream from the entry's stream port, draws it,
// records it and plays its sound until it is stopped, Ovrac closes the channel or the
// stream ends; then it ends the session (caption, status 5, STOP, entry reset, event
// line). Returns 1.
int QX_DataThreadProc(AvsObject& session);

// The tile's QX connect: stops the session's QX threads, gives back the Ovrac channel of
// an earlier session and starts a connect thread; false when it could not be started.
bool StartQxConnect(AvsObject& session);
// Stops both QX threads, waiting up to the session's stop wait for each.
void StopQxThreads(AvsObject& session);
// The session's part of the tile's reset: stops the QX threads and, while the session
// holds an Ovrac channel, sends STOP for it and resets its entry.
void QxResetConnectInfo(AvsObject& session);

// "%d/%d %d:%d:%d, Camera %d, Disconnected" (month, day, hour, minute, second of the local
// time, channel + 1), unpadded.
std::string QxDisconnectedLine(int channel, std::time_t when);

}  // namespace ws
