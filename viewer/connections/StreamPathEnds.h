#pragma once

#include "viewer/connections/CameraStreamThread.h"
#include "viewer/connections/HttpCameraStream.h"

namespace ws {

class AvsObject;

// The start and end paths of a channel's stream threads, told to its windows through the
// session's ChannelEvents:
// - RTSP data thread: starts the schedule recording; at its end that and a manual
//   recording stop. A stopped session leaves one "Disconnected" event line, the caption
//   "Message_Disconnected" (status 20) or "Message_NoSignal" (status 5) and a pending
//   reconnect of the settings; a lost connection reconnects the tile at once, with the
//   session's RTSP reconnect pending.
// - HTTP MJPEG reader: at start the schedule recording, an empty caption and status 30;
//   at its end as a stopped RTSP session.
StreamThreadEvents RtspDataThreadEvents(AvsObject& session);
StreamThreadEvents HttpMjpegThreadEvents(AvsObject& session);
// The "Reconnect..." event line of the HTTP MJPEG reader.
HttpMjpegSession::ReconnectSink HttpMjpegReconnectLine(AvsObject& session);
// The camera's address, web port and login of the session, for the HTTP streams.
HttpCameraAddress HttpCameraAddressOf(const AvsObject& session, bool anonymous);

}  // namespace ws
