#pragma once

// The model-kind sets: what a camera of a model kind (cam_type, 0 to 44) can do.
// Kinds 0 to 10 form the JPEG-pull family; a kind outside 0 to 44 is in no set.
namespace model_kind {

constexpr int kCount = 45;

constexpr bool inRange(int kind, int first, int last) {
    return kind >= first && kind <= last;
}

// RTSP cameras with pan/tilt.
constexpr bool isRtspPanTilt(int kind) {
    return inRange(kind, 19, 21) || inRange(kind, 28, 33) || inRange(kind, 36, 38);
}
// RTSP cameras without pan/tilt.
constexpr bool isRtspFixed(int kind) {
    return inRange(kind, 22, 27) || inRange(kind, 39, 44);
}
// Cameras whose A/V control login uses the longer message variant.
constexpr bool isOldAvControl(int kind) {
    return inRange(kind, 15, 16);
}
// Cameras without sound.
constexpr bool isSilent(int kind) {
    return inRange(kind, 17, 18);
}
// JPEG-pull cameras with pan, tilt and zoom.
constexpr bool isPtzPanel(int kind) {
    return inRange(kind, 9, 10);
}
// Cameras that only give MJPEG over HTTP.
constexpr bool isHttpMjpegOnly(int kind) {
    return inRange(kind, 34, 35);
}
// The MPEG-4 family: stream mode (MJPEG, MPEG-4, H.264) selectable.
constexpr bool isMpeg4(int kind) {
    return inRange(kind, 11, 33) || inRange(kind, 36, 44);
}
constexpr bool supportsAudio(int kind) {
    return isMpeg4(kind) && !isSilent(kind);
}
constexpr bool supportsPanTilt(int kind) {
    return inRange(kind, 9, 10) || inRange(kind, 13, 16) || isRtspPanTilt(kind);
}
constexpr bool supportsZoom(int kind) {
    return inRange(kind, 9, 10) || inRange(kind, 13, 14);
}

}  // namespace model_kind
