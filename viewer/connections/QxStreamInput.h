#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "viewer/connections/VideoDecoder.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace ws {

// The stream that Ovrac forwards to a local UDP port (an MPEG transport stream): the input
// on 127.0.0.1, its video stream and its MPEG audio layer II stream with their decoders.
// Every blocking call ends as soon as the interrupt test holds.
class QxStreamInput {
  public:
    static constexpr int kPcmRate = 32000;

    enum class OpenResult {
        Opened,
        OutOfMemory,
        CannotOpen,
        NoStreamInfo,
        NoVideo,
        UnsupportedVideo,
        UnsupportedAudio,
        NoMp2Decoder,
        VideoOpenFailed,
        AudioOpenFailed,
    };
    enum class PacketKind { Video, Audio, Other };
    // One packet as read; its bytes stay valid until the next Read.
    struct Packet {
        PacketKind kind = PacketKind::Other;
        const uint8_t* data = nullptr;
        std::size_t size = 0;
        bool keyFrame = false;  // the demuxer's key flag
    };
    enum class ReadResult { Packet, EndOfInput, Failed };

    explicit QxStreamInput(std::function<bool()> interrupted);
    ~QxStreamInput();
    QxStreamInput(const QxStreamInput&) = delete;
    QxStreamInput& operator=(const QxStreamInput&) = delete;

    // "udp://@?localport=<port>" bound to the loopback address.
    static std::string InputUrl(uint16_t port);

    // Opens the input, reads its stream parameters, picks the last video and the last audio
    // stream and opens their decoders; each failure is traced.
    OpenResult Open(uint16_t port);
    bool HasAudio() const { return audioStream_ >= 0; }

    ReadResult Read(Packet& packet);
    // Decodes the last packet read as video; onPicture gets every picture that comes out.
    // False when the decoder refused the packet.
    bool DecodeVideo(const std::function<void(const DecodedPicture&)>& onPicture);
    // Decodes the last packet read as sound into pcm: 16-bit mono samples at 32 kHz.
    // False when the decoder refused the packet.
    bool DecodeAudio(std::vector<int16_t>& pcm);

  private:
    bool OpenVideoDecoder(const AVCodecParameters* parameters);
    bool OpenAudioDecoder(const AVCodecParameters* parameters);
    bool Resample(const AVFrame* frame, std::vector<int16_t>& pcm);

    std::function<bool()> interrupted_;
    AVFormatContext* format_ = nullptr;
    AVPacket* packet_ = nullptr;
    int videoStream_ = -1;
    int audioStream_ = -1;
    VideoDecoder video_;
    AVCodecContext* audio_ = nullptr;
    AVFrame* audioFrame_ = nullptr;
    SwrContext* resampler_ = nullptr;
    int resamplerFormat_ = -1;
    int resamplerRate_ = 0;
    int resamplerChannels_ = 0;
};

}  // namespace ws
