/*
 * Supplies the fixtures shared by the camera configuration tests: English texts, search options
 * bound to this host, a filler for directly connected cameras, hand-built discovery replies and a
 * page that logs calls. FakeCamera's two replies carry the same MAC, which is what ties the web
 * port in one to the camera described in the other.
 */
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestApplication.h"
#include "viewer/config/ConfigureCamerasPage.h"
#include "viewer/connections/LanDiscovery.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"

namespace configtest {

// English texts from the source tree.
inline ws::shell::LanguageTextStore& englishTexts() {
    // Built on first use and never deleted, so the returned reference stays valid until the
    // process ends.
    static ws::shell::LanguageTextStore* store = [] {
        auto* texts = new ws::shell::LanguageTextStore(std::filesystem::path(WS_SOURCE_DIR) /
                                                       "viewer" / "res");
        texts->SwitchLanguage(0x0409);
        return texts;
    }();
    return *store;
}

inline std::string english(const char* section, const char* key) {
    return englishTexts().GetText(section, key);
}

// A search that never leaves this host: replies are fed with Dispatch.
inline ws::LanDiscoveryOptions loopbackSearch() {
    ws::LanDiscoveryOptions options;
    options.port = 0;
    options.broadcastAddress = 0x7F000001u;
    options.searchPause = std::chrono::milliseconds(0);
    options.receivePoll = std::chrono::milliseconds(20);
    return options;
}

// Address and host name get the same text, as after typing an address on the page. The defaults
// give a complete entry whose format box has three entries.
inline void setDirect(CameraEntry& camera, const std::string& name, const std::string& ip,
                      const std::string& login = "operator", const std::string& password = "s3cret",
                      uint16_t webPort = 80, int modelKind = 25, int brand = 0, int format = 0) {
    camera.cam_name = name;
    camera.cam_ip = ip;
    camera.cam_hostname = ip;
    camera.cam_login = login;
    camera.cam_passwd = password;
    camera.cam_webport = webPort;
    camera.cam_type = modelKind;
    camera.cam_model = brand;
    camera.KX7752_DualMode = format;
}

// A device-information reply and an address reply of a camera on the network.
struct FakeCamera {
    std::array<uint8_t, 6> mac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    std::string name = "Lobby";
    std::array<uint8_t, 4> address{192, 0, 2, 17};
    uint8_t brand = 0;
    uint8_t modelCode = 25;
    uint8_t poe = 2;  // no remap
    uint16_t webPort = 0;

    // Ten header bytes, then a 66-byte body with the name at 0 and the address at 32. The name
    // must fit those 32 bytes; the zero fill pads it.
    std::vector<uint8_t> deviceReply() const {
        std::vector<uint8_t> bytes(10 + 66, 0);
        std::copy(mac.begin(), mac.end(), bytes.begin());
        bytes[6] = 1;
        bytes[7] = 4;
        std::copy(name.begin(), name.end(), bytes.begin() + 10);
        std::copy(address.begin(), address.end(), bytes.begin() + 10 + 32);
        bytes[10 + 56] = brand;
        bytes[10 + 58] = 5;
        bytes[10 + 59] = modelCode;
        bytes[10 + 65] = poe;
        return bytes;
    }
    std::vector<uint8_t> addressReply() const {
        std::vector<uint8_t> bytes(10 + 388, 0);
        std::copy(mac.begin(), mac.end(), bytes.begin());
        bytes[6] = 1;
        bytes[7] = 2;
        // The port goes high byte first: 8081 is 0x1F91, sent as 0x1F, 0x91.
        bytes[10 + 78] = static_cast<uint8_t>(webPort >> 8);
        bytes[10 + 79] = static_cast<uint8_t>(webPort & 0xFF);
        return bytes;
    }
};

// A page of another tab that logs what its dialog asks of it, as "<name>.<call>".
class LoggingPage : public ConfigureCamerasPage {
  public:
    // The log is held by reference and must outlive any call the page receives.
    LoggingPage(std::string name, std::vector<std::string>& log, QWidget* parent)
        : ConfigureCamerasPage(parent), name_(std::move(name)), log_(log) {}
    bool OnApply() override {
        Log("apply");
        return true;
    }
    void OnCancel() override { Log("cancel"); }

  protected:
    void Log(const std::string& call) { log_.push_back(name_ + "." + call); }

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

}  // namespace configtest
