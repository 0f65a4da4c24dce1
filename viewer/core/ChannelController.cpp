/*
 * Carries out what a tile asks of its channel: connecting, stopping, recording, pan and tilt, and
 * the thread states its menu shows. Sessions and recorders are reached through the window and
 * looked up on each call, since either may be absent; the relay thread is the one worker object
 * owned here. Camera settings come from the shared m_CameraConfig. A relay thread that has ended
 * must go through WaitThreadEnd before StartRelayThread makes a new one, unless it ended on a
 * password error.
 */
#include "viewer/core/ChannelController.h"

#include "viewer/connections/AvsObject.h"
#include "viewer/connections/CameraRequestQueue.h"
#include "viewer/connections/PanTiltCommands.h"
#include "viewer/connections/QxThreads.h"
#include "viewer/connections/RelayServerAddress.h"
#include "viewer/connections/RemoteViewThread.h"
#include "viewer/core/ChannelWindow.h"
#include "viewer/core/ViewerRecording.h"
#include "viewer/core/ViewerServices.h"
#include "viewer/shell/CameraConfig.h"

namespace ws::core {

namespace {

// at() throws for a channel outside the list; a negative one becomes a huge index and throws as
// well. The reference is to the live settings, not a copy.
const CameraEntry& camera(int channel) {
    return m_CameraConfig.working.cameras.at(static_cast<size_t>(channel));
}

// Ended covers every session whose worker is not running, so it does not tell a finished worker
// from one that was not started.
ThreadState WorkerState(const ws::AvsObject* session, ws::AvsObject::Role role) {
    if (session == nullptr) {
        return ThreadState::Absent;
    }
    return session->WorkerRunning(role) ? ThreadState::Running : ThreadState::Ended;
}

}  // namespace

ChannelController::ChannelController(int channel, ChannelWindow& window)
    : channel_(channel), window_(window) {}

// Defined here because destroying relayThread_ needs the complete RemoteViewThread, which the
// header only declares.
ChannelController::~ChannelController() = default;

int ChannelController::Status() const {
    const ws::AvsObject* session = window_.session(channel_);
    return session ? session->status.load() : kStatusNoSignal;
}

void ChannelController::SetStatus(int status) {
    window_.SetChannelStatus(channel_, status);
}

int ChannelController::Kind() const {
    return ConnectionKind(channel_);
}

// Collects a snapshot from separate reads, so threads may start or end between two of them.
TileMenuState ChannelController::MenuState() const {
    TileMenuState state;
    state.status = Status();
    state.kind = Kind();
    state.cameraConfigured = IsCameraConfigured(channel_);
    const ws::AvsObject* session = window_.session(channel_);
    // A running pull thread counts as the data thread; otherwise the AvData worker decides.
    if (state.kind == kKindDirect && session != nullptr) {
        const bool pull = session->WorkerRunning(ws::AvsObject::Role::Pull);
        state.dataThread =
            pull ? ThreadState::Running : WorkerState(session, ws::AvsObject::Role::AvData);
        state.connectThread = WorkerState(session, ws::AvsObject::Role::Connect);
        state.waitingThread = state.connectThread;
        state.autoReconnectMark = session->KX2864_AutoReConnect.load() != 0 ||
                                  session->KX7752_MPEG4_AutoReConnect.load() != 0;
    }
    if (state.kind == kKindQx && session != nullptr) {
        // A QX thread's record is kept only while the thread runs.
        auto runningOrAbsent = [session](ws::AvsObject::Role role) {
            return session->WorkerRunning(role) ? ThreadState::Running : ThreadState::Absent;
        };
        state.dataThread = runningOrAbsent(ws::AvsObject::Role::QxData);
        state.waitingThread = runningOrAbsent(ws::AvsObject::Role::QxConnect);
    }
    // Relay state comes from relayThread_ alone, so it is reported without a session too.
    if (state.kind == kKindRelay) {
        state.dataThread = relayThreadState();
        state.waitingThread = state.dataThread;
    }
    if (ViewerRecording* recording = window_.recording()) {
        state.manualRecording = recording->Hub().manualThreadRunning(channel_);
    }
    return state;
}

void ChannelController::ConnectDirect() {
    if (ws::AvsObject* session = window_.session(channel_)) {
        session->AllowStarts();
        session->UpdateCameraAddress();
        session->EnableReconnectState();
        session->StartConnectThread();
    }
}

void ChannelController::ConnectQx() {
    if (ws::AvsObject* session = window_.session(channel_)) {
        ws::StartQxConnect(*session);
    }
}

// A thread that ended on a wrong password has let go of its handle: none is left.
ThreadState ChannelController::relayThreadState() const {
    if (!relayThread_ || relayThread_->EndedOnPasswordError()) {
        return ThreadState::Absent;
    }
    return relayThread_->Running() ? ThreadState::Running : ThreadState::Ended;
}

void ChannelController::StartRelayThread() {
    if (relayThreadState() != ThreadState::Absent) {
        return;
    }
    ws::AvsObject* session = window_.session(channel_);
    std::optional<ws::connections::RemoteViewTile> hooks = window_.tileRelayCommands(channel_);
    if (session == nullptr || !hooks) {
        return;
    }
    // A thread object left by a password error is stopped and freed before a new one takes its
    // place. The checks above come first, so a start without session or hooks leaves it alone.
    WaitThreadEnd();
    relayThread_ = std::make_unique<ws::connections::RemoteViewThread>(
        ws::connections::RelayClient::instance(), *session, std::move(*hooks));
    const CameraEntry& entry = camera(channel_);
    const std::string iniFile = m_CameraConfig.working.m_strFileName.get();
    ws::connections::RemoteViewSettings settings;
    settings.cameraId = entry.Nyx_CameraID.get();
    settings.password = entry.Nyx_Password.get();
    // The file name is captured by value, and the relay settings are read when the resolver is
    // called, not now.
    settings.resolveServer = [iniFile] {
        return ws::connections::ResolveRelayServer(
            ws::connections::ReadRelayServiceSettings(iniFile));
    };
    relayThread_->Start(std::move(settings));
}

// Afterwards relayThreadState gives Absent, which lets StartRelayThread go ahead again.
void ChannelController::WaitThreadEnd() {
    if (relayThread_) {
        relayThread_->Stop();
        relayThread_.reset();
    }
}

void ChannelController::DropConnection() {
    if (ws::AvsObject* session = window_.session(channel_)) {
        session->UpdateCameraAddress();
    }
}

void ChannelController::stopRecordingThreads() {
    if (ViewerRecording* recording = window_.recording()) {
        recording->StopScheduleThread(channel_);
        recording->Hub().stopManualRecording(channel_);
        recording->StopAudioThread(channel_);
    }
}

bool ChannelController::StopChannel() {
    stopRecordingThreads();
    if (ws::AvsObject* session = window_.session(channel_)) {
        session->StopThreads();
    }
    // Kind is tested first, so a channel of another kind keeps its mark. The mark is read after
    // StopThreads, which gives the ending threads the first chance at it.
    return Kind() == kKindDirect && TakeReconnectNeeded();
}

// Exactly one of the tile and the channel's ending threads takes a raised mark.
bool ChannelController::TakeReconnectNeeded() {
    // The exchange reads and clears in one step: of two callers that meet a mark of 1, one gets 1
    // and the other 0.
    return m_CameraConfig.working.cameras.at(static_cast<size_t>(channel_))
               .reconnectFlag.exchange(0) == 1;
}

// The QX threads and the recorders are told to stop before the connection data is reset. The
// recorders are stopped even without a session.
void ChannelController::ResetConnectInfo() {
    if (ws::AvsObject* session = window_.session(channel_)) {
        ws::StopQxThreads(*session);
    }
    stopRecordingThreads();
    if (ws::AvsObject* session = window_.session(channel_)) {
        ws::QxResetConnectInfo(*session);
    }
}

void ChannelController::ResetCameraSettings() {
    m_CameraConfig.ResetCameraEntry(channel_);
    m_CameraConfig.ClearNyxSettings(channel_);
    m_CameraConfig.ClearQxSettings(channel_);
    m_CameraConfig.ResetAudioOptions(channel_);
    m_CameraConfig.ClearSchedulesOfCamera(channel_);
    m_CameraConfig.ResetMotionRecordEntry(channel_);
    SaveSettings();
}

void ChannelController::StartManualRecord() {
    if (ViewerRecording* recording = window_.recording()) {
        recording->Hub().startManualRecording(channel_);
    }
}

void ChannelController::StopManualRecord() {
    if (ViewerRecording* recording = window_.recording()) {
        recording->Hub().stopManualRecording(channel_);
    }
}

bool ChannelController::ClickSuppressed() const {
    const ws::AvsObject* session = window_.session(channel_);
    return session != nullptr && Status() < kStatusConnected &&
           session->WorkerRunning(ws::AvsObject::Role::Connect);
}

bool ChannelController::SupportsPanTilt() const {
    // The qualifier is needed: inside the class the plain name finds this member, which takes no
    // argument.
    return core::SupportsPanTilt(channel_);
}

void ChannelController::SendPanTilt(const std::string& parameter) {
    // The target and the parameter are captured by value now, so the queued request uses neither
    // this object nor the window when it runs.
    window_.cameraRequests().Post([camera = window_.cameraHttpTarget(channel_), parameter] {
        ws::GetPanTiltCommand(camera, parameter);
    });
}

bool ChannelController::SupportsZoom() const {
    return core::SupportsZoom(channel_);
}

bool ChannelController::CameraAddressConfigured() const {
    return !camera(channel_).cam_ip.get().empty();
}

bool ChannelController::AnyRecorderRecording() const {
    ViewerRecording* recording = window_.recording();
    return recording != nullptr && recording->Hub().channelRecording(channel_);
}

bool ChannelController::ShowsClock() const {
    // The model kind decides here, not the connection kind that Kind() returns.
    const int kind = ModelKind(channel_);
    return kind == 9 || kind == 10;
}

// The exchange stands last, so this call leaves a request raised while there is no session or the
// pull thread runs.
bool ChannelController::TakeSnapshotRequest() {
    ws::AvsObject* session = window_.session(channel_);
    // The pull thread saves its JPEG pictures itself.
    return session != nullptr && !session->WorkerRunning(ws::AvsObject::Role::Pull) &&
           session->snapshotRequest.exchange(0) == 1;
}

std::string ChannelController::CameraName() const {
    return camera(channel_).cam_name.get();
}

}  // namespace ws::core
