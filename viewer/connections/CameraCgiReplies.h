#pragma once

#include <string>
#include <string_view>

namespace ws {

// Readers of the camera's configuration replies. Results follow the camera query
// convention: 0 or more on success, -2 when the reply lacks the wanted value (the
// image resolution readers answer -1 for every failure). Outputs change only on
// success. Values that cannot be right (ports outside 1-65535, picture sizes outside
// 1-8192) count as missing.
namespace cgi {

constexpr int kMaxPictureSide = 8192;

int ParsePrivateVideoPort(std::string_view reply, int& port);
int ParseFirmwareInfo(std::string_view reply, std::string& version, int& modelId, int& vendorId);
int ParseMaxUsers(std::string_view reply, int& limit, int& current);
// profile: "I0", "I1" or "I2".
int ParseImageResolution(std::string_view reply, std::string_view profile, int& width, int& height);

// RTSP settings; the defaults stay where the camera names no usable value.
struct RtspInfo {
    int enabled = 0;
    std::string port = "554";
    std::string path = "ipcam.sdp";
    std::string h264Path = "ipcam_h264.sdp";
    std::string udpPortRange = "50000-60000";
};
// 1, or -2 when the Enable line is missing.
int ParseRtspInfo(std::string_view reply, RtspInfo& info);

// The anonymous page: flag = root/anonymousLogin; 0 when it is non-zero, else -2.
int ParseAnonymousLogin(std::string_view xml, int& flag);
int ParseAnonymousFirmwareInfo(std::string_view xml, std::string& version, int& modelId,
                               int& vendorId);
// MJPEG picture size from the anonymous page (root/Video/MJPEG) or from the "Video"
// group (Video/MJPEG); -2 when a side is 0 or unusable.
int ParseMjpegResolution(std::string_view xml, bool fromAnonymousPage, int& width, int& height);

}  // namespace cgi
}  // namespace ws
