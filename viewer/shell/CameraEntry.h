#pragma once

#include <cstdint>

#include "viewer/shell/SharedValue.h"

// The settings of one channel's camera. Fields named as their INI keys are stored in
// "cam<channel>"; the others are run-time words of the channel.
struct CameraEntry {
    SharedText cam_name;
    SharedText cam_ip;
    SharedText cam_hostname;
    SharedNumber<uint16_t> cam_port;
    SharedNumber<int> cam_model;  // brand column of the model name table, 0 to 29
    SharedNumber<int> cam_type;   // model kind, 0 to 44
    SharedText cam_login;
    SharedText cam_passwd;
    SharedNumber<int> cam_mute;
    SharedNumber<int> cam_video_only;
    SharedNumber<uint16_t> cam_webport;
    // Stream mode: 0 MJPEG, 1 MPEG-4, 2 H.264; -1 no choice made.
    SharedNumber<int> KX7752_DualMode;

    // The channel's pending reconnect, raised before a settings change stops it and taken
    // by its stop or its ending threads; not stored.
    SharedNumber<int> reconnectFlag;

    SharedNumber<int> Nyx_Enable;
    SharedText Nyx_CameraID;
    SharedText Nyx_Password;
    SharedNumber<int> QX_Enable;
    SharedText QX_CameraID;  // nine decimal digits
    SharedText QX_Password;

    // The camera's answer to the anonymous-login query of the connect thread; not stored.
    SharedNumber<int> anonymousLogin;
};
