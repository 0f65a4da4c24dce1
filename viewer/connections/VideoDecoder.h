#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "viewer/shell/TilePictureOutput.h"

struct AVBufferRef;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace ws {

// One picture as a decoder gave it.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    int pixelFormat = -1;
    bool keyFrame = false;
    PicturePlanes planes;
};

// One FFmpeg video decoder: codec, context, picture and the padded input copy that
// keeps the decoder from reading past the caller's buffer. The copy is handed to the
// decoder by reference, so it does not copy the packet again, and is used again for the
// next packet once the decoder has let go of it.
class VideoDecoder {
  public:
    VideoDecoder() = default;
    ~VideoDecoder() { Free(); }
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Closes and frees context, picture and packet; the codec and size stay.
    void Free();
    // Sends one packet; calls onPicture for each picture that comes out.
    // The number of bytes taken, or -1 when the decoder refused the packet.
    int Decode(const uint8_t* data, std::size_t length,
               const std::function<void(const DecodedPicture&)>& onPicture);

    const AVCodec* codec = nullptr;
    AVCodecContext* context = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    int width = 0;
    int height = 0;
    bool open = false;

    bool LastDecodeGavePicture() const { return lastDecodeGavePicture_; }

  private:
    AVFrame* received_ = nullptr;
    AVBufferRef* input_ = nullptr;
    bool lastDecodeGavePicture_ = false;
};

}  // namespace ws
