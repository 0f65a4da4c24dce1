/*
 * Turns a pan, tilt or zoom control into commands for one of three connection kinds. OnPtzControl
 * picks the route: a direction name for the relay, motor codes for the Ovrac link, or a CGI body
 * from DirectBody for a direct camera. It sends nothing itself but calls the given sinks, and an
 * empty sink is skipped. The two functions at the end make the HTTP requests to a camera.
 */
#include "viewer/connections/PanTiltCommands.h"

#include <algorithm>

#include "viewer/connections/OvraLink.h"
#include "viewer/shell/ChannelStatus.h"
#include "viewer/shell/DebugTrace.h"

namespace ws {

namespace {

using Link = connections::OvraLink;
constexpr uint8_t kMotorCenter = Link::MOTOR_CENTER;
constexpr uint8_t kMotorUp = Link::MOTOR_UP;
constexpr uint8_t kMotorDown = Link::MOTOR_DOWN;
constexpr uint8_t kMotorLeft = Link::MOTOR_LEFT;
constexpr uint8_t kMotorRight = Link::MOTOR_RIGHT;

// Relies on the nine pad controls having consecutive values from kPtzUpLeft to kPtzDownRight.
bool IsPad(int control) {
    return control >= kPtzUpLeft && control <= kPtzDownRight;
}

}  // namespace

std::string PanTiltCommander::DirectionName(int control) {
    switch (control) {
        case kPtzUpLeft:
            return "upleft";
        case kPtzUp:
            return "up";
        case kPtzUpRight:
            return "upright";
        case kPtzLeft:
            return "left";
        case kPtzCenter:
            return "center";
        case kPtzRight:
            return "right";
        case kPtzDownLeft:
            return "downleft";
        case kPtzDown:
            return "down";
        case kPtzDownRight:
            return "downright";
        default:
            return "";
    }
}

// A diagonal has no code of its own and becomes two, horizontal first: up-left gives 8 and then 6.
// Zoom controls give an empty list, so they send nothing over the Ovrac link.
std::vector<uint8_t> PanTiltCommander::MotorCodes(int control) {
    switch (control) {
        case kPtzUpLeft:
            return {kMotorLeft, kMotorUp};
        case kPtzUp:
            return {kMotorUp};
        case kPtzUpRight:
            return {kMotorRight, kMotorUp};
        case kPtzLeft:
            return {kMotorLeft};
        case kPtzCenter:
            return {kMotorCenter};
        case kPtzRight:
            return {kMotorRight};
        case kPtzDownLeft:
            return {kMotorLeft, kMotorDown};
        case kPtzDown:
            return {kMotorDown};
        case kPtzDownRight:
            return {kMotorRight, kMotorDown};
        default:
            return {};
    }
}

std::optional<std::string> PanTiltCommander::DirectBody(int control, int pictureWidth) {
    if (control == kPtzZoomIn) {
        // The level stays within 0 to 2 and is remembered between calls. At a picture width of 640
        // zooming in always gives 1, even from level 2; at other widths it goes from 1 to 2 and
        // stays there.
        zoomLevel_ = std::min(zoomLevel_ + 1, 2);
        if (pictureWidth == 640) {
            zoomLevel_ = 1;
        }
        return "zoom=" + std::to_string(zoomLevel_);
    }
    if (control == kPtzZoomOut) {
        zoomLevel_ = std::max(zoomLevel_ - 1, 0);
        return "zoom=" + std::to_string(zoomLevel_);
    }
    if (IsPad(control)) {
        return "move=" + DirectionName(control) + "&ptspeed=18";
    }
    return std::nullopt;
}

void PanTiltCommander::OnPtzControl(int control, const PanTiltChannel& channel,
                                    const PanTiltSinks& sinks) {
    if (control < kPtzZoomIn || control > kPtzDownRight) {
        return;
    }
    switch (channel.connectionKind) {
        case 3:  // relay
            // Zoom is dropped here, since the relay is only sent direction names.
            if (channel.status >= kStatusConnected && IsPad(control) && sinks.queueRelayCommand) {
                sinks.queueRelayCommand(DirectionName(control));
            }
            return;
        case 1:  // QX
            DebugTraceFormat("SelectCameraID is %d,Channel_ID is %d\n", channel.channel,
                             channel.ovracChannel);
            // Any status other than 0 is enough on this route, while the other two need at least
            // kStatusConnected.
            if (channel.status == 0) {
                DebugTrace("QX IPCam not support PTZ\n");
                return;
            }
            DebugTrace("QX IPCam support PTZ\n");
            for (const uint8_t code : MotorCodes(control)) {
                if (sinks.sendMotor) {
                    sinks.sendMotor(channel.ovracChannel, code);
                }
            }
            return;
        default:
            break;
    }
    if (channel.status < kStatusConnected || !channel.supportsPanTilt) {
        return;
    }
    // Built once, outside the loop: the repeats post the same body, so one press moves the zoom by
    // at most one level.
    const std::optional<std::string> body = DirectBody(control, channel.pictureWidth);
    for (int i = 0; body && sinks.postDirect && i < kDirectRepeats; ++i) {
        sinks.postDirect(*body);
    }
}

// The highest selected index wins: with channels 0 and 2 selected the result is 2. The size is
// cast to int before 1 is subtracted, so an empty list starts at -1 and gives nullopt.
std::optional<int> PanTiltTargetChannel(const std::vector<bool>& selected) {
    for (int channel = static_cast<int>(selected.size()) - 1; channel >= 0; --channel) {
        if (selected[static_cast<std::size_t>(channel)]) {
            return channel;
        }
    }
    return std::nullopt;
}

void PostPanTiltCommand(const CameraHttpTarget& camera, const std::string& body,
                        const CameraCgiTimeouts& timeouts) {
    std::string reply;
    CameraCgiClient(camera, timeouts).HTTP_CGI_doPost(kPanTiltPath, body, reply);
}

// The parameter goes into the URL as it is, so the caller must pass it already encoded. The reply
// is dropped.
void GetPanTiltCommand(const CameraHttpTarget& camera, const std::string& parameter,
                       const CameraCgiTimeouts& timeouts) {
    std::string reply;
    CameraCgiClient(camera, timeouts)
        .HTTP_CGI_doRequest(std::string(kPanTiltPath) + "?" + parameter, reply);
}

}  // namespace ws
