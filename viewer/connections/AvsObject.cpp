/*
 * Ties one camera channel to its settings, sockets and streams, and starts and stops the worker
 * threads that serve it. BindChannel() has to come first, since the other methods reach the
 * settings through the pointer it stores. Each worker pairs a thread record with a run flag, and
 * one lock guards the login, the video parameters, the starting of workers and the stopping state.
 * After StopThreads(), no worker starts until AllowStarts() is called.
 */
#include "viewer/connections/AvsObject.h"

#include <arpa/inet.h>

#include <thread>

#include "viewer/connections/CameraLink.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/ChannelStreams.h"
#include "viewer/connections/OvraLink.h"
#include "viewer/shell/CameraConfig.h"

namespace ws {

AvsObject::AvsObject() = default;

AvsObject::~AvsObject() {
    if (streams_) {
        streams_->Stop();
    }
}

int AvsObject::BindChannel(int channel, CameraConfig& config, CameraLink& link, MediaChannel& media,
                           ChannelEvents& events, TilePictureOutput* picture) {
    channel_ = channel;
    snapshotRequest = 0;
    controlConnected = 0;
    config_ = &config;
    link_ = &link;
    media_ = &media;
    events_ = &events;
    picture_ = picture;
    // The streams hold a reference to the link they were built with, so another link needs a new
    // set, while binding to the same link again keeps the present one.
    if (!streams_ || &streams_->rtspClient.Link() != &link) {
        streams_ = std::make_unique<ChannelStreams>(link, *events_);
    }
    const std::string ip = Entry().cam_ip.get();
    in_addr address{};
    // The channel is already bound at this point. An empty or unreadable address gives -1 and
    // leaves the earlier login, address and port in place.
    if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &address) != 1) {
        return -1;
    }
    std::lock_guard lock(lock_);
    userName_ = Entry().cam_login.get();
    password_ = Entry().cam_passwd.get();
    // inet_pton() delivers the address in network byte order, and it is stored that way.
    cameraAddress = address.s_addr;
    cameraPort = Entry().cam_port.load();
    return 0;
}

// Takes over the login from the settings even when the address turns out to be unusable. In that
// case -1 comes back and the old address and port stay.
int AvsObject::UpdateCameraAddress() {
    {
        std::lock_guard lock(lock_);
        userName_ = Entry().cam_login.get();
        password_ = Entry().cam_passwd.get();
    }
    return StoreAddress(Entry().cam_ip.get());
}

int AvsObject::StoreAddress(const std::string& ip) {
    in_addr address{};
    if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &address) != 1) {
        return -1;
    }
    cameraAddress = address.s_addr;
    cameraPort = Entry().cam_port.load();
    return 0;
}

CameraEntry& AvsObject::Entry() const {
    return config_->working.cameras.at(static_cast<std::size_t>(channel_));
}

connections::OvraLink& AvsObject::Ovra() const {
    return ovraLink_ != nullptr ? *ovraLink_ : connections::OvraLink::instance();
}

// Returns a copy made under the lock, so the caller's text stays intact when UpdateCameraAddress()
// replaces the login on another thread.
std::string AvsObject::UserName() const {
    std::lock_guard lock(lock_);
    return userName_;
}

std::string AvsObject::Password() const {
    std::lock_guard lock(lock_);
    return password_;
}

VideoParameterBlock AvsObject::VideoParameters() const {
    std::lock_guard lock(lock_);
    return videoParameters_;
}

void AvsObject::SetVideoParameters(const VideoParameterBlock& block) {
    std::lock_guard lock(lock_);
    videoParameters_ = block;
}

// Resets one of two sets of reconnect state, chosen by the camera model. An MPEG-4 model gets its
// set reset only in stream mode 1 and when it is neither of the two RTSP kinds; otherwise nothing
// changes.
void AvsObject::EnableReconnectState() {
    if (!config_->IsMpeg4Model(channel_)) {
        KX2864_AutoReConnect = 1;
        KX2864_Connect_RetryNum = 0;
        kx2864LastError = 0;
        return;
    }
    if (streamMode == 1 && !config_->IsRtspPanTiltModel(channel_) &&
        !config_->IsRtspFixedModel(channel_)) {
        KX7752_MPEG4_AutoReConnect = 1;
        KX7752_MPEG4_Connect_RetryNum = 0;
        kx7752LastError = 0;
    }
}

bool AvsObject::StartWorker(Role role, std::atomic<int>& runFlag, void (*body)(AvsObject&)) {
    platform::WorkerThread& worker = workers_[static_cast<std::size_t>(role)];
    // A thread that has just handed over may still be on its way out.
    for (int attempt = 0; attempt < 100; ++attempt) {
        {
            std::lock_guard lock(lock_);
            if (stopping_) {
                return false;
            }
            if (!worker.running()) {
                // The flag goes up before the thread exists, so the body finds it set from its
                // first look. A failed start takes it back and the loop tries again.
                runFlag = 1;
                if (worker.start([this, body] { body(*this); })) {
                    return true;
                }
                runFlag = 0;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void AvsObject::StopWorker(Role role, std::atomic<int>& runFlag) {
    runFlag = 0;
    platform::WorkerThread& worker = workers_[static_cast<std::size_t>(role)];
    // A worker may stop its own role, and waiting for itself could not succeed, so then only the
    // flag is lowered.
    if (!worker.isCurrentThread()) {
        worker.waitFor(timings.stopWaitMs);
    }
}

bool AvsObject::WorkerRunning(Role role) const {
    std::lock_guard lock(lock_);  // records are started under the lock
    return workers_[static_cast<std::size_t>(role)].running();
}

void AvsObject::AllowStarts() {
    std::lock_guard lock(lock_);
    stopping_ = false;
}

bool AvsObject::StopThreads() {
    {
        std::lock_guard lock(lock_);
        // Set under the same lock that StartWorker() holds while it tests this and raises a run
        // flag. Therefore no start can slip in after the flags below are cleared and raise one
        // again.
        stopping_ = true;
        connectRun = 0;
        pullRun = 0;
        avDataRun = 0;
        mpeg4DecodeRun = 0;
        h264DecodeRun = 0;
        audioPlaybackRun = 0;
        qxConnectRun = 0;
        qxDataRun = 0;
    }
    if (streams_) {
        streams_->Stop();  // a shut socket alone makes the HTTP readers reconnect
    }
    if (link_ != nullptr) {
        link_->Shutdown();
    }
    // The connect thread first (it may be starting a stream thread), then the stream
    // threads (their ends touch the decode workers' run flags), then the rest.
    platform::WorkerThread& connect = workers_[static_cast<std::size_t>(Role::Connect)];
    bool allEnded = connect.isCurrentThread() || connect.waitFor(timings.stopWaitMs);
    if (streams_) {
        // Stopped a second time, because the connect thread may have started a stream after the
        // first call.
        streams_->Stop();
        // WaitFor() stands on the left of && so that it runs even when the connect thread did not
        // end in time.
        allEnded = streams_->WaitFor(timings.stopWaitMs) && allEnded;
    }
    for (platform::WorkerThread& worker : workers_) {
        // The time limit applies to each worker separately, so several slow ones add up. A worker
        // that calls this itself is passed over and does not make the result false.
        if (!worker.isCurrentThread() && !worker.waitFor(timings.stopWaitMs)) {
            allEnded = false;
        }
    }
    if (link_ != nullptr) {
        // The sockets were only shut down earlier, which wakes blocked calls but keeps the
        // descriptors. Closing waits until here because a closed descriptor's number can be given
        // out again while a thread still uses it.
        link_->CloseControlSocket();
        link_->CloseDataSocket();
    }
    controlConnected = 0;
    return allEnded;
}

}  // namespace ws
