/*
 * Runs one camera tile over the relay on its own thread: it connects, checks the password, then
 * fetches JPEG snapshots one after another, shows them and hands them to recording. Start launches
 * Run, which loops until run_ is cleared or the password check fails, and End then closes the link
 * and reports the outcome. A lost or silent link is closed and opened again by a later pass of the
 * same loop. Waits go through wake_ under wakeLock_, so RequestStop can cut them short. The relay
 * slot is the session's channel number.
 */
#include "viewer/connections/RemoteViewThread.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "viewer/connections/AvsObject.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/DirectCameraThreads.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/connections/VideoDecoder.h"
#include "viewer/shell/ChannelControl.h"
#include "viewer/shell/TilePictureOutput.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace ws::connections {

// The picture is taken as the last Content-Length bytes of the answer: with 1000 bytes and a value
// of 900 it starts at offset 100. The pointer leads into the caller's buffer and lives no longer
// than that. A missing, zero or too large value gives null and 0.
std::pair<const uint8_t*, std::size_t> SnapshotPicture(const uint8_t* answer, std::size_t length) {
    static constexpr std::string_view kLengthField = "Content-Length: ";
    const std::string_view text(reinterpret_cast<const char*>(answer), length);
    const std::size_t at = text.find(kLengthField);
    if (at == std::string_view::npos) {
        return {nullptr, 0};
    }
    std::size_t i = at + kLengthField.size();
    std::size_t value = 0;
    bool digits = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        digits = true;
        value = value * 10 + static_cast<std::size_t>(text[i] - '0');
        // Checked at each digit, so a long number is refused before it can overflow.
        if (value > length) {
            return {nullptr, 0};
        }
    }
    if (!digits || value == 0) {
        return {nullptr, 0};
    }
    return {answer + (length - value), value};
}

RemoteViewThread::RemoteViewThread(RelayClient& client, AvsObject& session, RemoteViewTile tile,
                                   RemoteViewTimings timings, const platform::Clock& clock)
    : client_(client),
      session_(session),
      tile_(std::move(tile)),
      timings_(timings),
      clock_(clock) {}

RemoteViewThread::~RemoteViewThread() {
    Stop();
}

bool RemoteViewThread::Start(RemoteViewSettings settings) {
    if (running_ || thread_.joinable()) {
        if (running_) {
            return false;
        }
        // A run that ended by itself leaves its thread joinable, and assigning over a joinable
        // std::thread would terminate the program.
        thread_.join();
    }
    settings_ = std::move(settings);
    passwordError_ = false;
    run_ = 1;
    // Set before the thread exists, so that a very short run cannot clear it first and leave it
    // stuck at true.
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void RemoteViewThread::RequestStop() {
    {
        // Changing run_ under the lock closes the gap between a waiter's test of run_ and its
        // wait; otherwise the wake-up could be missed.
        std::lock_guard<std::mutex> guard(wakeLock_);
        run_ = 0;
    }
    wake_.notify_all();
}

void RemoteViewThread::Stop() {
    RequestStop();
    // A call from the worker itself only requests the stop, since a thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

int RemoteViewThread::Slot() const {
    return session_.Channel();
}

// Returns early when a stop is requested, so callers must test run_ again.
void RemoteViewThread::SleepUntil(uint64_t deadline) {
    std::unique_lock<std::mutex> lock(wakeLock_);
    while (run_ == 1) {
        const uint64_t now = clock_.monotonicMs();
        if (now >= deadline) {
            return;
        }
        // Short steps, so that a test clock that moves is seen too.
        wake_.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(deadline - now, 50)));
    }
}

void RemoteViewThread::PausePass() {
    std::unique_lock<std::mutex> lock(wakeLock_);
    wake_.wait_for(lock, std::chrono::milliseconds(timings_.passPauseMs),
                   [this] { return run_ != 1; });
}

void RemoteViewThread::Caption(const std::string& key) {
    session_.Events().SetCaption(key.empty() ? std::string() : ChannelCaption(session_, key));
}

void RemoteViewThread::SetStatus(int status) {
    // Stored before it is posted, so that a receiver reading the session finds the new value.
    session_.status = status;
    session_.Events().PostStatus(status);
}

void RemoteViewThread::Run() {
    if (settings_.resolveServer) {
        // Done on the worker, so a slow lookup does not hold up the caller of Start. It happens
        // once per run; reconnects use the same address.
        settings_.serverAddress = settings_.resolveServer();
    }
    std::vector<uint8_t> buffer(kReplyBufferBytes);
    session_.Events().StartScheduleRecording();
    uint64_t lastPicture = clock_.monotonicMs();
    bool passwordFailed = false;
    while (run_ == 1) {
        if (!client_.RelayIsConnected(Slot())) {
            const uint64_t attemptStart = clock_.monotonicMs();
            SetStatus(kStatusConnecting);
            Caption("Message_Connecting");
            if (client_.RelayConnect(Slot(), settings_.serverAddress, settings_.cameraId) >= 0) {
                const int check = client_.RelayGetDeviceInfo(Slot(), settings_.password);
                if (check == 0) {
                    // The silence limit counts from the new link; otherwise a long search for the
                    // camera would use it up and the link could be closed at once.
                    lastPicture = clock_.monotonicMs();
                    SetStatus(kStatusConnected);
                    Caption("");
                    PausePass();
                    continue;
                }
                // Every result other than 0 and kLinkFailed ends the run as a password error,
                // including the two answer size results.
                if (check != RelayClient::kLinkFailed) {
                    passwordFailed = true;
                    break;
                }
                // The link broke during the check: tried again like a failed open.
                client_.RelayClose(Slot());
            }
            // The spacing counts from the start of the attempt: with a spacing of 10000 ms, an
            // attempt that took 4000 ms is followed by a wait of 6000, and one that took longer by
            // none.
            SleepUntil(attemptStart + static_cast<uint64_t>(timings_.attemptSpacingMs));
            session_.Events().AppendEventLine(CameraEventLine(Slot(), "Reconnect..."), false);
            PausePass();
            continue;
        }
        ShowPictures(buffer, lastPicture);
        // Closing the link is enough here, because the next pass finds it unconnected and opens it
        // again.
        if (clock_.monotonicMs() - lastPicture > static_cast<uint64_t>(timings_.pictureSilenceMs)) {
            client_.RelayClose(Slot());
            session_.Events().AppendEventLine(CameraEventLine(Slot(), "Reconnect..."), false);
        }
        PausePass();
    }
    End(passwordFailed);
}

// The command and the snapshot share one link and go in turn, so the answer to one is finished
// before the other is asked. A command that failed is handed back through keepCommand for another
// try.
void RemoteViewThread::ShowPictures(std::vector<uint8_t>& buffer, uint64_t& lastPicture) {
    if (tile_.takeCommand) {
        const std::string command = tile_.takeCommand();
        if (!command.empty() && client_.RelaySendPtz(Slot(), command) < 0 && tile_.keepCommand) {
            tile_.keepCommand(command);
        }
    }
    std::size_t received = 0;
    const long n = client_.RelayGetSnapshot(Slot(), buffer, &received);
    // A failed or empty answer leaves lastPicture alone, so the silence time keeps growing. An
    // answer with a body resets it, even if no JPEG is found in it.
    if (n <= 0) {
        return;
    }
    lastPicture = clock_.monotonicMs();
    // Only the bytes that came count, however many were announced.
    const auto [jpeg, length] = SnapshotPicture(buffer.data(), received);
    if (jpeg != nullptr) {
        ShowPicture(jpeg, length);
    }
}

void RemoteViewThread::ShowPicture(const uint8_t* jpeg, std::size_t length) {
    MediaChannel& media = session_.Media();
    // A picture that does not decode is neither shown nor recorded, and a waiting snapshot request
    // stays for the next one.
    if (!media.DecodeMjpeg(jpeg, length) || media.Mjpeg().picture == nullptr) {
        return;
    }
    const AVFrame* frame = media.Mjpeg().picture;
    if (TilePictureOutput* output = session_.Picture()) {
        // Holds only pointers into the decoder's frame; no pixels are copied here.
        PicturePlanes planes;
        for (int i = 0; i < 3; ++i) {
            planes.data[i] = frame->data[i];
            planes.lineSize[i] = frame->linesize[i];
        }
        output->DrawJpegPictureGdi(frame->width, frame->height, frame->format, planes, Slot(), 0);
    }
    media.recordingSync = 1;
    session_.width = frame->width;
    session_.height = frame->height;
    // The exchange reads and clears the request in one step, so one request cannot save two
    // pictures and one made meanwhile is not lost.
    if (session_.snapshotRequest.exchange(0) == 1) {
        if (TilePictureOutput* output = session_.Picture()) {
            output->SaveSnapshot(jpeg, length);
        }
    }
    // Recording, like the saved snapshot, gets the camera's own JPEG bytes rather than the decoded
    // frame.
    session_.Events().RecordVideoFrame(jpeg, length, true);
}

void RemoteViewThread::End(bool passwordFailed) {
    if (client_.RelayIsConnected(Slot())) {
        client_.RelayClose(Slot());
    }
    session_.Events().StopScheduleRecording();
    SetStatus(kStatusDisconnected);
    Caption(passwordFailed ? "Message_PasswordError" : "Message_Disconnected");
    session_.Events().AppendEventLine(CameraEventLine(Slot(), "Disconnected"), false);
    if (passwordFailed) {
        // The loop was left by a break with run_ still 1, so it is cleared here.
        passwordError_ = true;
        run_ = 0;
    }
    // Comes last, because Start accepts a new run once this is false; by then the link is closed
    // and the outcome is set.
    running_ = false;
}

}  // namespace ws::connections
