#pragma once

#include <cstdint>
#include <span>

#include "platform/UdpSocket.h"

// Entry points through which channel-message handling reaches the parts of Ovrac that locate
// cameras, carry tunnels, run the media path, record and serve camera requests. Each is
// given a message whose sender, role, sequence, osr_id and length have been checked.
namespace ws::ovrac {

struct SockInfo;

// Answers to settings, night-mode, 3GPP, Wi-Fi and any-settings requests (opcodes 17, 23,
// 43, 46, 48, 49, 61, 64) for the settings window. Returns ProcessP2PMsg's result.
int HandleSettingsAnswer(SockInfo& sockInfo, int window, uint8_t opcode,
                         std::span<const uint8_t> message);
// Upgrade response and upgrade status (opcodes 27, 29) of an upgrade window (16 to 27).
int HandleUpgradeAnswer(SockInfo& sockInfo, int window, uint8_t opcode,
                        std::span<const uint8_t> message);
// A P2Pd server's answer to the tunnel request (opcode 36, state 150).
int HandleTunnelLocateAnswer(SockInfo& sockInfo, std::span<const uint8_t> message);
// RS485 data from the camera (opcode 152).
int HandleRs485Data(SockInfo& sockInfo, int window, std::span<const uint8_t> message);
// A storage-playback login was confirmed: ask the camera for its stored file names.
void RequestStoredFileNames(SockInfo& sockInfo, int window);
// A fast-connect channel was confirmed: keep-alives go over the media channel from now on.
void StartKeepAliveOverMedia(SockInfo& sockInfo, int window);
// The camera closed the channel: release the record's UPnP port mapping.
void DeleteRecordPortMapping(SockInfo& sockInfo);
// Reopens a window's video channel quietly, keeping the viewer's stream port: 0 or the
// channel set-up's result, -1 when the window has no video channel to reconnect, -2 when it
// has no forward socket.
int ReconnectVideo(int window);
// A motion event on an armed window: start the motion recording from the pre-record buffer.
void StartMotionRecording(SockInfo& sockInfo, int window);
// The video channel's digest was accepted before the play login: open the control channel.
void OpenControlChannel(int window, bool afterDigest);
// The video channel is logged in (state 8 confirmed): name the stream port to the viewer.
void VideoLoginConfirmed(SockInfo& sockInfo, int window, std::span<const uint8_t> message);
// Sends a control opcode over a fast-connect record's media channel, awaiting subState.
void SendControlOverMedia(SockInfo& sockInfo, int window, uint8_t opcode, uint8_t subState);
// Opens an HTTP tunnel channel for the window through a P2Pd server: 0, or -10 when it
// cannot be opened.
int OpenHttpTunnelChannel(int window, uint32_t server, uint16_t port);
// Learns this host's WAN address through the record's socket when it is not known yet.
void LearnWanAddress(SockInfo& sockInfo);
// Predicts the WAN port the camera should aim at for the media record, writing address and
// port at 15 to 20 and the step at 28 to 29 of the port-information request: 0 predicted,
// 1 nothing to predict (the address and port as bound are announced), negative on failure.
int PredictMediaPort(SockInfo& media, uint8_t predictArgument, std::span<uint8_t> request);
// The local interface address on the subnet of address (host order), else 0.
uint32_t LocalAddressFacing(uint32_t address);
// A datagram for a record whose state or kind this part does not handle (locate, port
// information, model id, media, playback, tunnel and LAN-search records).
void HandleOtherChannelDatagram(SockInfo& sockInfo, std::span<uint8_t> datagram,
                                const platform::Ipv4Endpoint& source);

}  // namespace ws::ovrac
