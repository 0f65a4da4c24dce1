/*
 * Queries a camera over HTTP and hands the reply text to the parsers in cgi. Each getter builds a
 * path and goes through Perform, which sets up a new curl handle, runs one blocking transfer and
 * returns the body. A failed transfer ends the getter with -1; otherwise the parser's result is
 * passed on unchanged. The HTTP status is not looked at, so an error page also reaches the parser
 * and is turned down there for lacking the wanted value.
 */
#include "viewer/connections/CameraCgiClient.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

#include "platform/TcpSocket.h"

namespace ws {

namespace {

// 1048576 bytes; a reply that would grow beyond this fails as a whole instead of being cut.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

void InitialiseCurlOnce() {
    static std::once_flag once;
    // curl_easy_init would otherwise run the global setup itself, which must not happen on several
    // threads at once in libcurl builds where that setup is not thread-safe.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Host names and dotted addresses only: nothing that could change the URL's meaning.
bool IsPlainHost(const std::string& host) {
    if (host.empty() || host.size() > 253) {
        return false;
    }
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
            return false;
        }
    }
    return true;
}

// curl calls this once per received piece, so the size check has to count what earlier calls
// stored. Returning fewer bytes than were handed over makes curl_easy_perform fail, and Perform
// then drops the partial body.
size_t CollectBody(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<std::string*>(target);
    const size_t bytes = size * count;
    if (body->size() + bytes > kMaxReplyBytes) {
        return 0;  // ends the transfer with an error
    }
    body->append(data, bytes);
    return bytes;
}

// curl calls this repeatedly during a transfer, also while no data moves, on the thread that makes
// the request. A nonzero result aborts the transfer, so the check should be quick and must not
// block.
int CheckCancel(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* check = static_cast<const std::function<bool()>*>(cancelled);
    return (*check)() ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

CameraCgiClient::CameraCgiClient(CameraHttpTarget target, CameraCgiTimeouts timeouts,
                                 MessageBoxService* messageBoxes)
    : target_(std::move(target)), timeouts_(timeouts), messageBoxes_(messageBoxes) {}

void CameraCgiClient::Show(const std::string& text) const {
    if (messageBoxes_ != nullptr) {
        messageBoxes_->show(text, {}, MessageBoxButtons::Ok);
    }
}

// The group is appended as it is, so a caller has to percent-encode special characters itself, as
// GetPrivateVideoPort does.
std::string CameraCgiClient::ParamListPath(const std::string& group) {
    return "/camera-cgi/admin/param.cgi?action=list&group=" + group;
}

int CameraCgiClient::HTTP_CGI_doRequest(const std::string& path, std::string& reply) const {
    return Perform(path, nullptr, reply);
}

int CameraCgiClient::HTTP_CGI_doPost(const std::string& path, const std::string& body,
                                     std::string& reply) const {
    return Perform(path, &body, reply);
}

// A null postBody makes a GET, anything else a POST, even an empty body. The caller's reply is
// replaced only on success and keeps its old text on every -1.
int CameraCgiClient::Perform(const std::string& path, const std::string* postBody,
                             std::string& reply) const {
    if (!IsPlainHost(target_.host) || target_.webPort < 1 || target_.webPort > 65535) {
        return -1;
    }
    InitialiseCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        Show("Failed to create Msxml2.XMLHTTP object!");
        return -1;
    }
    const std::string url = "http://" + target_.host + ":" + std::to_string(target_.webPort) + path;
    std::string body;
    CURL* h = curl.get();
    // The chain stops at the first option that curl refuses, so no request goes out with a setting
    // missing, such as a time-out. NOPROXY "*" ignores proxies set in the environment, NOSIGNAL
    // keeps time-outs from using signals in a threaded program, and without FOLLOWLOCATION a
    // redirect is returned as the reply itself. POSTFIELDS keeps only the pointer, so the caller's
    // body must stay alive and unchanged until the transfer ends; its size is set explicitly, so
    // curl does not measure it as a C string.
    const bool configured =
        curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_USERNAME, target_.user.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PASSWORD, target_.password.c_str()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(timeouts_.connect.count())) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts_.total.count())) ==
            CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, CollectBody) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK &&
        (postBody == nullptr ||
         (curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(postBody->size())) ==
              CURLE_OK &&
          curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody->c_str()) == CURLE_OK));
    // curl leaves progress calls off by default, so NOPROGRESS 0 is needed for CheckCancel to run
    // at all. The handle holds the address of cancelled_, which therefore must not be replaced
    // while a request runs.
    const bool cancellable =
        !cancelled_ || (curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, CheckCancel) == CURLE_OK &&
                        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cancelled_) == CURLE_OK &&
                        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK);
    if (!configured || !cancellable) {
        Show("Failed to open http request!");
        return -1;
    }
    if (curl_easy_perform(h) != CURLE_OK) {
        return -1;  // unreachable, refused, timed out or over-long: no reply
    }
    reply = std::move(body);
    return 0;
}

// Proves only that the port accepts a connection, not that the login or the interface works. The
// range check has to come before the cast, which would turn 65536 into 0.
bool CameraCgiClient::CheckConnection() const {
    if (!IsPlainHost(target_.host) || target_.webPort < 1 || target_.webPort > 65535) {
        return false;
    }
    return platform::TcpSocket::CanConnect(target_.host, static_cast<uint16_t>(target_.webPort),
                                           timeouts_.reachability);
}

int CameraCgiClient::RequestGroup(const std::string& group, std::string& reply) const {
    return HTTP_CGI_doRequest(ParamListPath(group), reply);
}

int CameraCgiClient::GetPrivateVideoPort(int& port) const {
    // Probing first lets an unreachable camera fail within the reachability time-out, before any
    // HTTP request is set up.
    if (!CheckConnection()) {
        return -1;
    }
    std::string reply;
    // The group ends with CR LF, sent encoded so that it cannot end the request line.
    if (RequestGroup("System.PrivateVideoPort%0D%0A", reply) != 0) {
        return -1;
    }
    return cgi::ParsePrivateVideoPort(reply, port);
}

int CameraCgiClient::GetFimrwareInfo(std::string& version, int& modelId, int& vendorId) const {
    std::string reply;
    if (RequestGroup("Properties.Firmware", reply) != 0) {
        return -1;
    }
    return cgi::ParseFirmwareInfo(reply, version, modelId, vendorId);
}

// Gets the same three values as GetFimrwareInfo, but from an XML page instead of a key=value list,
// hence the separate parser.
int CameraCgiClient::GetAnonymousFimrwareInfo(std::string& version, int& modelId,
                                              int& vendorId) const {
    std::string reply;
    if (HTTP_CGI_doRequest(kAnonymousPath, reply) != 0) {
        return -1;
    }
    return cgi::ParseAnonymousFirmwareInfo(reply, version, modelId, vendorId);
}

int CameraCgiClient::GetMaxUsers(int& limit, int& current) const {
    std::string reply;
    if (RequestGroup("Properties.VideoServer", reply) != 0) {
        return -1;
    }
    return cgi::ParseMaxUsers(reply, limit, current);
}

int CameraCgiClient::GetProfileResolution(const char* profile, int& width, int& height) const {
    std::string reply;
    if (RequestGroup(std::string("Image.") + profile + ".Appearance", reply) != 0) {
        return -1;
    }
    return cgi::ParseImageResolution(reply, profile, width, height);
}

int CameraCgiClient::GetImageResolution(int& width, int& height) const {
    return GetProfileResolution("I0", width, height);
}

int CameraCgiClient::GetImageI1Resolution(int& width, int& height) const {
    return GetProfileResolution("I1", width, height);
}

int CameraCgiClient::GetImageI2Resolution(int& width, int& height) const {
    return GetProfileResolution("I2", width, height);
}

int CameraCgiClient::GetRTSPInfo(cgi::RtspInfo& info) const {
    std::string reply;
    if (RequestGroup("Network.RTSP", reply) != 0) {
        return -1;
    }
    // Success is 1 here, unlike the 0 of the other getters, so callers should test for a negative
    // result.
    return cgi::ParseRtspInfo(reply, info);
}

int CameraCgiClient::GetAnonymousLogin(int& flag) const {
    std::string reply;
    if (HTTP_CGI_doRequest(kAnonymousPath, reply) != 0) {
        return -1;
    }
    // After a reply, flag is overwritten even when the result is -2; after a failed request it
    // keeps its value.
    return cgi::ParseAnonymousLogin(reply, flag);
}

int CameraCgiClient::GetMJPEGResolution(int& width, int& height, bool fromAnonymousPage) const {
    std::string reply;
    // The two pages nest the size differently, so the parser has to be given the same flag that
    // chose the path.
    const std::string path = fromAnonymousPage ? kAnonymousPath : ParamListPath("Video");
    if (HTTP_CGI_doRequest(path, reply) != 0) {
        Show("HTTP_CGI_doRequest failed");
        return -1;
    }
    return cgi::ParseMjpegResolution(reply, fromAnonymousPage, width, height);
}

}  // namespace ws
