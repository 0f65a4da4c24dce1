#pragma once

#include <cstdint>
#include <span>

#include "platform/UdpSocket.h"

// Entry points through which channel-message handling reaches the parts of Ovrac that locate
// cameras, carry tunnels, run the media path, record and serve camera requests. Each is
// given a message whose sender, role, sequence, osr_id and length have been checked.
// RS485 has its own entry points (Rs485.h).
namespace ws::ovrac {

struct rxMsg;
struct SockInfo;

// Answers to settings, night-mode, 3GPP, Wi-Fi and any-settings requests (opcodes 17, 23,
// 43, 46, 48, 49, 61, 64) for the settings window (CameraAnswers).
int HandleSettingsAnswer(SockInfo& sockInfo, int window, uint8_t opcode,
                         std::span<const uint8_t> message);
// Upgrade response and upgrade status (opcodes 27, 29) of an upgrade window (16 to 27).
int HandleUpgradeAnswer(SockInfo& sockInfo, int window, uint8_t opcode,
                        std::span<const uint8_t> message);
// A storage-playback login was confirmed, or the viewer asks again: ask the camera for its
// stored file names (a file being played is stopped first).
void RequestStoredFileNames(SockInfo& sockInfo, int window);
// A fast-connect channel was confirmed: keep-alives go over the media channel from now on.
void StartKeepAliveOverMedia(SockInfo& sockInfo, int window);
// The camera closed the channel: release the record's UPnP port mapping. UPnP is not built,
// so a record never holds one; the record's mapping fields are cleared.
void DeleteRecordPortMapping(SockInfo& sockInfo);
// Reopens a window's video channel quietly, keeping the viewer's stream port: 0 or the
// channel set-up's result, -1 when the window has no video channel to reconnect, -2 when it
// has no forward socket.
int ReconnectVideo(int window);
// The video channel's digest was accepted before the play login: open the control channel.
void OpenControlChannel(int window, bool afterDigest);
// The video channel is logged in (state 8 confirmed): name the stream port to the viewer.
void VideoLoginConfirmed(SockInfo& sockInfo, int window, std::span<const uint8_t> message);
// Learns this host's WAN address through the record's socket (a WAN-information request to
// the P2Pd servers); a failure leaves the address as it was.
void LearnWanAddress(SockInfo& sockInfo);
// Predicts the WAN address and port the camera should aim at for the media record, writing
// them with the NAT type and step into the port-information request: 0, negative when the
// WAN-information request failed. upnpNotAllowed: no port mapping may be asked for.
int PredictMediaPort(SockInfo& media, bool upnpNotAllowed, std::span<uint8_t> request);
// The local interface address on the subnet of address (host order), else 0.
uint32_t LocalAddressFacing(uint32_t address);
// A datagram for a record whose state or kind this part does not handle (locate, port
// information, model id, media, playback, tunnel and LAN-search records).
void HandleOtherChannelDatagram(SockInfo& sockInfo, std::span<uint8_t> datagram,
                                const platform::Ipv4Endpoint& source);

}  // namespace ws::ovrac
