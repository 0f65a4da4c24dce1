/*
 * Runs a playing RTSP session on its own thread and, when it ends, tears it down before reporting
 * the end. The client and media channel are held by reference and must outlive the thread.
 */
#include "viewer/connections/RtspDataThread.h"

namespace ws {

bool RtspDataThread::Start(RtspClient& client, MediaChannel& media, int32_t width, int32_t height,
                           StreamThreadEvents events) {
    // A running thread still uses session_, which is replaced below.
    if (Running())
        return false;
    media.ClearRings();
    session_ = std::make_unique<RtspStreamSession>(client, media, client.Link().h264Stream != 0,
                                                   width, height);
    client_ = &client;
    return StartBody([this, &client, events = std::move(events)](const std::atomic<bool>& stop) {
        client.SetStopFlag(&stop);
        if (events.started)
            events.started();
        const auto end = session_->Run(stop);
        client.TeardownRTSP();
        client.SetStopFlag(nullptr);
        if (events.ended)
            events.ended(end == RtspStreamSession::End::Stopped ? StreamEnd::Stopped
                                                                : StreamEnd::ConnectionLost);
    });
}

void RtspDataThread::WakeReceiver() {
    // Shutting the socket down ends a blocked read; closing it is left to the teardown on the
    // thread.
    if (RtspClient* client = client_.load())
        client->Link().rtspSocket.Shutdown();
}

}  // namespace ws
