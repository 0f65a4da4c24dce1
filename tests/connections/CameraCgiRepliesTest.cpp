// Readers of the camera's configuration replies and the XML value lookup.
#include <gtest/gtest.h>

#include <string>

#include "viewer/connections/CameraCgiReplies.h"
#include "viewer/connections/MsxmlValueLookup.h"

namespace ws::cgi {
namespace {

// A result of 0 comes with the port, and -2 leaves the caller's value alone. The line is accepted
// with or without a line end and after a comment line. Text without the key, a value that isn't a
// number, and the ports 0 and 70000, which lie outside the valid range, are refused.
TEST(CameraCgiReplies, PrivateVideoPort) {
    struct Case {
        const char* reply;
        int result;
        int port;
    };
    const Case cases[] = {
        {"System.PrivateVideoPort=4321", 0, 4321},
        {"System.PrivateVideoPort=4321\r\n", 0, 4321},
        {"# note\nSystem.PrivateVideoPort=80\n", 0, 80},
        {"<html><body>401 Unauthorized</body></html>", -2, -1},
        {"System.PrivateVideoPort=0\n", -2, -1},
        {"System.PrivateVideoPort=70000\n", -2, -1},
        {"System.PrivateVideoPort=abc\n", -2, -1},
        {"", -2, -1},
    };
    for (const Case& c : cases) {
        // Reset for each case, so that -1 afterwards proves a refused reply wrote nothing.
        int port = -1;
        EXPECT_EQ(ParsePrivateVideoPort(c.reply, port), c.result) << c.reply;
        EXPECT_EQ(port, c.port) << c.reply;
    }
}

// The three properties are needed together. The outputs are set just when all of them are read, so
// a caller never sees a new version beside an old model.
TEST(CameraCgiReplies, FirmwareInfo) {
    std::string version = "old";
    int model = -1;
    int vendor = -1;
    EXPECT_EQ(ParseFirmwareInfo("Properties.Firmware.Version=2.1.7\r\n"
                                "Properties.Firmware.ModelID=12\r\n"
                                "Properties.Firmware.VendorID=3\r\n",
                                version, model, vendor),
              0);
    EXPECT_EQ(version, "2.1.7");
    EXPECT_EQ(model, 12);
    EXPECT_EQ(vendor, 3);

    // Each reply breaks one condition: vendor missing, last line not ended, version missing, model
    // not a number, or no properties at all. The unended line matters because a reply cut off in
    // the middle of a number could otherwise pass as a shorter number.
    const char* incomplete[] = {
        "Properties.Firmware.Version=1\nProperties.Firmware.ModelID=4\n",
        "Properties.Firmware.Version=1\nProperties.Firmware.ModelID=4\n"
        "Properties.Firmware.VendorID=3",  // no line end
        "Properties.Firmware.ModelID=4\nProperties.Firmware.VendorID=3\n",
        "Properties.Firmware.Version=1\nProperties.Firmware.ModelID=x\n"
        "Properties.Firmware.VendorID=3\n",
        "<html>401</html>",
    };
    // The outputs still hold 2.1.7, 12 and 3 from the good reply, and must keep them though some
    // of these replies contain valid parts.
    for (const char* reply : incomplete) {
        EXPECT_EQ(ParseFirmwareInfo(reply, version, model, vendor), -2) << reply;
        EXPECT_EQ(version, "2.1.7");
        EXPECT_EQ(model, 12);
        EXPECT_EQ(vendor, 3);
    }
}

TEST(CameraCgiReplies, MaxUsersAndResolution) {
    int limit = -1;
    int current = -1;
    // Here the last line may lack its line end, unlike in the firmware reply.
    EXPECT_EQ(ParseMaxUsers("Properties.VideoServer.MaxUsers=10\n"
                            "Properties.VideoServer.CurrentUsers=3",
                            limit, current),
              0);
    EXPECT_EQ(limit, 10);
    EXPECT_EQ(current, 3);
    EXPECT_EQ(ParseMaxUsers("Properties.VideoServer.Other=1\n", limit, current), -2);

    int width = -1;
    int height = -1;
    // The profile name is part of the key that is searched for, so "I1" must not match a line for
    // I0. This reader reports failure as -1, where the others in these tests use -2.
    EXPECT_EQ(ParseImageResolution("root.Image.I1.Appearance.Resolution=640x480\r\n", "I1", width,
                                   height),
              0);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // Refused are another profile's line, a size without a height, a width of 0 and a width of
    // 99999.
    for (const char* bad : {"root.Image.I0.Appearance.Resolution=640x480\n",  // other profile
                            "root.Image.I1.Appearance.Resolution=640\n",
                            "root.Image.I1.Appearance.Resolution=0x480\n",
                            "root.Image.I1.Appearance.Resolution=99999x480\n"}) {
        EXPECT_EQ(ParseImageResolution(bad, "I1", width, height), -1) << bad;
    }
    EXPECT_EQ(width, 640);
}

// Success is 1 here, not 0. Port and UDP range stay text: "40000-41000" is passed on unsplit.
TEST(CameraCgiReplies, RtspInfo) {
    RtspInfo info;
    EXPECT_EQ(ParseRtspInfo("Network.RTSP.Enable=1\r\nNetwork.RTSP.Port=8554\r\n"
                            "Network.RTSP.Path=live.sdp\r\nNetwork.RTSP.H264Path=h.sdp\r\n"
                            "Network.RTSP.UDPPort=40000-41000\r\n",
                            info),
              1);
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(info.port, "8554");
    EXPECT_EQ(info.path, "live.sdp");
    EXPECT_EQ(info.h264Path, "h.sdp");
    EXPECT_EQ(info.udpPortRange, "40000-41000");

    // A bad optional value doesn't fail the reply: port 99999 gives way to "554", and a path with
    // a space to "ipcam.sdp". The result is 1 even with Enable=0, so callers must look at the
    // enabled field to learn whether RTSP is on.
    RtspInfo defaults;
    EXPECT_EQ(ParseRtspInfo("Network.RTSP.Enable=0\nNetwork.RTSP.Port=99999\n"
                            "Network.RTSP.Path=a b\r\nInjected: x\n",
                            defaults),
              1);
    EXPECT_EQ(defaults.enabled, 0);
    EXPECT_EQ(defaults.port, "554");
    EXPECT_EQ(defaults.path, "ipcam.sdp");

    // The Enable line is the one that can't be left out, and it needs its line end.
    RtspInfo missing;
    EXPECT_EQ(ParseRtspInfo("Network.RTSP.Port=554\n", missing), -2);
    EXPECT_EQ(ParseRtspInfo("Network.RTSP.Enable=1", missing), -2);
}

const char* const kAnonymousPage =
    "<?xml version=\"1.0\"?><root><anonymousLogin>1</anonymousLogin>"
    "<SystemInfo><Firmware><Version>2.0</Version><modelID>11</modelID><vendorID>4</vendorID>"
    "</Firmware></SystemInfo><Video><MJPEG><width>640</width><height>480</height></MJPEG>"
    "</Video></root>";

// One page serves three readers, each picking its own elements. For the login flag, -2 has two
// meanings: with a flag of 0 the page was read but doesn't allow anonymous login, whereas text
// that isn't XML also gives -2. The result alone therefore can't tell them apart.
TEST(CameraCgiReplies, AnonymousPage) {
    int flag = -1;
    EXPECT_EQ(ParseAnonymousLogin(kAnonymousPage, flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(ParseAnonymousLogin("<root><anonymousLogin>0</anonymousLogin></root>", flag), -2);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(ParseAnonymousLogin("not xml", flag), -2);

    std::string version;
    int model = 0;
    int vendor = 0;
    EXPECT_EQ(ParseAnonymousFirmwareInfo(kAnonymousPage, version, model, vendor), 0);
    EXPECT_EQ(version, "2.0");
    EXPECT_EQ(model, 11);
    EXPECT_EQ(vendor, 4);
    // All three elements are present, but a vendor of 0 counts as a failure.
    EXPECT_EQ(ParseAnonymousFirmwareInfo(
                  "<root><SystemInfo><Firmware><Version>2</Version><modelID>3</modelID>"
                  "<vendorID>0</vendorID></Firmware></SystemInfo></root>",
                  version, model, vendor),
              -2);

    int width = 0;
    int height = 0;
    EXPECT_EQ(ParseMjpegResolution(kAnonymousPage, true, width, height), 0);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // A width of 0 is refused even though the height is valid.
    EXPECT_EQ(ParseMjpegResolution(
                  "<root><Video><MJPEG><width>0</width><height>480</height></MJPEG></Video></root>",
                  false, width, height),
              -2);
}

// The lookup goes through the elements in document order and moves to the next name each time the
// current one is met. For a, b it passes r, meets a, then takes the b inside it and returns "x",
// never reaching the later "y".
TEST(MsxmlValueLookup, FollowsNamesInDocumentOrder) {
    struct Case {
        const char* xml;
        std::vector<std::string> path;
        bool found;
        const char* text;
    };
    const Case cases[] = {
        {"<Video><MJPEG><width>320</width></MJPEG></Video>",
         {"Video", "MJPEG", "width"},
         true,
         "320"},
        // MJPEG before Video: the level never falls, so the path is not matched.
        {"<r><MJPEG><width>1</width></MJPEG><Video><width>2</width></Video></r>",
         {"Video", "MJPEG", "width"},
         false,
         ""},
        // The names need not be direct children; the first match wins.
        {"<r><a><b>x</b></a><b>y</b></r>", {"a", "b"}, true, "x"},
        // An element's text includes that of its descendants.
        {"<r><v>1<i>2</i>3</v></r>", {"r", "v"}, true, "123"},
        {"<r><v>1</v>", {"r", "v"}, false, ""},  // does not parse
    };
    for (const Case& c : cases) {
        // Starts with old text to show that a failed lookup empties the output instead of leaving
        // it.
        std::string text = "stale";
        EXPECT_EQ(MsxmlValueLookup(c.xml, static_cast<int>(c.path.size()), c.path, text), c.found)
            << c.xml;
        EXPECT_EQ(text, c.text) << c.xml;
    }
}

}  // namespace
}  // namespace ws::cgi
