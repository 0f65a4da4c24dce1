/*
 * Lets a test drive a tile without the rest of the program. The fakes answer the tile's questions
 * from public fields and write the commands, messages and traces they receive into lists. A test
 * sets the fields, hands the fakes to the tile, draws a picture and then reads the lists or the
 * converted image. The picture helpers build 4:2:0 input in memory, and the pixel helpers judge
 * the output by colour or by mean difference.
 */
#pragma once

// Stand-ins for the program around a tile: a recording channel control and services.

#include <QApplication>
#include <QImage>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "viewer/shell/ChannelControl.h"
#include "viewer/shell/MessageBoxService.h"
#include "viewer/shell/TilePictureOutput.h"
#include "viewer/shell/TileServices.h"

namespace ws::test {

// Created on the first call and shared by later ones. QApplication keeps references to argc and
// argv, so these are static too and outlive the call.
inline QApplication& App() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// A member placed first in a fixture so that the application exists before any widget.
struct AppReady {
    AppReady() { App(); }
};

// The tile's services and the message-box service of its channel's decoders: every box
// lands in messages.
class FakeServices : public TileServices, public MessageBoxService {
  public:
    // Answers Ok at once, so the caller never waits for a user. The lock is taken inside
    // ShowMessage; it is not recursive, so do not hold it when calling this.
    MessageBoxAnswer show(std::string_view text, std::string_view, MessageBoxButtons) override {
        ShowMessage(std::string(text));
        return MessageBoxAnswer::Ok;
    }
    void post(std::string_view text, std::string_view) override { ShowMessage(std::string(text)); }
    // Makes the lookup itself visible: section "Menu" and key "Open" give "<Menu/Open>".
    std::string Text(const std::string& section, const std::string& key) const override {
        return "<" + section + "/" + key + ">";
    }
    void ShowMessage(const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(text);
    }
    std::optional<std::string> RecordPath() const override { return recordPath; }
    bool ChannelScanRunning() const override { return scanRunning; }
    void Trace(const std::string& text) override {
        std::lock_guard<std::mutex> guard(lock);
        traces.push_back(text);
    }
    // Returns a copy made under the lock, so the caller can walk it while another thread adds
    // messages.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> guard(lock);
        return messages;
    }

    std::optional<std::string> recordPath;
    bool scanRunning = false;
    // Guards messages and traces only; set recordPath and scanRunning before another thread reads
    // them.
    std::mutex lock;
    std::vector<std::string> messages;
    std::vector<std::string> traces;
};

class FakeControl : public ChannelControl {
  public:
    int Status() const override { return status; }
    // Goes into calls as well, for example "status 3"; writing the field directly leaves no entry.
    void SetStatus(int s) override {
        status = s;
        calls.push_back("status " + std::to_string(s));
    }
    int Kind() const override { return kind; }
    TileMenuState MenuState() const override { return menu; }
    void ConnectDirect() override { calls.push_back("ConnectDirect"); }
    void ConnectQx() override { calls.push_back("ConnectQx"); }
    void StartRelayThread() override { calls.push_back("StartRelayThread"); }
    void DropConnection() override { calls.push_back("DropConnection"); }
    bool StopChannel() override {
        calls.push_back("StopChannel");
        return false;
    }
    void ResetConnectInfo() override { calls.push_back("ResetConnectInfo"); }
    void WaitThreadEnd() override { calls.push_back("WaitThreadEnd"); }
    // Reading clears the flag: after a test sets it to true, the first call returns true and the
    // next one false.
    bool TakeReconnectNeeded() override { return std::exchange(reconnectNeeded, false); }
    void ResetCameraSettings() override { calls.push_back("ResetCameraSettings"); }
    void StartManualRecord() override { calls.push_back("StartManualRecord"); }
    void StopManualRecord() override { calls.push_back("StopManualRecord"); }
    bool ClickSuppressed() const override { return suppressed; }
    bool SupportsPanTilt() const override { return panTilt; }
    bool SupportsZoom() const override { return zoom; }
    // Kept apart from calls, so the order between the two lists is not recorded.
    void SendPanTilt(const std::string& parameter) override { panTiltSent.push_back(parameter); }
    bool CameraAddressConfigured() const override { return addressConfigured; }
    bool AnyRecorderRecording() const override { return recording; }
    bool ShowsClock() const override { return clock; }
    bool TakeSnapshotRequest() override { return std::exchange(snapshotRequest, false); }
    std::string CameraName() const override { return name; }

    int status = kStatusNoSignal;
    int kind = kKindDirect;
    TileMenuState menu;
    bool reconnectNeeded = false;
    bool suppressed = false;
    bool panTilt = false;
    bool zoom = false;
    bool addressConfigured = true;
    bool recording = false;
    bool clock = false;
    bool snapshotRequest = false;
    std::string name = "Gate: North";
    std::vector<std::string> calls;
    std::vector<std::string> panTiltSent;
};

// The planes of a 4:2:0 picture whose two chroma planes are one.
inline PicturePlanes Planes420(const uint8_t* luma, const uint8_t* chroma, int width) {
    PicturePlanes planes;
    planes.data[0] = luma;
    planes.data[1] = chroma;
    planes.data[2] = chroma;
    planes.lineSize[0] = width;
    planes.lineSize[1] = width / 2;
    planes.lineSize[2] = width / 2;
    return planes;
}

// A 4:2:0 picture of one luma value and neutral chroma; `luma` may be changed in place.
struct FlatPicture {
    FlatPicture(int w, int h, uint8_t value = 128)
        : width(w),
          height(h),
          luma(static_cast<std::size_t>(w) * h, value),
          chroma(static_cast<std::size_t>(w / 2) * (h / 2), 128),
          planes(Planes420(luma.data(), chroma.data(), w)) {}
    int width;
    int height;
    std::vector<uint8_t> luma;
    std::vector<uint8_t> chroma;
    // Must stay declared after luma and chroma, because it is initialised from their data
    // pointers. Resizing those vectors, or copying the struct, leaves it pointing at the old
    // buffers.
    PicturePlanes planes;
};

// Overlay colours in a converted picture.
inline bool IsGreen(QRgb p) {
    // Grey and white pass neither colour test, since equal channels cannot be both above 150 and
    // below 100.
    return qGreen(p) > 150 && qRed(p) < 100 && qBlue(p) < 100;
}
inline bool IsRed(QRgb p) {
    return qRed(p) > 150 && qGreen(p) < 100 && qBlue(p) < 100;
}
// Pixels of the area that pass the test.
inline int Count(const QImage& image, const QRect& area, bool (*test)(QRgb)) {
    // QRect's bottom and right are inclusive: QRect(3, 4, 60, 15) covers x 3 to 62 and y 4 to 18.
    // The area must lie inside the image.
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            n += test(image.pixel(x, y)) ? 1 : 0;
        }
    }
    return n;
}

// Mean absolute difference of the B, G and R bytes of a 32-bit picture against raw
// BGRA bytes of the same size.
inline double MeanDifferenceBgr(const QImage& picture, const std::vector<uint8_t>& bgra) {
    const int w = picture.width();
    const int h = picture.height();
    // The huge result makes any tolerance check fail instead of reading past the buffer. The null
    // test also catches an empty picture against empty bytes, which would otherwise divide by
    // zero.
    if (picture.isNull() || bgra.size() != static_cast<std::size_t>(w) * h * 4) {
        return 1e9;
    }
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = picture.constScanLine(y);
        const uint8_t* ref = bgra.data() + static_cast<std::size_t>(y) * w * 4;
        for (int x = 0; x < w * 4; ++x) {
            // Skips the fourth byte of each pixel, hence the 3 in the divisor: one byte off by 6
            // in a 2 x 1 picture gives 6 / 6 = 1.0.
            if (x % 4 != 3) {
                sum += std::abs(static_cast<int>(row[x]) - static_cast<int>(ref[x]));
            }
        }
    }
    return sum / (static_cast<double>(w) * h * 3);
}

}  // namespace ws::test
