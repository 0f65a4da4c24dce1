/*
 * Brings a channel's camera online on its connect thread and starts the threads that carry the
 * stream. ConnectThreadProc loops over attempts: it asks the camera over CGI for its port, model
 * and brand, stores the answers in the session and its CameraEntry, and lets RunPath choose
 * between A/V control, RTSP, HTTP MJPEG and JPEG pull. A path answers Done to end the thread or
 * NextAttempt to go round again. connectRun is the shared stop flag: the loop goes on only while
 * it is 1, and the CGI client is cancelled by the same test.
 */
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "viewer/connections/AvsObject.h"
#include "viewer/connections/CameraCgiClient.h"
#include "viewer/connections/CameraLink.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/ChannelStreams.h"
#include "viewer/connections/DirectCameraThreads.h"
#include "viewer/connections/MediaChannel.h"
#include "viewer/connections/StreamPathEnds.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/ChannelStatus.h"
#include "viewer/shell/ModelKinds.h"
#include "viewer/shell/TilePictureOutput.h"

namespace ws {

namespace {

// The highest values StoreModel accepts: model kind 44 is stored, 45 is dropped.
constexpr int kMaxModelKind = 44;
constexpr int kMaxBrand = 29;

void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Taken from the steady clock, so that setting the system time neither stretches nor skips the
// retry pause.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Channels count from 0 but are shown from 1: channel 0 gives "Camera 1: " before the text.
std::string BoxText(const AvsObject& session, const std::string& key, bool cameraPrefix = true) {
    const std::string text = session.Events().Text("MessageBox", key);
    return cameraPrefix ? "Camera " + std::to_string(session.Channel() + 1) + ": " + text : text;
}

void SetDisconnectedCaption(AvsObject& session) {
    session.Events().SetCaption(ChannelCaption(session, "Message_Disconnected"));
}

// The end step of every path: the connect run flag to 0, the thread ends.
void EndStep(AvsObject& session) {
    session.connectRun = 0;
}

CameraCgiClient CgiClientFor(AvsObject& session) {
    CameraEntry& entry = session.Entry();
    CameraCgiClient client({entry.cam_ip.get(), entry.cam_webport.load(), entry.cam_login.get(),
                            entry.cam_passwd.get()},
                           {}, &session.Events());
    // The callback keeps a reference to the session, so the client must not outlive it. Once a
    // stop moves connectRun away from 1, the client's requests count as cancelled.
    client.SetCancel([&session] { return session.connectRun != 1; });
    return client;
}

enum class Attempt { Next, End };

// Step 4: counts an attempt of an armed record; End when the limit disarmed it.
Attempt CountAttempt(AvsObject& session) {
    const bool pull = session.KX2864_AutoReConnect != 0;
    const bool av = session.KX7752_MPEG4_AutoReConnect != 0;
    if (pull == av) {
        return Attempt::Next;  // neither armed, or both: nothing is counted
    }
    // The reference picks the counter of the one armed record; the test, the reset and the
    // increment below all work on it.
    std::atomic<int>& count =
        pull ? session.KX2864_Connect_RetryNum : session.KX7752_MPEG4_Connect_RetryNum;
    // Tested before the increment, so limit + 1 attempts go through: with a limit of 3 and a count
    // from 0, the counts 0, 1, 2 and 3 pass, and the fifth attempt finds 4 and disarms the record.
    if (count > session.timings.reconnectLimit) {
        if (pull) {
            session.KX2864_AutoReConnect = 0;
            session.kx2864LastError = 0;
        } else {
            session.KX7752_MPEG4_AutoReConnect = 0;
            session.kx7752LastError = 0;
        }
        count = 0;
        // No "Disconnected" line while reconnectFlag is 1, the mark on which FinishReconnect
        // starts the tile again.
        if (session.Entry().reconnectFlag != 1) {
            session.Events().AppendEventLine(CameraEventLine(session.Channel(), "Disconnected"),
                                             false);
        }
        SetDisconnectedCaption(session);
        return Attempt::End;
    }
    ++count;
    return Attempt::Next;
}

void StoreModel(AvsObject& session, int modelKind, int vendor) {
    // A camera's answer is stored only when it names a known model kind and brand.
    if (modelKind >= 0 && modelKind <= kMaxModelKind) {
        session.reportedModelKind = modelKind;
        session.Entry().cam_type = modelKind;
    }
    // Judged apart from the model kind: kind 45 with brand 3 stores only the brand. What is stored
    // in cam_type here decides the path that RunPath takes afterwards.
    if (vendor >= 0 && vendor <= kMaxBrand) {
        session.reportedVendorCode = vendor;
        session.Entry().cam_model = vendor;
    }
}

// Done ends the connect thread, after a success as well as after a final failure, because the
// stream threads carry on by themselves. NextAttempt sends ConnectThreadProc back to its retry
// pause.
enum class PathEnd { Done, NextAttempt };

PathEnd RunAvPath(AvsObject& session, bool oldMessages) {
    CameraEntry& entry = session.Entry();
    CameraLink& link = session.Link();
    const auto variant =
        oldMessages ? AvsControlMessage::Variant::Old : AvsControlMessage::Variant::Standard;
    const std::string host = entry.cam_ip.get();
    const uint16_t port = entry.cam_port.load();
    session.rtspSessionUp = 0;
    // The order is fixed: SendDataPortKey stores the address that LoginAVControl connects to. The
    // && keeps the login from being sent when the first request failed.
    bool ok = link.SendDataPortKey(port, host, variant) == 1 &&
              link.LoginAVControl(entry.cam_login.get(), entry.cam_passwd.get(), variant) == 1;
    if (ok) {
        session.Events().SetCaption("");
        session.Events().PostRepaint();
        // The data connection uses the port after the control port, 5001 giving 5002. Port 65535
        // has no successor and would wrap to 0 in 16 bits, so it counts as a failure.
        ok = port < 65535 &&
             link.Create_TCP_Data_Connection(static_cast<uint16_t>(port + 1), host) == 1;
    }
    if (!ok) {
        link.connected = 0;
        SetDisconnectedCaption(session);
        session.Events().AppendEventLine(CameraEventLine(session.Channel(), "Disconnected"), false);
        return PathEnd::Done;
    }
    // The connected state is set before the data thread starts; set afterwards, it could overwrite
    // what a thread that ends at once has reported.
    link.connected = 1;
    session.status = kStatusConnected;
    session.Events().PostStatus(kStatusConnected);
    session.Events().SetCaption("");
    session.StartWorker(AvsObject::Role::AvData, session.avDataRun, KX7752_DataThreadProc);
    SleepMs(10);
    return PathEnd::Done;
}

PathEnd RunPullPath(AvsObject& session) {
    CameraEntry& entry = session.Entry();
    CameraLink& link = session.Link();
    std::string dotted;
    // The port the camera named in step 6 wins; 0 means that none was learned, and the configured
    // one is used.
    const uint16_t port =
        session.cameraPort != 0 ? session.cameraPort.load() : entry.cam_port.load();
    if (link.ConnectControlPort(entry.cam_ip.get(), port, dotted) != 1) {
        return PathEnd::NextAttempt;
    }
    session.controlConnected = 1;
    CommandLoginReply reply;
    if (link.Login(session.UserName(), session.Password(), reply) == 1) {
        session.SetVideoParameters(reply.video);
        StoreModel(session, reply.modelKind, reply.vendorCode);
        link.connected = 1;
        session.Events().SetCaption("");
        session.Events().PostRepaint();
        session.status = kStatusConnected;
        session.Events().PostStatus(kStatusConnected);
        session.StartWorker(AvsObject::Role::Pull, session.pullRun, DataThreadProc);
        SleepMs(10);
        return PathEnd::Done;
    }
    // Refused: full user list or wrong password.
    link.CloseControlSocket();
    session.controlConnected = 0;
    int limit = 0;
    int current = 0;
    // Login answers 0 for a refusal and for a broken exchange alike, so the camera's user count is
    // asked to choose the caption.
    if (CgiClientFor(session).GetMaxUsers(limit, current) < 0) {
        session.Events().ShowMessage(BoxText(session, "Message_GetConnctNumbersFail"));
        return PathEnd::Done;
    }
    // With a limit of 10 and 4 users there was room, so the password is blamed; with 10 of 10 the
    // camera is busy. A camera that reports 0 and 0 gives no usable count and is treated as a
    // password error.
    const bool passwordError = current < limit || (limit == 0 && current == 0);
    session.Events().SetCaption(
        ChannelCaption(session, passwordError ? "Message_PasswordError" : "Message_ServerBusy"));
    // Leaves the caption standing and holds off the next login. A stop during this pause is
    // noticed at the loop's next pass.
    SleepMs(session.timings.loginRefusedPauseMs);
    session.Events().PostRepaint();
    link.connected = 0;
    return PathEnd::NextAttempt;
}

// The RTSP data thread's start and end. At its start the A-law sound thread runs when the
// sound is switched on and the camera has sound. At its end that sound thread stops and the
// decode thread is asked to stop (it leaves within one pause; the stop of the channel or the
// next start waits for it).
StreamThreadEvents RtspEndsFor(AvsObject& session, std::atomic<int>& decodeRun) {
    StreamThreadEvents events = RtspDataThreadEvents(session);
    // Both run on the data thread; the channel's stop may clear the run flag in between.
    auto soundStarted = std::make_shared<bool>(false);
    // Both callbacks live on after this function returns and must see the same flag, even if
    // std::function copies them, hence the shared pointer.
    auto started = [&session, soundStarted, started = std::move(events.started)] {
        if (started) {
            started();
        }
        if (session.Events().SoundOn() && session.Config().SupportsAudio(session.Channel())) {
            session.audioPlaybackRun = 1;
            session.Events().StartAlawAudioThread();
            *soundStarted = true;
        }
    };
    auto ended = [&session, &decodeRun, soundStarted,
                  ended = std::move(events.ended)](StreamEnd end) {
        session.audioPlaybackRun = 0;
        // Reads and clears the flag in one go, so the sound thread is stopped only if this stream
        // started it, and only once.
        if (std::exchange(*soundStarted, false)) {
            session.Events().StopAlawAudioThread();
        }
        decodeRun = 0;
        session.rtspSessionUp = 0;
        // The wrapped callback comes last, because StreamThreadEvents promises it a session that
        // is already torn down.
        if (ended) {
            ended(end);
        }
    };
    return {std::move(started), std::move(ended)};
}

// A lost RTSP stream whose camera does not answer on its RTSP port yet (it restarts): the
// next attempt follows after the retry pause, up to the reconnect limit; then the failure
// is shown once.
PathEnd RetryLostRtspStream(AvsObject& session) {
    // Incremented before the test, unlike in CountAttempt: with a limit of 3, attempts 1 to 3 lead
    // to another try and the fourth gives up. Only the first one writes an event line, so an
    // outage does not fill the list.
    const int attempt = ++session.rtspReconnectAttempts;
    if (attempt > session.timings.reconnectLimit) {
        session.rtspReconnectPending = 0;
        session.rtspReconnectAttempts = 0;
        session.Events().ShowMessage("Fail to connect RTSP server");
        return PathEnd::Done;
    }
    if (attempt == 1) {
        session.Events().AppendEventLine(CameraEventLine(session.Channel(), "Reconnect..."), false);
    }
    return PathEnd::NextAttempt;
}

PathEnd RunRtspPath(AvsObject& session, int mode) {
    CameraEntry& entry = session.Entry();
    CameraLink& link = session.Link();
    ChannelStreams& streams = session.Streams();
    const CameraCgiClient cgi = CgiClientFor(session);
    cgi::RtspInfo info;
    if (cgi.GetRTSPInfo(info) != 1 || info.enabled == 0) {
        session.Events().ShowMessage("KX9436、KX6281 must enable RTSP function");
        return PathEnd::Done;
    }
    const bool h264 = mode == 2;
    int pictureWidth = 0;
    int pictureHeight = 0;
    // The two encodings have separate pictures: mode 2 reads the size of profile I2, mode 1 that
    // of I1. The size is needed before the set-up, as the data thread is started with it.
    const int size = h264 ? cgi.GetImageI2Resolution(pictureWidth, pictureHeight)
                          : cgi.GetImageI1Resolution(pictureWidth, pictureHeight);
    if (size < 0 || pictureWidth <= 0 || pictureHeight <= 0) {
        session.Events().ShowMessage(h264 ? "Can't get RTSP H264 resolution"
                                          : "Can't get RTSP MP4 resolution");
        SetDisconnectedCaption(session);
        return PathEnd::Done;
    }
    link.h264Stream = h264 ? 1 : 0;
    const bool reconnecting = session.rtspReconnectPending == 1;
    // Quiet only during a reconnect, when an unreachable camera is expected and a box for each try
    // would pile up. It is switched off right after the set-up so that later failures are shown
    // again.
    streams.rtspClient.SetQuietWhenUnreachable(reconnecting);
    session.rtspSessionUp = streams.rtspClient.SetupRTSP(
        entry.cam_ip.get(), info.port, h264 ? info.h264Path : info.path, info.udpPortRange);
    streams.rtspClient.SetQuietWhenUnreachable(false);
    if (session.rtspSessionUp == 0) {
        streams.rtspClient.TeardownRTSP();
        SetDisconnectedCaption(session);  // the failed steps have shown their boxes
        // Only a camera that cannot be reached is tried again. One that answers but fails the
        // set-up ends the reconnect, as the same failure on a first connect does.
        if (reconnecting && streams.rtspClient.LastSetupUnreachable()) {
            return RetryLostRtspStream(session);
        }
        session.rtspReconnectPending = 0;
        return PathEnd::Done;
    }
    // A completed set-up ends the outage, so the next loss counts its attempts from 0 again.
    session.rtspReconnectPending = 0;
    session.rtspReconnectAttempts = 0;
    session.width = pictureWidth;
    session.height = pictureHeight;
    session.status = kStatusConnected;
    session.Events().PostStatus(kStatusConnected);
    session.Events().SetCaption("");
    session.Events().PostRepaint();
    const auto decodeRole = h264 ? AvsObject::Role::H264Decode : AvsObject::Role::Mpeg4Decode;
    std::atomic<int>& decodeRun = h264 ? session.h264DecodeRun : session.mpeg4DecodeRun;
    // The CGI queries and the RTSP set-up can take long, so the flag is tested once more before a
    // thread is started. A stop and a failed start share the same clean-up: tear down the session,
    // then show the channel as disconnected.
    if (session.connectRun != 1 ||  // stopped during the set-up
        !streams.rtspData.Start(streams.rtspClient, session.Media(), pictureWidth, pictureHeight,
                                RtspEndsFor(session, decodeRun))) {
        streams.rtspClient.TeardownRTSP();
        session.rtspSessionUp = 0;
        ShowDisconnected(session);
        return PathEnd::Done;
    }
    // The decoder follows the data thread, whose session then carries the motion mark.
    if (!session.StartWorker(decodeRole, decodeRun, h264 ? H264DecThreadProc : VideoThreadProc)) {
        streams.rtspData.Stop();  // its end shows the channel stopped
    } else if (!streams.rtspData.Running()) {
        // The end callback may have cleared decodeRun before the decoder was started. Clearing it
        // again lets the decoder leave instead of waiting for a stream that is gone.
        decodeRun = 0;  // the stream ended at once
    }
    return PathEnd::Done;
}

// Every part of the HTTP MJPEG reader (its picture already drawn): the motion mark starts
// a motion recording when the camera records on motion; a picture goes to the snapshot and
// to every recorder that records, and clears the motion mark.
HttpMjpegThread::PartSink PartSinkFor(AvsObject& session) {
    return [&session](const MjpegPart& part) {
        if (part.motion) {
            session.motion = 1;
            session.Events().MotionSignal();
        }
        // A part without a decoded picture can still carry the motion mark, which is why that is
        // handled first.
        if (!part.decoded()) {
            return;
        }
        session.width = part.width;
        session.height = part.height;
        // The request is taken in one step, so one request gives at most one snapshot. It is used
        // up even when there is no picture output, since the exchange is evaluated first.
        if (session.snapshotRequest.exchange(0) == 1 && session.Picture() != nullptr) {
            session.Picture()->SaveSnapshot(part.jpeg.data(), part.jpeg.size());
        }
        // Passed as a key frame because a JPEG is a complete picture that needs no earlier one.
        session.Events().RecordVideoFrame(part.jpeg.data(), part.jpeg.size(), true);
        // Cleared after the frame was handed on, so the mark still stands while that frame is
        // recorded.
        session.motion = 0;
    };
}

PathEnd RunHttpMjpegPath(AvsObject& session, std::optional<HttpMjpegSessionSlot> slot,
                         bool withSound) {
    ChannelStreams& streams = session.Streams();
    const HttpCameraAddress camera =
        HttpCameraAddressOf(session, session.Entry().anonymousLogin != 0);
    if (session.connectRun != 1) {
        return PathEnd::Done;  // stopped while the camera was asked
    }
    session.Events().SetCaption("");
    // The slot moves on to the picture thread, which then holds it for the session. MPEG-4 cameras
    // in mode 0 come without one and do not count against the limit.
    if (!streams.httpMjpeg.Start(session.Link(), session.Media(), camera, std::move(slot),
                                 PartSinkFor(session), HttpMjpegReconnectLine(session),
                                 HttpMjpegThreadEvents(session), session.timings.httpStreams)) {
        SetDisconnectedCaption(session);
        return PathEnd::Done;
    }
    if (withSound) {
        // Fetching the sound and playing it are separate: the reader is started for every camera
        // on this path with sound, the player below only when the sound is switched on and the
        // model is not a silent one.
        streams.httpAudio.Start(session.Link(), session.Media(), camera,
                                session.timings.httpStreams);
        // The player runs until the channel stops.
        if (session.Events().SoundOn() && !model_kind::isSilent(session.Entry().cam_type)) {
            session.audioPlaybackRun = 1;
            session.Events().StartAudioThread();
        }
    }
    return PathEnd::Done;
}

// Step 9: the path by model kind and stream mode.
PathEnd RunPath(AvsObject& session) {
    CameraConfig& config = session.Config();
    const int channel = session.Channel();
    const int kind = session.Entry().cam_type;
    if (model_kind::isMpeg4(kind)) {
        session.streamMode = session.Entry().KX7752_DualMode.load();
        const int mode = session.streamMode;
        if (mode == 1 || mode == 2) {
            if (config.IsRtspPanTiltModel(channel) || config.IsRtspFixedModel(channel)) {
                return RunRtspPath(session, mode);
            }
            // An older model differs only in the message variant; the steps of the path are the
            // same.
            return RunAvPath(session, config.IsOldAvControlModel(channel));
        }
        // Other modes fall through to the tests below, so an MPEG-4 camera with mode 3 ends on the
        // HTTP-only or the pull path.
        if (mode == 0) {
            return RunHttpMjpegPath(session, std::nullopt, true);
        }
    }
    if (model_kind::isHttpMjpegOnly(kind)) {
        std::optional<HttpMjpegSessionSlot> slot = HttpMjpegSessionSlot::Take(config);
        if (!slot) {
            SetDisconnectedCaption(session);  // eight such sessions already run
            return PathEnd::Done;
        }
        return RunHttpMjpegPath(session, std::move(slot), false);
    }
    return RunPullPath(session);
}

enum class Decision { Continue, Reconnect, End };

// The reconnect decision of step 7.
Decision ReconnectDecision(AvsObject& session, bool onlyPullRecord) {
    if (session.connectRun != 1) {
        return Decision::Continue;  // stopped while asking: the stop path at step 1
    }
    // With onlyPullRecord set, an armed KX7752 record is ignored and only the KX2864 one leads to
    // a reconnect.
    const bool armed = session.KX2864_AutoReConnect != 0 ||
                       (!onlyPullRecord && session.KX7752_MPEG4_AutoReConnect != 0);
    if (armed) {
        session.Events().AppendEventLine(CameraEventLine(session.Channel(), "Reconnect..."), false);
        session.EnableReconnectState();
        return Decision::Reconnect;
    }
    // Not armed but still running means a plain next attempt. The box below is reached only when
    // connectRun changed after the test at the top.
    if (session.connectRun == 1) {
        return Decision::Continue;
    }
    session.Events().ShowMessage(BoxText(session, "Message_GetVideoPortFail"));
    SetDisconnectedCaption(session);
    return Decision::End;
}

}  // namespace

void ConnectThreadProc(AvsObject& session) {
    CameraEntry& entry = session.Entry();
    ChannelEvents& events = session.Events();
    for (;;) {
        // Attempts are paced, also across connect threads, so that a camera that fails at
        // once (a refusal, a broken first picture) is not flooded.
        const int64_t next = session.lastConnectAttemptMs + session.timings.retryPauseMs;
        // Sleeps in steps of 10 ms so that a stop cuts the pause short. With the last attempt at
        // 5000 and a pause of 3000, a thread that arrives at 6000 waits until 8000.
        while (session.connectRun == 1 && SteadyMs() < next) {
            SleepMs(10);
        }
        session.lastConnectAttemptMs = SteadyMs();

        if (session.connectRun != 1) {  // step 1
            session.rtspReconnectPending = 0;
            session.rtspReconnectAttempts = 0;
            session.status = kStatusDisconnected;
            events.PostStatus(kStatusDisconnected);
            if (entry.reconnectFlag != 1) {
                events.AppendEventLine(CameraEventLine(session.Channel(), "Disconnected"), false);
            }
            // Comes after the posted status because it may replace the session's status: a channel
            // without an address becomes "no signal". EndStep is not needed here, as connectRun
            // has already left 1.
            ShowDisconnected(session);
            return;
        }
        events.ReleaseLastPicture();  // step 2
        if (entry.cam_ip.empty()) {   // step 3
            EndStep(session);
            return;
        }
        if (CountAttempt(session) == Attempt::End) {  // step 4
            EndStep(session);
            return;
        }
        const CameraCgiClient cgi = CgiClientFor(session);
        int anonymous = 0;  // step 5
        // The result can be ignored: on failure the output keeps its 0, which stands for no
        // anonymous login.
        cgi.GetAnonymousLogin(anonymous);
        entry.anonymousLogin = anonymous;

        int privatePort = 0;  // step 6
        const int portResult = cgi.GetPrivateVideoPort(privatePort);
        if (portResult >= 0) {
            // The parser accepts only 1 to 65535, so the value fits 16 bits. It is stored twice
            // because the pull path reads the session's port first, while the A/V path reads the
            // entry's.
            session.cameraPort = static_cast<uint16_t>(privatePort);
            entry.cam_port = static_cast<uint16_t>(privatePort);
        } else if (anonymous == 0) {  // step 7
            Decision decision = Decision::Continue;
            bool goOn = false;
            // -2 means the reply lacked the port. The MJPEG size query then separates the cases:
            // another -2 is shown as a wrong user name or password, a size lets the attempt go on
            // with the configured port, and other failures go to the reconnect decision.
            if (portResult == -2) {
                int width = 0;
                int height = 0;
                const int sizeResult = cgi.GetMJPEGResolution(width, height, false);
                if (sizeResult == -2) {
                    events.ShowMessage(BoxText(session, "Message_Username_Password_Wrong"));
                    SetDisconnectedCaption(session);
                    EndStep(session);
                    return;
                }
                if (sizeResult >= 0) {
                    goOn = true;
                } else {
                    decision = ReconnectDecision(session, true);
                }
            } else {
                // The camera query itself failed; the tile's reconnect mark is dropped before the
                // decision, so FinishReconnect will not act on it later.
                entry.reconnectFlag = 0;
                decision = ReconnectDecision(session, false);
            }
            if (!goOn) {
                if (decision == Decision::End) {
                    EndStep(session);
                    return;
                }
                continue;  // the next attempt (a fresh start on the reconnect path)
            }
        }
        // With anonymous login the configured port stays when the query failed.

        std::string version;  // step 8
        int modelId = 0;
        int vendorId = 0;
        // The query with the login comes first; the anonymous page is asked only when that fails.
        int firmware = cgi.GetFimrwareInfo(version, modelId, vendorId);
        if (firmware < 0) {
            firmware = cgi.GetAnonymousFimrwareInfo(version, modelId, vendorId);
        }
        // After -2 from both queries the attempt goes on with the model already stored in the
        // entry. Other failures end the thread with a box.
        if (firmware >= 0) {
            StoreModel(session, modelId, vendorId);
        } else if (firmware != -2) {
            entry.reconnectFlag = 0;
            events.ShowMessage(BoxText(session, "Message_GetFirmwareInfoFail", false));
            SetDisconnectedCaption(session);
            EndStep(session);
            return;
        }

        if (RunPath(session) == PathEnd::Done) {  // step 9
            EndStep(session);
            return;
        }
    }
}

bool AvsObject::StartConnectThread() {
    return StartWorker(Role::Connect, connectRun, ConnectThreadProc);
}

std::string CameraEventLine(int channel, const std::string& what) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a structure of this call, so connect threads of several channels cannot
    // overwrite each other's time, as they could with localtime.
    localtime_r(&now, &local);
    char text[64];
    // Channel 0 on 7 March at 09:05:02 gives "03/07 09:05:02, Camera 01, " before the text; tm_mon
    // counts from 0, hence the + 1.
    std::snprintf(text, sizeof text, "%02d/%02d %02d:%02d:%02d, Camera %02d, ", local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, channel + 1);
    return text + what;
}

std::string ChannelCaption(const AvsObject& session, const std::string& key) {
    return std::to_string(session.Channel() + 1) + " " +
           session.Events().Text("ViewerElement", key);
}

void ShowDisconnected(AvsObject& session) {
    if (session.Entry().cam_ip.empty()) {
        session.status = kStatusNoSignal;
        session.Events().SetCaption(ChannelCaption(session, "Message_NoSignal"));
    } else {
        session.status = kStatusDisconnected;
        session.Events().SetCaption(ChannelCaption(session, "Message_Disconnected"));
    }
    // Only the repaint is posted here. A caller that wants the status change posted does so
    // itself, as the stop step of ConnectThreadProc does.
    session.Events().PostRepaint();
}

void FinishReconnect(AvsObject& session) {
    // Taken in one step: the tile may take the same mark when it stops the channel.
    if (session.Entry().reconnectFlag.exchange(0) == 1) {
        session.Events().ReconnectTile();
    }
}

void RestartConnection(AvsObject& session) {
    // Set before the thread starts, so that its first pass through CountAttempt already sees the
    // reconnect state.
    session.EnableReconnectState();
    session.StartConnectThread();
}

}  // namespace ws
