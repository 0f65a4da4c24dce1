#pragma once

#include <string>

namespace ws {

class AvsObject;

// The connect thread of a directly addressed camera and the threads of its JPEG-pull
// and A/V paths. Each takes the channel's session as its only argument.
void ConnectThreadProc(AvsObject& session);
void DataThreadProc(AvsObject& session);
void KX7752_DataThreadProc(AvsObject& session);
void VideoThreadProc(AvsObject& session);
// Decodes the H.264 units the RTSP data thread puts into the video ring.
void H264DecThreadProc(AvsObject& session);

// "%02d/%02d %02d:%02d:%02d, Camera %02d, " + what, in local time.
std::string CameraEventLine(int channel, const std::string& what);
// "%d " + the "ViewerElement" text of key.
std::string ChannelCaption(const AvsObject& session, const std::string& key);
// The caption and status of a stopped channel, and the repaints.
void ShowDisconnected(AvsObject& session);
// Clears a pending reconnect flag and starts the tile again.
void FinishReconnect(AvsObject& session);
// Arms the family's auto-reconnect and starts a fresh connect thread.
void RestartConnection(AvsObject& session);

}  // namespace ws
