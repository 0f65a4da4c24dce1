#pragma once

#include <cstdint>
#include <span>

#include "platform/UdpSocket.h"

// The media path of the viewer windows 0 to 15: the camera's datagrams on a window's media
// record, the window's receive context and its forward socket to the viewer's stream port.
// The forward socket belongs to the window, so a quiet reconnect keeps the stream port.
namespace ws::ovrac {

struct SockInfo;
struct PlayedFrame;
class RobustReceiver;
class MediaForwarder;

// Every datagram of a media record. Datagrams from anyone but the record's peer are dropped.
int RecvMediaChannelPkt(SockInfo& sockInfo, std::span<const uint8_t> datagram,
                        const platform::Ipv4Endpoint& source);
// One sequenced packet: 0 taken, -1 dropped, -2 bad magic, -3 length mismatch, -4 no window,
// -6 no ring.
int RobustProcess(SockInfo& sockInfo, std::span<const uint8_t> packet);
// Bytes for the viewer (frame: what play-out knows of them, null for raw media): handed to
// the recorder, then sent unless the window is paused. 0 sent, 1 paused, -1 no forward
// socket, -2 no window, -3 a playback file that is ignored, -4 send failed (the window is
// closed after the current call).
int ForwardVideo2OSR(SockInfo* sockInfo, std::span<const uint8_t> data, int window,
                     const PlayedFrame* frame);
// Chooses the stream port and aims the window's forward socket at the viewer; the port in
// network byte order in the low 16 bits, 0 there on failure.
uint32_t CreateBindingWithOSR(SockInfo& sockInfo);
// One play-out pass and one resend pass over windows 0 to 15; then closes the windows whose
// forward socket failed.
void PlayOut2();
void RobustAskResendCheckGeneric();
void RunMediaPass();
// Pause (opcode 121) and resume (122) of a window's forwarding.
void SetMediaPaused(int window, bool paused);
// The stream port the window forwards to; 0 without a forward socket.
uint16_t MediaStreamPort(int window);
// Clears a window's forward state: its forward socket is closed.
void UDPForwardClear(int window);
// Frees a window's receive context (a new channel starts a new stream); the forward socket
// stays.
void ResetMediaReceiver(int window);
// Frees a window's receive context and forward socket.
void CloseMediaWindow(int window);

// For tests: the window's receive context and forwarder (nullptr when there is none).
RobustReceiver* MediaReceiverOf(int window);
MediaForwarder* MediaForwarderOf(int window);

}  // namespace ws::ovrac
