#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "viewer/connections/CameraCgiClient.h"

namespace ws {

// The zoom and pan/tilt controls of the main window's pad.
enum PanTiltControl : int {
    kPtzZoomIn = 1180,
    kPtzZoomOut = 1181,
    kPtzUpLeft = 1182,
    kPtzUp = 1183,
    kPtzUpRight = 1184,
    kPtzLeft = 1185,
    kPtzCenter = 1186,
    kPtzRight = 1187,
    kPtzDownLeft = 1188,
    kPtzDown = 1189,
    kPtzDownRight = 1190,
};

// The selected channel as the pad sees it.
struct PanTiltChannel {
    int channel = 0;
    int connectionKind = 0;  // 0 direct, 1 QX, 3 relay
    int status = 0;
    bool supportsPanTilt = false;
    int pictureWidth = 0;  // of the camera's video parameter block
    int ovracChannel = 0;
};

// Where the commands go, by connection kind.
struct PanTiltSinks {
    std::function<void(const std::string& direction)> queueRelayCommand;  // relay cameras
    std::function<void(int ovracChannel, uint8_t motorCode)> sendMotor;   // QX cameras
    std::function<void(const std::string& body)> postDirect;              // one POST
};

// Turns a click on the pad into commands for the selected channel's camera. Holds the
// program's zoom level (1 at start, 0 to 2), shared by every channel.
class PanTiltCommander {
  public:
    static constexpr int kDirectRepeats = 5;

    // Nothing happens for a control outside the pad.
    void OnPtzControl(int control, const PanTiltChannel& channel, const PanTiltSinks& sinks);
    int ZoomLevel() const { return zoomLevel_; }

    // The direction name of a pad control ("upleft" ... "downright"); empty for others.
    static std::string DirectionName(int control);
    // The QX motor codes of a pad control, horizontal first.
    static std::vector<uint8_t> MotorCodes(int control);

  private:
    std::optional<std::string> DirectBody(int control, int pictureWidth);

    int zoomLevel_ = 1;
};

// The highest-numbered selected channel, or nullopt when none is selected.
std::optional<int> PanTiltTargetChannel(const std::vector<bool>& selected);

inline constexpr const char* kPanTiltPath = "/camera-cgi/com/ptz.cgi";

// One pan/tilt command to a directly connected camera: the pad's POST of a body, or the
// tile's GET with the parameter as query. The reply is not used; the login goes as HTTP
// credentials, never in the URL.
void PostPanTiltCommand(const CameraHttpTarget& camera, const std::string& body,
                        const CameraCgiTimeouts& timeouts = {});
void GetPanTiltCommand(const CameraHttpTarget& camera, const std::string& parameter,
                       const CameraCgiTimeouts& timeouts = {});

}  // namespace ws
