/*
 * Builds the callbacks that tie a channel's stream threads to its windows: the first of a pair
 * runs when the stream starts, the second when it ends. The lambdas hold the session by reference,
 * so the session must outlive whatever keeps them. An end stops the recordings first and then
 * either reports the session as disconnected or, for a lost RTSP connection, asks for a reconnect
 * of the tile.
 */
#include "viewer/connections/StreamPathEnds.h"

#include "viewer/connections/AvsObject.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/DirectCameraThreads.h"
#include "viewer/shell/CameraEntry.h"
#include "viewer/shell/ChannelStatus.h"

namespace ws {

namespace {

// Step 6 of both threads: the event line, the caption and status, a pending reconnect.
void EndSession(AvsObject& session) {
    session.Events().AppendEventLine(CameraEventLine(session.Channel(), "Disconnected"), true);
    ShowDisconnected(session);
    // Read after ShowDisconnected has run, so a status set there is the one posted.
    session.Events().PostStatus(session.status);
    FinishReconnect(session);
}

// The schedule recording started with the stream, and a manual recording, end with it.
void StopRecordingThreads(AvsObject& session) {
    session.Events().StopScheduleRecording();
    session.Events().StopManualRecording();
}

}  // namespace

StreamThreadEvents RtspDataThreadEvents(AvsObject& session) {
    return {[&session] { session.Events().StartScheduleRecording(); },
            [&session](StreamEnd end) {
                StopRecordingThreads(session);
                if (end == StreamEnd::Stopped) {
                    EndSession(session);
                    return;
                }
                session.status = kStatusDisconnected;
                session.Events().SetCaption(ChannelCaption(session, "Message_Disconnected"));
                session.Events().PostRepaint();
                session.Events().PostStatus(kStatusDisconnected);
                // The camera may still be restarting: the new connect retries its RTSP port.
                session.rtspReconnectPending = 1;
                session.Events().ReconnectTile();
            }};
}

StreamThreadEvents HttpMjpegThreadEvents(AvsObject& session) {
    return {[&session] {
                session.Events().StartScheduleRecording();
                session.Events().SetCaption("");
                session.Events().PostRepaint();
                session.status = kStatusConnected;
                session.Events().PostStatus(kStatusConnected);
                session.motion = 0;
            },
            [&session](StreamEnd) {
                // The kind of end is ignored: a lost connection is reported just like a stopped
                // one.
                StopRecordingThreads(session);
                EndSession(session);
            }};
}

HttpMjpegSession::ReconnectSink HttpMjpegReconnectLine(AvsObject& session) {
    return [&session] {
        session.Events().AppendEventLine(CameraEventLine(session.Channel(), "Reconnect..."), false);
    };
}

HttpCameraAddress HttpCameraAddressOf(const AvsObject& session, bool anonymous) {
    const CameraEntry& entry = session.Entry();
    // The cast keeps the low 16 bits, so the configured port must lie within 0 to 65535.
    return {entry.cam_ip, static_cast<uint16_t>(entry.cam_webport), session.UserName(),
            session.Password(), anonymous};
}

}  // namespace ws
