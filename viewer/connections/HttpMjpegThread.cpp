/*
 * Runs the HTTP picture and sound sessions on threads: each Start stores the link, then gives
 * StartBody a lambda that builds a session, runs it to its end and closes its socket. Pictures are
 * decoded and drawn before onPart gets them, while sound frames go to the audio ring. The lambdas
 * hold link and media by reference, so both must outlive the thread. WakeReceiver shuts the socket
 * down so that a blocked read can return.
 */
#include "viewer/connections/HttpMjpegThread.h"

namespace ws {

bool HttpMjpegThread::Start(CameraLink& link, MediaChannel& media, HttpCameraAddress camera,
                            std::optional<HttpMjpegSessionSlot> slot, PartSink onPart,
                            HttpMjpegSession::ReconnectSink onReconnect, StreamThreadEvents events,
                            HttpStreamTimeouts timeouts) {
    // Checked before link_ changes, so a refused second Start leaves the running thread's
    // WakeReceiver on its own link.
    if (Running())
        return false;
    link_ = &link;
    // The slot can only be moved; behind a shared pointer, the lambda that holds it stays
    // copyable.
    auto held = std::make_shared<std::optional<HttpMjpegSessionSlot>>(std::move(slot));
    return StartBody([this, &link, &media, camera = std::move(camera), held,
                      onPart = std::move(onPart), onReconnect = std::move(onReconnect),
                      events = std::move(events), timeouts](const std::atomic<bool>& stop) {
        if (events.started)
            events.started();
        HttpMjpegSession session(
            link.httpMjpegSocket, clock_, camera,
            [&](std::span<const uint8_t> jpeg, bool motion) {
                MjpegPart part{jpeg, motion, 0, 0};
                // A part that does not decode still reaches onPart, with width and height at 0, so
                // decoded() is false.
                if (media.DecodeMjpeg(jpeg.data(), jpeg.size())) {
                    media.MjpegPictureSize(part.width, part.height);  // a refused draw reopens
                    media.DrawMjpegPicture(motion ? 1 : 0);
                }
                if (onPart)
                    onPart(part);
            },
            onReconnect, timeouts);
        session.Run(stop);
        link.CloseMJPEGSocket();
        held->reset();  // the slot goes back before the end is told
        if (events.ended)
            events.ended(StreamEnd::Stopped);
    });
}

void HttpMjpegThread::WakeReceiver() {
    if (CameraLink* link = link_.load())
        link->httpMjpegSocket.Shutdown();
}

bool HttpGsmAudioThread::Start(CameraLink& link, MediaChannel& media, HttpCameraAddress camera,
                               HttpStreamTimeouts timeouts) {
    if (Running())
        return false;
    link_ = &link;
    return StartBody([this, &link, &media, camera = std::move(camera),
                      timeouts](const std::atomic<bool>& stop) {
        media.ClearRings();
        HttpGsmAudioSession session(
            link.httpAudioSocket, clock_, camera,
            [&](std::span<const uint8_t> frame) { media.PushAudio(frame.data(), frame.size()); },
            timeouts);
        session.Run(stop);
        link.CloseAudioSocket();
        media.ClearRings();
    });
}

void HttpGsmAudioThread::WakeReceiver() {
    if (CameraLink* link = link_.load())
        link->httpAudioSocket.Shutdown();
}

}  // namespace ws
