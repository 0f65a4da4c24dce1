/*
 * Buffers one channel's compressed video and audio in two rings and turns JPEG, MPEG-4 and H.264
 * data into pictures for the tile output. Both rings share lock_, while the decode and draw
 * methods take no lock on the decoder state. The three decoders open through OpenDecoder, steered
 * by a rules table for each codec. MPEG-4 opens itself again when the announced size changes; JPEG
 * and H.264 must be opened before data is decoded. Both MPEG-4 and H.264 hold back drawing until
 * the stream reaches a point where decoding can begin.
 */
#include "viewer/connections/MediaChannel.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <gsm.h>
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace ws {

// Holds what differs between the codecs, so that OpenDecoder can serve all three. pauseMs is the
// wait after each failed open attempt, and setsSize tells whether the announced size is copied
// into the decoder.
struct MediaChannel::DecoderRules {
    AVCodecID codecId;
    bool setsSize;
    int pauseMs;
    bool fatalWhenMissing;    // MJPEG: a missing decoder ends the program
    const char* missingText;  // message (fatal) or trace (not fatal)
    const char* openFailedText;
};

namespace {

constexpr int kOpenTries = 3;
constexpr int kExitCode = 1;

// Matches only the three-byte form at the very start: 00 00 01 B0 passes, 00 00 00 01 does not.
// The length test comes first, so short or empty data is never read.
bool StartsWithStartCode(const uint8_t* data, std::size_t length) {
    return length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1;
}

// Video object, visual object sequence or group of VOPs start code.
bool IsMpeg4SyncPoint(const uint8_t* data, std::size_t length) {
    return length >= 4 && StartsWithStartCode(data, length) &&
           (data[3] == 0x00 || data[3] == 0xB0 || data[3] == 0xB3);
}

// Zero and negative edges fail, and the limit itself passes: 4096 x 2160 is accepted, 4097 x 2160
// is not.
bool AcceptableSize(int width, int height) {
    return width > 0 && height > 0 && width <= MediaChannel::kMaxAnnouncedEdge &&
           height <= MediaChannel::kMaxAnnouncedEdge;
}

}  // namespace

MediaChannel::MediaChannel(MediaChannelServices services) : services_(std::move(services)) {}

MediaChannel::~MediaChannel() {
    // The GSM state exists only after CreateGsmStates, so a channel that never asked for it has
    // nothing to destroy.
    if (gsm_ != nullptr) {
        gsm_destroy(gsm_);
    }
}

void MediaChannel::Trace(const std::string& text) const {
    if (services_.trace) {
        services_.trace(text);
    }
}

void MediaChannel::Message(const std::string& text) const {
    if (services_.messageBoxes != nullptr) {
        services_.messageBoxes->show(text, {}, MessageBoxButtons::Ok);
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

void MediaChannel::Exit(int code) const {
    // A replaced exitProgram may return, so callers still need to return a failure value after
    // calling Exit.
    if (services_.exitProgram) {
        services_.exitProgram(code);
    } else {
        std::exit(code);
    }
}

void MediaChannel::Sleep(int ms) const {
    if (services_.sleepMs) {
        services_.sleepMs(ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

// ---------------------------------------------------------------- rings

void MediaChannel::ClearRings() {
    std::lock_guard<std::mutex> guard(lock_);
    videoRing_.Clear();
    audioRing_.Clear();
}

int MediaChannel::PushVideo(const uint8_t* data, std::size_t length, int32_t width,
                            int32_t height) {
    std::lock_guard<std::mutex> guard(lock_);
    return videoRing_.Push(data, length, width, height);
}

int MediaChannel::PushAudio(const uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    return audioRing_.Push(data, length, 0, 0);
}

bool MediaChannel::PopVideo(std::vector<uint8_t>& frame, int32_t& width, int32_t& height) {
    std::lock_guard<std::mutex> guard(lock_);
    // A negative slot means an empty ring; the output arguments then keep their old values.
    const int slot = videoRing_.Pop();
    if (slot < 0) {
        return false;
    }
    const auto length = static_cast<std::size_t>(videoRing_.SlotLength(slot));
    const uint8_t* data = videoRing_.SlotData(slot);
    // The copy is made while the lock is held, because data points into the ring's own slot.
    frame.assign(data, data + length);
    width = videoRing_.FirstSideValue(slot);
    height = videoRing_.SecondSideValue(slot);
    return true;
}

bool MediaChannel::PopAudio(std::vector<uint8_t>& frame) {
    std::lock_guard<std::mutex> guard(lock_);
    const int slot = audioRing_.Pop();
    if (slot < 0) {
        return false;
    }
    const auto length = static_cast<std::size_t>(audioRing_.SlotLength(slot));
    const uint8_t* data = audioRing_.SlotData(slot);
    frame.assign(data, data + length);
    return true;
}

// ---------------------------------------------------------------- opening

bool MediaChannel::OpenDecoder(VideoDecoder& decoder, const DecoderRules& rules, int width,
                               int height) {
    // The lookup comes before any allocation, so a missing codec leaves the context and picture
    // untouched.
    decoder.codec = avcodec_find_decoder(rules.codecId);
    if (decoder.codec == nullptr) {
        if (rules.fatalWhenMissing) {
            Message(rules.missingText);
            Sleep(2000);
            Exit(kExitCode);
        } else {
            Trace(rules.missingText);
        }
        return false;
    }
    bool allocated = true;
    // A context or picture that already exists is kept; only what is null gets allocated.
    if (decoder.context == nullptr) {
        decoder.context = avcodec_alloc_context3(decoder.codec);
        if (decoder.context == nullptr) {
            Message("avcodec_alloc_context() return NULL");
            allocated = false;
        }
    }
    if (allocated && decoder.picture == nullptr) {
        decoder.picture = av_frame_alloc();
        if (decoder.picture == nullptr) {
            if (rules.codecId == AV_CODEC_ID_MJPEG) {
                Message("avcodec_alloc_frame() return NULL");
            }
            allocated = false;
        }
    }
    // For MJPEG and MPEG-4 a failed allocation skips the open attempts and falls through to the
    // message and exit below.
    if (!allocated && rules.codecId == AV_CODEC_ID_H264) {
        return false;  // the H.264 open gives up quietly
    }
    if (allocated) {
        if (rules.setsSize) {
            // The size is kept beside the context as well, since DecodeMpeg4 compares each frame's
            // announced size with it to notice a change.
            decoder.width = width;
            decoder.height = height;
            decoder.context->width = width;
            decoder.context->height = height;
        }
        // One decoding thread and low delay: no frame of delay added by the decoder.
        decoder.context->thread_count = 1;
        decoder.context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // The pause follows every failed attempt, the last included: with pauseMs 200 that is 600
        // ms before the failure message.
        for (int attempt = 0; attempt < kOpenTries; ++attempt) {
            if (avcodec_open2(decoder.context, decoder.codec, nullptr) == 0) {
                decoder.open = true;
                return true;
            }
            Sleep(rules.pauseMs);
        }
    }
    // Reached after three failed attempts or a failed allocation. The false below matters only
    // when Exit comes back.
    decoder.open = false;
    Message(rules.openFailedText);
    Sleep(1000);
    Exit(kExitCode);
    return false;
}

namespace {

// setsSize is false because OpenMjpegDecoder passes 0 x 0; the picture size is read from the
// decoded frame instead.
const MediaChannel::DecoderRules kMjpegRules{
    AV_CODEC_ID_MJPEG,
    false,
    200,
    true,
    "avcodec_find_decoder(CODEC_ID_MJPEG); failed",
    "avcodec_open(_mjpeg_decoder.c, _mjpeg_decoder.codec) failed"};
const MediaChannel::DecoderRules kMpeg4Rules{
    AV_CODEC_ID_MPEG4,
    true,
    100,
    false,
    "find mpeg4 decoder failed!",
    "avcodec_open(mpeg4_decoder.c, mpeg4_decoder.codec) failed"};
const MediaChannel::DecoderRules kH264Rules{
    AV_CODEC_ID_H264,
    true,
    200,
    false,
    "find h264 decoder failed!",
    "avcodec_open(h264_decoder.c, h264_decoder.codec) failed"};

}  // namespace

// ---------------------------------------------------------------- MJPEG

void MediaChannel::OpenMjpegDecoder() {
    OpenDecoder(mjpeg_, kMjpegRules, 0, 0);
}

void MediaChannel::ReopenMjpegDecoder() {
    // Free comes first because OpenDecoder would otherwise go on with the context it finds.
    mjpeg_.Free();
    OpenMjpegDecoder();
}

bool MediaChannel::DecodeMjpeg(const uint8_t* data, std::size_t length) {
    // Both tests are needed: the decoder must report success and this very call must have produced
    // a picture.
    return mjpeg_.Decode(data, length, nullptr) > 0 && mjpeg_.LastDecodeGavePicture();
}

bool MediaChannel::DecodeMjpegAndDraw(const uint8_t* data, std::size_t length, int motion) {
    // The short circuit keeps an earlier picture from being drawn again when this JPEG fails to
    // decode.
    return DecodeMjpeg(data, length) && DrawMjpegPicture(motion);
}

void MediaChannel::MjpegPictureSize(int& width, int& height) const {
    width = mjpeg_.picture != nullptr ? mjpeg_.picture->width : 0;
    height = mjpeg_.picture != nullptr ? mjpeg_.picture->height : 0;
}

bool MediaChannel::DrawMjpegPicture(int motion) {
    if (output_ == nullptr || mjpeg_.picture == nullptr) {
        return false;
    }
    const AVFrame* frame = mjpeg_.picture;
    PicturePlanes planes;
    // Only pointers and line sizes are passed on, not pixels, so the planes stay valid only as
    // long as the frame in mjpeg_ is left alone.
    for (int i = 0; i < 3; ++i) {
        planes.data[i] = frame->data[i];
        planes.lineSize[i] = frame->linesize[i];
    }
    const DrawResult result =
        output_->UsesDirectDraw()
            ? output_->DrawJpegPicture(frame->width, frame->height, frame->format, planes, channel_,
                                       motion)
            : output_->DrawJpegPictureGdi(frame->width, frame->height, frame->format, planes,
                                          channel_, motion);
    // Reopening waits until the draw call has returned, because it releases the frame the planes
    // point into. The current picture is lost and false is returned.
    if (result == DrawResult::ReopenDecoder) {
        ReopenMjpegDecoder();
    }
    return result == DrawResult::Drawn;
}

// ---------------------------------------------------------------- drawing

DrawResult MediaChannel::DrawDecoded(const DecodedPicture& picture, int channel, int motion) {
    if (output_ == nullptr) {
        return DrawResult::Dropped;
    }
    return output_->UsesDirectDraw()
               ? output_->DrawPicture(channel, picture.width, picture.height, picture.pixelFormat,
                                      picture.planes, motion)
               : output_->DrawPictureGdi(channel, picture.width, picture.height,
                                         picture.pixelFormat, picture.planes, motion);
}

// ---------------------------------------------------------------- MPEG-4

int MediaChannel::OpenMpeg4Decoder(int width, int height) {
    // Turns the bool into the 0 or -1 that DecodeMpeg4 tests.
    return OpenDecoder(mpeg4_, kMpeg4Rules, width, height) ? 0 : -1;
}

void MediaChannel::CloseMpeg4Decoder() {
    mpeg4_.Free();
}

void MediaChannel::ResetMpeg4Size() {
    // With a stored size of 0 x 0 the next frame of any real size counts as a size change, so
    // DecodeMpeg4 closes and reopens the decoder.
    mpeg4_.width = 0;
    mpeg4_.height = 0;
    mpeg4Sync_ = kSyncWaiting;
}

int MediaChannel::DecodeMpeg4(const uint8_t* data, std::size_t length, int width, int height,
                              int channel, int motion) {
    if (data == nullptr) {
        return -1;
    }
    // A new size or a closed decoder leads to a reopen. The size is checked before the close, so
    // one bad header does not cost a working decoder.
    if (width != mpeg4_.width || height != mpeg4_.height || !mpeg4_.open) {
        if (!AcceptableSize(width, height)) {
            return -1;  // a size no camera sends: skip the frame, keep the decoder
        }
        CloseMpeg4Decoder();
        // A fresh decoder has no reference pictures, so it has to wait for a sync point again.
        mpeg4Sync_ = kSyncWaiting;
        if (OpenMpeg4Decoder(width, height) != 0) {
            return -1;
        }
    }
    if (!StartsWithStartCode(data, length)) {
        return -1;
    }
    // While waiting, frames that cannot start a sequence are refused with -2, which callers can
    // tell from the -1 for bad data or a failed open. Once in step, any frame with a start code
    // goes to the decoder.
    if (mpeg4Sync_ == kSyncWaiting) {
        if (!IsMpeg4SyncPoint(data, length)) {
            return -2;
        }
        mpeg4Sync_ = kSyncInStep;
    }
    mpeg4_.Decode(data, length, [&](const DecodedPicture& picture) {
        // The line size may exceed the width by padding, but not by 100 or more: for width 640, a
        // line size of 704 is drawn and 768 is dropped.
        if (mpeg4Sync_ == kSyncInStep && std::abs(width - picture.planes.lineSize[0]) < 100) {
            DrawDecoded(picture, channel, motion);
        }
    });
    // 0 means the data was handed to the decoder, not that a picture came out or was drawn.
    return 0;
}

// ---------------------------------------------------------------- H.264

int MediaChannel::OpenH264Decoder(int width, int height) {
    // The result is also stored, so H264OpenResult can report it later; it is -1 until an open
    // succeeds.
    h264OpenResult_ = OpenDecoder(h264_, kH264Rules, width, height) ? 0 : -1;
    return h264OpenResult_;
}

int MediaChannel::DecodeH264(const uint8_t* data, std::size_t length, int /*width*/, int /*height*/,
                             int channel, int motion) {
    // Unlike DecodeMpeg4 this never opens the decoder, and the announced size is ignored, so
    // OpenH264Decoder has to succeed first.
    if (!h264_.open || data == nullptr) {
        return -1;
    }
    const bool keyUnit = ContainsIdrSlice(data, length);
    return h264_.Decode(data, length, [&](const DecodedPicture& picture) {
        // The flag outlives the call: one key picture sets it, and later pictures are drawn until
        // it is cleared outside this method.
        if (displaySync.load() == 1) {
            DrawDecoded(picture, channel, motion);
        } else if (keyUnit || picture.keyFrame) {
            // Reordering decoders give the key picture after later units: its own
            // flag counts as well. This picture itself is not drawn.
            displaySync.store(1);
        }
    });
}

bool ContainsIdrSlice(const uint8_t* data, std::size_t length) {
    if (data == nullptr) {
        return false;
    }
    // The bound leaves room for the byte after the start code. A four-byte start code is found
    // too, one position later.
    for (std::size_t i = 0; i + 3 < length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // The low five bits are the NAL type: 0x65 & 0x1F is 5, an IDR slice, while 0x41 gives
            // 1.
            if ((data[i + 3] & 0x1F) == 5) {
                return true;
            }
            // Together with the loop's own increment this moves on to the NAL header byte.
            i += 2;
        }
    }
    return false;
}

// ---------------------------------------------------------------- GSM

void MediaChannel::CreateGsmStates() {
    // Repeated calls keep the existing state, so it is neither leaked nor reset in mid-stream.
    if (gsm_ == nullptr) {
        gsm_ = gsm_create();
    }
}

}  // namespace ws
