#include <algorithm>
#include <chrono>
#include <thread>

#include "viewer/connections/AvsObject.h"
#include "viewer/connections/ChannelEvents.h"
#include "viewer/connections/DirectCameraThreads.h"
#include "viewer/connections/OvraLink.h"
#include "viewer/connections/QxThreads.h"
#include "viewer/shell/CameraEntry.h"
#include "viewer/shell/ChannelStatus.h"
#include "viewer/shell/DebugTrace.h"

namespace ws {

namespace {

constexpr int kMaxPlayRequests = 4;
constexpr int kWaitSliceMs = 50;

// Sleeps up to ms while the connect thread is to run; false when it was stopped.
bool WaitWhileRunning(AvsObject& session, int ms) {
    for (int waited = 0; waited < ms && session.qxConnectRun == 1; waited += kWaitSliceMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kWaitSliceMs, ms - waited)));
    }
    return session.qxConnectRun == 1;
}

// Takes the session's Ovrac channel unless a newer connect owns the session.
int TakeOvracChannel(AvsObject& session, uint32_t generation) {
    return session.qxGeneration == generation ? session.ovracChannel.exchange(-1) : -1;
}

// Stopped while waiting: the stopper shows the channel; a PLAY already sent is withdrawn.
int Stopped(AvsObject& session, uint32_t generation) {
    const int index = TakeOvracChannel(session, generation);
    if (index >= 0) {
        session.Ovra().SendSTOP(index);
        session.Ovra().ResetChannelInfo(index);
    }
    DebugTraceFormat("QX_ConnectThreadProc %d stopped\n", session.Channel());
    return 0;
}

// Ovrac gave no stream port: the channel is disconnected, no STOP is sent.
int Failed(AvsObject& session, uint32_t generation) {
    session.status = kStatusDisconnected;
    const int index = TakeOvracChannel(session, generation);
    if (index >= 0) {
        session.Ovra().ResetChannelInfo(index);
    }
    session.Events().SetCaption(ChannelCaption(session, "Message_Disconnected"));
    session.Events().PostStatus(kStatusDisconnected);
    DebugTrace("QX_ConnectThreadProc exit in state 1\n");
    return 0;
}

void RunDataThread(AvsObject& session) {
    QX_DataThreadProc(session);
}

void RunConnectThread(AvsObject& session) {
    QX_ConnectThreadProc(session);
}

}  // namespace

int QX_ConnectThreadProc(AvsObject& session) {
    const int channel = session.Channel();
    const uint32_t generation = session.qxGeneration;
    connections::OvraLink& link = session.Ovra();
    DebugTraceFormat("Begin QX Connect Thread %d\r\n", channel);
    session.Events().SetCaption(ChannelCaption(session, "Message_Connecting"));

    const std::string cameraId = session.Entry().QX_CameraID.get();
    if (link.SetChannelCamera(channel, cameraId, session.Entry().QX_Password.get()) != 1) {
        DebugTraceFormat("QX channel %d: no idle entry, or the camera ID or password is too long\n",
                         channel);
        return Failed(session, generation);
    }
    session.ovracChannel = channel;
    DebugTraceFormat("QX channel %d, camera ID %s\n", channel, cameraId.c_str());

    link.SendPLAY(channel);
    int requests = 1;
    if (!WaitWhileRunning(session, session.timings.qxPlayWaitMs)) {
        return Stopped(session, generation);
    }
    // Playing without a port: ask again; a refusal or no reply goes on to the data thread,
    // which then finds no port and ends the session.
    if (link.channelStatus(channel) == 0) {
        while (link.channelStreamPort(channel) == 0) {
            if (requests >= kMaxPlayRequests) {
                return Failed(session, generation);
            }
            link.SendPLAY(channel);
            ++requests;
            if (!WaitWhileRunning(session, session.timings.qxPlayWaitMs)) {
                return Stopped(session, generation);
            }
            if (link.channelStatus(channel) != 0) {
                break;
            }
        }
    }
    if (!WaitWhileRunning(session, session.timings.qxStartPauseMs)) {
        return Stopped(session, generation);
    }
    // From here the stream port is the data thread's: no later reply may change it.
    link.ClosePlayRequest(channel);
    session.Events().SetCaption("");
    session.Events().PostRepaint();
    if (!session.StartWorker(AvsObject::Role::QxData, session.qxDataRun, RunDataThread)) {
        return Stopped(session, generation);
    }
    return 1;
}

bool StartQxConnect(AvsObject& session) {
    QxResetConnectInfo(session);  // an earlier session's channel is given back first
    session.AllowStarts();
    ++session.qxGeneration;
    return session.StartWorker(AvsObject::Role::QxConnect, session.qxConnectRun, RunConnectThread);
}

void StopQxThreads(AvsObject& session) {
    session.StopWorker(AvsObject::Role::QxConnect, session.qxConnectRun);
    session.StopWorker(AvsObject::Role::QxData, session.qxDataRun);
}

void QxResetConnectInfo(AvsObject& session) {
    StopQxThreads(session);
    const int index = session.ovracChannel.exchange(-1);
    if (index >= 0) {
        DebugTraceFormat("Reset %d Connect Info", index);
        session.Ovra().SendSTOP(index);
        session.Ovra().ResetChannelInfo(index);
    }
}

}  // namespace ws
