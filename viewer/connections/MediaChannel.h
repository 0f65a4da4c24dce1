#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "viewer/connections/FrameRing.h"
#include "viewer/connections/GsmFrameRepack.h"
#include "viewer/connections/VideoDecoder.h"
#include "viewer/shell/MessageBoxService.h"
#include "viewer/shell/TilePictureOutput.h"

struct gsm_state;

namespace ws {

// What a channel's decoders need from the rest of the program. Every member has a
// working default (stderr, std::exit, a real sleep); tests replace them.
struct MediaChannelServices {
    MessageBoxService* messageBoxes = nullptr;  // boxes modal to the calling thread
    std::function<void(const std::string&)> trace;
    std::function<void(int)> exitProgram;
    std::function<void(int)> sleepMs;
};

// Audio bookkeeping kept between frames by the audio thread.
struct AudioBookkeeping {
    static constexpr int kRecordings = 3;  // schedule, motion, manual
    std::array<int64_t, kRecordings> samplePosition{};
    std::array<uint8_t, kGsmMsBlockBytes> gsmBlock{};
    std::array<int, kRecordings> gsmBlockFill{};
};

// One channel's media buffers and decoders: the meeting point of the threads that
// receive a camera's stream and those that decode, draw, record and play it.
class MediaChannel {
  public:
    static constexpr int kSyncWaiting = 0;
    static constexpr int kSyncInStep = 3;
    // Largest picture edge accepted from a camera's announced size.
    static constexpr int kMaxAnnouncedEdge = 4096;

    explicit MediaChannel(MediaChannelServices services = {});
    ~MediaChannel();
    MediaChannel(const MediaChannel&) = delete;
    MediaChannel& operator=(const MediaChannel&) = delete;

    // Where decoded pictures go; null draws nothing.
    void SetPictureOutput(TilePictureOutput* output) { output_ = output; }
    void SetChannelIndex(int channel) { channel_ = channel; }

    // --- rings (hold Lock() around a push or pop and while reading the slot) ---
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(lock_); }
    FrameRing& AudioRing() { return audioRing_; }
    void ClearRings();
    // Push under the lock: 0 or -1 as FrameRing::Push.
    int PushVideo(const uint8_t* data, std::size_t length, int32_t width, int32_t height);
    int PushAudio(const uint8_t* data, std::size_t length);
    // Pop under the lock and copy the frame out before the lock is released.
    // False when the ring is empty.
    bool PopVideo(std::vector<uint8_t>& frame, int32_t& width, int32_t& height);
    bool PopAudio(std::vector<uint8_t>& frame);

    // --- MJPEG ---
    void OpenMjpegDecoder();
    void ReopenMjpegDecoder();
    bool DecodeMjpeg(const uint8_t* data, std::size_t length);
    const VideoDecoder& Mjpeg() const { return mjpeg_; }
    // Decodes one JPEG and hands it to the tile in the renderer's form; a picture
    // whose line size the tile refuses reopens the decoder. True when drawn.
    bool DecodeMjpegAndDraw(const uint8_t* data, std::size_t length, int motion);
    // Hands the last decoded JPEG picture to the tile; true when drawn.
    bool DrawMjpegPicture(int motion);
    // The size of the last decoded JPEG picture (0 x 0 before the first).
    void MjpegPictureSize(int& width, int& height) const;

    // --- MPEG-4 Part 2 ---
    int OpenMpeg4Decoder(int width, int height);
    void CloseMpeg4Decoder();
    void ResetMpeg4Size();
    int DecodeMpeg4(const uint8_t* data, std::size_t length, int width, int height, int channel,
                    int motion);
    int Mpeg4SyncState() const { return mpeg4Sync_; }

    // --- H.264 ---
    int OpenH264Decoder(int width, int height);
    int DecodeH264(const uint8_t* data, std::size_t length, int width, int height, int channel,
                   int motion);
    int H264OpenResult() const { return h264OpenResult_; }

    // --- GSM ---
    void CreateGsmStates();

    // Set by the RTSP data thread at its start (cleared), and on the first key frame.
    std::atomic<int> displaySync{0};
    // 0 after a recording file was opened until its first key frame was written.
    std::atomic<uint8_t> recordingSync{0};
    AudioBookkeeping audio;

    // How one decoder is opened and what its failures say.
    struct DecoderRules;

  private:
    bool OpenDecoder(VideoDecoder& decoder, const DecoderRules& rules, int width, int height);
    DrawResult DrawDecoded(const DecodedPicture& picture, int channel, int motion);
    void Trace(const std::string& text) const;
    void Message(const std::string& text) const;
    void Exit(int code) const;
    void Sleep(int ms) const;

    MediaChannelServices services_;
    TilePictureOutput* output_ = nullptr;
    int channel_ = 0;

    VideoDecoder mjpeg_;
    FrameRing videoRing_;
    FrameRing audioRing_;
    std::mutex lock_;
    VideoDecoder mpeg4_;
    int mpeg4Sync_ = kSyncWaiting;
    VideoDecoder h264_;
    int h264OpenResult_ = -1;
    gsm_state* gsm_ = nullptr;
};

// True when an Annex B access unit holds an IDR slice (NAL type 5).
bool ContainsIdrSlice(const uint8_t* data, std::size_t length);

}  // namespace ws
