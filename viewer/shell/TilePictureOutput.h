#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ws {

// The three planes and line sizes of one decoded picture (FFmpeg's layout).
struct PicturePlanes {
    const uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int lineSize[3] = {0, 0, 0};
};

// Result of a picture operation.
enum class DrawResult {
    Drawn,          // converted into the tile's back buffer and shown
    Dropped,        // not shown (size, format or the picture itself unusable)
    ReopenDecoder,  // JPEG picture whose line size cannot be right: reopen the MJPEG decoder
};

// A channel tile as the stream and decoder threads see it. Every operation may be
// called from the channel's drawing thread; none blocks on the user-interface thread
// except the message boxes the picture path shows. Pixel formats are FFmpeg's
// AVPixelFormat values.
class TilePictureOutput {
  public:
    virtual ~TilePictureOutput() = default;

    // True when the channel renderer's DirectDraw form is ready; the caller then uses
    // DrawJpegPicture / DrawPicture, otherwise the Gdi forms.
    virtual bool UsesDirectDraw() const = 0;

    // JPEG pictures (YUVJ420P or YUVJ422P from the MJPEG decoder).
    virtual DrawResult DrawJpegPicture(int width, int height, int pixelFormat,
                                       const PicturePlanes& picture, int channel, int motion) = 0;
    virtual DrawResult DrawJpegPictureGdi(int width, int height, int pixelFormat,
                                          const PicturePlanes& picture, int channel,
                                          int motion) = 0;

    // Decoded pictures (YUV420P or YUVJ420P from the MPEG-4 and H.264 decoders).
    virtual DrawResult DrawPicture(int channel, int width, int height, int pixelFormat,
                                   const PicturePlanes& picture, int motion) = 0;
    virtual DrawResult DrawPictureGdi(int channel, int width, int height, int pixelFormat,
                                      const PicturePlanes& picture, int motion) = 0;

    // Saves received JPEG bytes unchanged as the channel's snapshot: 0, or -1 on a
    // file error (the failure was shown). Callers clear the snapshot request first.
    virtual int SaveSnapshot(const uint8_t* jpeg, std::size_t length) = 0;

    // Sets the caption text from any thread and posts the tile's repaint (0x520).
    virtual void SetCaptionFromWorker(const std::string& text) = 0;
    // Posts the tile's repaint (0x500); repeated posts coalesce.
    virtual void PostRepaint() = 0;
};

}  // namespace ws
