// The LAN search's reply handling, fed datagrams as cameras send them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "viewer/connections/LanDiscovery.h"

namespace ws {
namespace {

// Builds the datagrams of one camera from its fields, so a test changes a field and then asks for
// the reply. A datagram is a 10-byte head followed by a payload: type 4 carries the device data,
// type 2 the ports. Offsets in the payload are therefore 10 lower than in the datagram.
struct CameraReply {
    MacAddress mac{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::string name = "Hall";
    std::array<uint8_t, 4> address{10, 1, 2, 3};
    uint8_t brand = 3;
    uint8_t recordKind = 5;
    uint8_t model = 21;
    uint8_t poe = 0;
    uint16_t secondPort = 0x1F40;
    uint16_t webPort = 0x0050;

    static std::vector<uint8_t> Head(const MacAddress& mac, uint8_t type) {
        std::vector<uint8_t> head(mac.begin(), mac.end());
        // Byte 6 is 1 in a reply, byte 7 is the type, and two zero bytes complete the head.
        head.insert(head.end(), {1, type, 0, 0});
        return head;
    }
    std::vector<uint8_t> DevicePayload() const {
        // Just long enough for the last field, the byte at 65.
        std::vector<uint8_t> payload(66, 0);
        std::copy(name.begin(), name.end(), payload.begin());
        // Must follow the name: a name of 40 characters runs over bytes 32 to 39, and the address
        // then takes back 32 to 35.
        std::copy(address.begin(), address.end(), payload.begin() + 32);
        payload[56] = brand;
        payload[58] = recordKind;
        payload[59] = model;
        payload[65] = poe;
        return payload;
    }
    std::vector<uint8_t> AddressPayload() const {
        std::vector<uint8_t> payload(388, 0);
        // The ports travel high byte first: 0x1F40 goes out as 1F 40 and is read back as 8000,
        // 0x0050 as 80.
        payload[76] = static_cast<uint8_t>(secondPort >> 8);
        payload[77] = static_cast<uint8_t>(secondPort);
        payload[78] = static_cast<uint8_t>(webPort >> 8);
        payload[79] = static_cast<uint8_t>(webPort);
        return payload;
    }
    static std::vector<uint8_t> Join(std::vector<uint8_t> head, const std::vector<uint8_t>& body) {
        head.insert(head.end(), body.begin(), body.end());
        return head;
    }
    std::vector<uint8_t> Device() const { return Join(Head(mac, 4), DevicePayload()); }
    std::vector<uint8_t> Address() const { return Join(Head(mac, 2), AddressPayload()); }

    // The payload as a zlib stream whose 78 9C head reads AC ED.
    static std::vector<uint8_t> Compressed(const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> stream(compressBound(payload.size()));
        // Goes in as the room available and comes back as the bytes used, to which the stream is
        // then cut.
        uLongf length = stream.size();
        EXPECT_EQ(compress(stream.data(), &length, payload.data(), payload.size()), Z_OK);
        stream.resize(length);
        // Confirms the usual zlib head before it is overwritten; with other bytes here the
        // replacement would not stand for the head the receiver has to restore.
        EXPECT_EQ(stream[0], 0x78);
        EXPECT_EQ(stream[1], 0x9C);
        stream[0] = 0xAC;
        stream[1] = 0xED;
        return stream;
    }
    std::vector<uint8_t> CompressedDevice() const {
        // Only the payload is compressed. The head stays readable, so type and MAC are known
        // before anything is inflated.
        return Join(Head(mac, 4), Compressed(DevicePayload()));
    }
    std::vector<uint8_t> CompressedAddress() const {
        return Join(Head(mac, 2), Compressed(AddressPayload()));
    }
};

TEST(LanDiscovery, PacketsOfTheSearchAndTheAcknowledgement) {
    MacAddress everyone;
    everyone.fill(0xFF);
    // The packet is the MAC, the type in two bytes with the high one first, and the type's
    // complement: 0x0004 gives 0xFFFB, and 0x0002 below gives 0xFFFD.
    const auto search = LanDiscovery::BuildPacket(4, everyone);
    EXPECT_EQ(std::vector<uint8_t>(search.begin(), search.end()),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04, 0xFF, 0xFB}));
    const auto ack = LanDiscovery::BuildPacket(2, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    EXPECT_EQ(std::vector<uint8_t>(ack.begin(), ack.end()),
              (std::vector<uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x00, 0x02, 0xFF, 0xFD}));
    LanDiscovery idle;
    EXPECT_EQ(idle.SendAck(3, everyone), 0) << "only types 2 and 4";
}

TEST(LanDiscovery, ModelCodesFollowThePowerOverEthernetVariant) {
    struct Case {
        uint8_t poe;
        uint8_t model;
        uint8_t kind;
    };
    // The same model byte maps differently by the PoE byte: 21 gives 22 with 0, 24 with 1, and
    // stays 21 with 2 or 9. Models outside the mapping, such as 7, or 20 with PoE 1, pass through
    // unchanged.
    const Case cases[] = {
        {0, 19, 19}, {0, 20, 20}, {0, 21, 22}, {0, 22, 23}, {0, 23, 25}, {0, 24, 26}, {0, 7, 7},
        {1, 19, 21}, {1, 21, 24}, {1, 23, 27}, {1, 20, 20}, {2, 21, 21}, {2, 19, 19}, {9, 21, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "PoE " << int(c.poe) << " model " << int(c.model));
        // A new object for each case, since all cases use the same MAC and would otherwise update
        // one record.
        LanDiscovery discovery;
        CameraReply camera;
        camera.poe = c.poe;
        camera.model = c.model;
        discovery.Dispatch(camera.Device());
        ASSERT_EQ(discovery.Count(), 1);
        EXPECT_EQ(discovery.Devices()[0].modelKind, c.kind);
    }
}

TEST(LanDiscovery, RepliesFillOneRecordPerCamera) {
    LanDiscovery discovery;
    CameraReply hall;
    hall.name = "Hall camera                     ";  // padded to 32 with blanks
    discovery.Dispatch(hall.Device());
    // The MAC identifies a camera, so a repeated reply updates its record instead of adding a
    // second one.
    discovery.Dispatch(hall.Device());
    discovery.Dispatch(hall.Address());
    CameraReply stranger;
    stranger.mac[5] = 0x99;
    discovery.Dispatch(stranger.Address());  // no such device yet: nothing changes

    const auto devices = discovery.Devices();
    ASSERT_EQ(devices.size(), 1u);
    const DiscoveredDevice& device = devices[0];
    EXPECT_EQ(device.name, "Hall camera");
    EXPECT_EQ(device.AddressText(), "10.1.2.3");
    EXPECT_EQ(device.mac, hall.mac);
    EXPECT_EQ(device.brand, 3);
    // The default model 21 without PoE maps to 22.
    EXPECT_EQ(device.modelKind, 22);
    EXPECT_EQ(device.secondPort, 8000);
    EXPECT_EQ(device.webPort, 80);

    // Keeps the MAC and changes the name and address, so the existing record has to be updated in
    // place.
    CameraReply renamed = hall;
    renamed.name = std::string(40, 'N');  // only 32 bytes are a name
    renamed.address = {10, 1, 2, 4};
    discovery.Dispatch(renamed.Device());
    ASSERT_EQ(discovery.Count(), 1);
    EXPECT_EQ(discovery.Devices()[0].name, std::string(32, 'N'));
    EXPECT_EQ(discovery.Devices()[0].AddressText(), "10.1.2.4");
    EXPECT_EQ(discovery.Devices()[0].webPort, 80) << "the address reply's ports stay";
}

TEST(LanDiscovery, CompressedRepliesGiveTheSameRecordAsPlainOnes) {
    CameraReply camera;
    camera.name = "Yard";
    camera.model = 23;
    camera.poe = 1;
    LanDiscovery plain;
    plain.Dispatch(camera.Device());
    plain.Dispatch(camera.Address());
    LanDiscovery compressed;
    // The device reply goes first in both searches, because an address reply for a MAC without a
    // record changes nothing.
    compressed.Dispatch(camera.CompressedDevice());
    compressed.Dispatch(camera.CompressedAddress());
    ASSERT_EQ(plain.Count(), 1);
    ASSERT_EQ(compressed.Count(), 1);
    const DiscoveredDevice a = plain.Devices()[0];
    const DiscoveredDevice b = compressed.Devices()[0];
    EXPECT_EQ(b.name, "Yard");
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.AddressText(), b.AddressText());
    // Model 23 with PoE 1 maps to 27, which shows that the PoE byte near the end of the payload
    // survived the inflating too.
    EXPECT_EQ(a.modelKind, 27);
    EXPECT_EQ(a.modelKind, b.modelKind);
    EXPECT_EQ(a.secondPort, b.secondPort);
    EXPECT_EQ(a.webPort, b.webPort);
}

TEST(LanDiscovery, DatagramsThatAreNoCameraRepliesAreDropped) {
    CameraReply camera;
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
    };
    // Each bad datagram starts as a good one and differs in one respect, so the drop can be put
    // down to that change alone.
    std::vector<uint8_t> request = camera.Device();
    request[6] = 0;
    std::vector<uint8_t> unknownType = camera.Device();
    unknownType[7] = 3;
    CameraReply recorder = camera;
    recorder.recordKind = 4;
    std::vector<uint8_t> cut = camera.Device();
    cut.resize(10 + 60);  // ends before the model and PoE bytes
    std::vector<uint8_t> brokenStream = camera.CompressedDevice();
    // Leaves the 10-byte head and the first 10 bytes of the zlib stream: its start looks right,
    // but the data ends too early.
    brokenStream.resize(20);
    const Case cases[] = {
        {"empty", {}},
        {"shorter than a head", {0, 1, 2, 3, 4, 5, 1}},
        {"a request", request},
        {"an unknown type", unknownType},
        {"another record kind", recorder.Device()},
        {"cut short", cut},
        {"a stream that does not inflate", brokenStream},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanDiscovery discovery;
        discovery.Dispatch(c.datagram);
        EXPECT_EQ(discovery.Count(), 0);
    }
}

TEST(LanDiscovery, TheTableHoldsAHundredCameras) {
    LanDiscovery discovery;
    for (int i = 0; i < 120; ++i) {
        CameraReply camera;
        // The number is spread over the last two MAC bytes, so all 120 cameras differ and none
        // merges with another.
        camera.mac[4] = static_cast<uint8_t>(i >> 8);
        camera.mac[5] = static_cast<uint8_t>(i);
        camera.name = "cam" + std::to_string(i);
        discovery.Dispatch(camera.Device());
    }
    const auto devices = discovery.Devices();
    ASSERT_EQ(devices.size(), 100u);
    EXPECT_EQ(devices.front().name, "cam0");
    // The first hundred stay in order of arrival; cameras 100 to 119 are turned away and push
    // nobody out.
    EXPECT_EQ(devices.back().name, "cam99");
}

}  // namespace
}  // namespace ws
