#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "viewer/connections/CameraCgiReplies.h"
#include "viewer/shell/MessageBoxService.h"

namespace ws {

// Where a camera's configuration interface is and how to log in to it.
struct CameraHttpTarget {
    std::string host;  // cam_ip: a dotted address or a host name
    int webPort = 80;  // cam_webport
    std::string user;
    std::string password;
};

struct CameraCgiTimeouts {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds total{15000};
    std::chrono::milliseconds reachability{5000};
};

// Synchronous queries of a camera's HTTP configuration interface. Results: 0 or more
// on success, -1 when the request failed (camera unreachable, refused connection,
// local failure), -2 when a reply came but lacked the wanted value (the reply to a
// refused login is a reply). Credentials are passed to the HTTP layer as options and
// are sent only after the camera's challenge (Basic or Digest); they never appear in
// a URL or a trace. Objects are cheap; each call makes its own connection.
class CameraCgiClient {
  public:
    // Failures that the camera's paths report are shown in messageBoxes (none: not shown).
    explicit CameraCgiClient(CameraHttpTarget target, CameraCgiTimeouts timeouts = {},
                             MessageBoxService* messageBoxes = nullptr);

    // Makes a request give up (-1) soon after cancelled() turns true, e.g. at a stop.
    void SetCancel(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

    // GET of a path on the camera: 0 with the reply body (whatever the status), or -1.
    int HTTP_CGI_doRequest(const std::string& path, std::string& reply) const;
    // POST of a text body to a path on the camera: 0 with the reply body, or -1.
    int HTTP_CGI_doPost(const std::string& path, const std::string& body, std::string& reply) const;
    // A TCP connect to the web port within the reachability time-out.
    bool CheckConnection() const;

    int GetPrivateVideoPort(int& port) const;
    int GetFimrwareInfo(std::string& version, int& modelId, int& vendorId) const;
    int GetAnonymousFimrwareInfo(std::string& version, int& modelId, int& vendorId) const;
    int GetMaxUsers(int& limit, int& current) const;
    int GetImageResolution(int& width, int& height) const;
    int GetImageI1Resolution(int& width, int& height) const;
    int GetImageI2Resolution(int& width, int& height) const;
    // 1, -1 or -2; the defaults in info stay where the camera gives no usable value.
    int GetRTSPInfo(cgi::RtspInfo& info) const;
    int GetAnonymousLogin(int& flag) const;
    int GetMJPEGResolution(int& width, int& height, bool fromAnonymousPage) const;

    static std::string ParamListPath(const std::string& group);
    static constexpr const char* kAnonymousPath = "/camera-cgi/public/anonymous.cgi";

  private:
    int Perform(const std::string& path, const std::string* postBody, std::string& reply) const;
    int RequestGroup(const std::string& group, std::string& reply) const;
    int GetProfileResolution(const char* profile, int& width, int& height) const;
    void Show(const std::string& text) const;

    CameraHttpTarget target_;
    CameraCgiTimeouts timeouts_;
    MessageBoxService* messageBoxes_;
    std::function<bool()> cancelled_;
};

}  // namespace ws
