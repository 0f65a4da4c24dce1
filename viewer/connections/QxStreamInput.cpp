/*
 * Receives a transport stream on a local UDP port through libavformat and turns its packets into
 * pictures and PCM sound. Open has to succeed first; after that each Read fills the one packet_
 * member, and DecodeVideo or DecodeAudio works on that packet, so a decode belongs between two
 * reads. The caller's stop test is hooked into libavformat and ends blocking calls. Whatever a
 * failed Open leaves behind is released by the destructor.
 */
#include "viewer/connections/QxStreamInput.h"

#include <cstdio>

#include "viewer/shell/DebugTrace.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libswresample/swresample.h>
}

namespace ws {

namespace {

// libavformat gives up the blocking call when this returns non-zero. An empty function counts as
// "go on", since calling it would throw.
int InterruptTest(void* opaque) {
    const auto* interrupted = static_cast<const std::function<bool()>*>(opaque);
    return *interrupted && (*interrupted)() ? 1 : 0;
}

// The decoders of this path: one thread, no frame of delay.
void TuneForLiveDecoding(AVCodecContext* context) {
    // Has to be set before avcodec_open2, which sets up the threads. Decoding frames in several
    // threads would hold pictures back while the threads fill.
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
}

}  // namespace

QxStreamInput::QxStreamInput(std::function<bool()> interrupted)
    : interrupted_(std::move(interrupted)) {}

QxStreamInput::~QxStreamInput() {
    // Open can stop at any of its steps, so each member is tested by itself.
    video_.Free();
    if (audio_ != nullptr) {
        avcodec_free_context(&audio_);
    }
    if (audioFrame_ != nullptr) {
        av_frame_free(&audioFrame_);
    }
    if (resampler_ != nullptr) {
        swr_free(&resampler_);
    }
    if (packet_ != nullptr) {
        av_packet_free(&packet_);
    }
    if (format_ != nullptr) {
        avformat_close_input(&format_);
    }
}

std::string QxStreamInput::InputUrl(uint16_t port) {
    // No remote address: receive only, on the local port. Ovrac sends from this host, so
    // the socket is bound to the loopback address; a late datagram overrunning the input's
    // buffer is dropped rather than ending the stream.
    char url[96];
    std::snprintf(url, sizeof url, "udp://@?localport=%d&localaddr=127.0.0.1&overrun_nonfatal=1",
                  static_cast<int>(port));
    return url;
}

QxStreamInput::OpenResult QxStreamInput::Open(uint16_t port) {
    // Allocated here rather than by avformat_open_input, because the interrupt callback must be in
    // place before that call can block.
    format_ = avformat_alloc_context();
    packet_ = av_packet_alloc();
    if (format_ == nullptr || packet_ == nullptr) {
        DebugTrace("pFormatCtx alloc Memory error\n");
        return OpenResult::OutOfMemory;
    }
    format_->interrupt_callback.callback = InterruptTest;
    // The library keeps this address, so the member must stay where it is for as long as format_
    // lives; the class cannot be copied.
    format_->interrupt_callback.opaque = &interrupted_;
    const std::string url = InputUrl(port);
    AVDictionary* options = nullptr;
    // Limits the library to UDP input and the transport stream demuxer; data that looks like
    // another format makes the open fail.
    av_dict_set(&options, "protocol_whitelist", "udp", 0);
    av_dict_set(&options, "format_whitelist", "mpegts", 0);
    // On failure the library frees the context and sets format_ to null, so the destructor does
    // not free it again.
    const int opened = avformat_open_input(&format_, url.c_str(), nullptr, &options);
    // Options that the open did not use are still in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&options);
    if (opened != 0) {
        DebugTraceFormat("cannot open %s\n", url.c_str());
        return OpenResult::CannotOpen;
    }
    // Reads ahead until the codecs are known, which can block while nothing arrives; the interrupt
    // test ends that wait too.
    if (avformat_find_stream_info(format_, nullptr) < 0) {
        DebugTraceFormat("%s: could not find codec parameters\n", url.c_str());
        return OpenResult::NoStreamInfo;
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVMediaType type = format_->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO) {
            // There is no break, so a later stream replaces an earlier one: with video 0, audio 1
            // and audio 2, streams 0 and 2 are used.
            videoStream_ = static_cast<int>(i);
        } else if (type == AVMEDIA_TYPE_AUDIO) {
            audioStream_ = static_cast<int>(i);
        } else {
            DebugTraceFormat("stream %u of type %d not used\n", i, static_cast<int>(type));
        }
    }
    // Video is required. A stream without sound is accepted, and audioStream_ then stays -1.
    if (videoStream_ < 0) {
        DebugTrace("Didn't find a video stream\n");
        return OpenResult::NoVideo;
    }
    const AVCodecParameters* video = format_->streams[videoStream_]->codecpar;
    video_.codec = avcodec_find_decoder(video->codec_id);
    if (video_.codec == nullptr) {
        DebugTrace("Unsupported codec!\n");
        return OpenResult::UnsupportedVideo;
    }
    const AVCodecParameters* audio =
        HasAudio() ? format_->streams[audioStream_]->codecpar : nullptr;
    // Sound in another codec fails the whole Open, even when the video could be shown. The codec
    // checks come before the first decoder is opened.
    if (audio != nullptr && audio->codec_id != AV_CODEC_ID_MP2) {
        DebugTrace("Unsupported audio codec_id\n");
        return OpenResult::UnsupportedAudio;
    }
    if (audio != nullptr && avcodec_find_decoder(AV_CODEC_ID_MP2) == nullptr) {
        DebugTrace("Unsupported CODEC_ID_MP2 codec!\n");
        return OpenResult::NoMp2Decoder;
    }
    if (!OpenVideoDecoder(video)) {
        DebugTrace("Could not open pCodecCtx codec\n");
        return OpenResult::VideoOpenFailed;
    }
    if (audio != nullptr && !OpenAudioDecoder(audio)) {
        DebugTrace("Could not open AudioCodecCtx codec\n");
        return OpenResult::AudioOpenFailed;
    }
    return OpenResult::Opened;
}

bool QxStreamInput::OpenVideoDecoder(const AVCodecParameters* parameters) {
    // On failure the context stays in video_ and is released by the destructor.
    video_.context = avcodec_alloc_context3(video_.codec);
    if (video_.context == nullptr ||
        avcodec_parameters_to_context(video_.context, parameters) < 0) {
        return false;
    }
    TuneForLiveDecoding(video_.context);
    video_.open = avcodec_open2(video_.context, video_.codec, nullptr) == 0;
    return video_.open;
}

bool QxStreamInput::OpenAudioDecoder(const AVCodecParameters* parameters) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MP2);
    audio_ = avcodec_alloc_context3(codec);
    audioFrame_ = av_frame_alloc();
    if (audio_ == nullptr || audioFrame_ == nullptr ||
        avcodec_parameters_to_context(audio_, parameters) < 0) {
        return false;
    }
    TuneForLiveDecoding(audio_);
    return avcodec_open2(audio_, codec, nullptr) == 0;
}

QxStreamInput::ReadResult QxStreamInput::Read(Packet& packet) {
    // Releases the bytes of the previous packet. The caller's packet is reset as well, so a failed
    // read leaves it with null data and size 0.
    av_packet_unref(packet_);
    packet = Packet{};
    if (format_->pb != nullptr && avio_feof(format_->pb)) {
        return ReadResult::EndOfInput;
    }
    if (av_read_frame(format_, packet_) < 0) {
        return ReadResult::Failed;
    }
    // A packet of a stream that was not picked keeps the kind Other. Without sound, audioStream_
    // is -1 and matches no stream index.
    if (packet_->stream_index == videoStream_) {
        packet.kind = PacketKind::Video;
    } else if (packet_->stream_index == audioStream_) {
        packet.kind = PacketKind::Audio;
    }
    packet.data = packet_->data;
    // A negative size would become a huge number in the unsigned type, so it is turned into 0.
    packet.size = packet_->size > 0 ? static_cast<std::size_t>(packet_->size) : 0;
    packet.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    return ReadResult::Packet;
}

bool QxStreamInput::DecodeVideo(const std::function<void(const DecodedPicture&)>& onPicture) {
    if (packet_->stream_index != videoStream_ || packet_->size <= 0) {
        return false;
    }
    return video_.Decode(packet_->data, static_cast<std::size_t>(packet_->size), onPicture) >= 0;
}

bool QxStreamInput::DecodeAudio(std::vector<int16_t>& pcm) {
    // Cleared before the checks, so a refused packet cannot leave the previous packet's samples
    // behind.
    pcm.clear();
    if (audio_ == nullptr || packet_->stream_index != audioStream_ || packet_->size <= 0) {
        return false;
    }
    if (avcodec_send_packet(audio_, packet_) < 0) {
        return false;
    }
    bool converted = true;
    // One packet may give several frames, and their samples are joined in pcm. Taking out all
    // frames now leaves the decoder ready to accept the next packet.
    while (avcodec_receive_frame(audio_, audioFrame_) == 0) {
        // Resample stands on the left of &&, so later frames are still converted after one has
        // failed.
        converted = Resample(audioFrame_, pcm) && converted;
        av_frame_unref(audioFrame_);
    }
    return converted;
}

bool QxStreamInput::Resample(const AVFrame* frame, std::vector<int16_t>& pcm) {
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || frame->sample_rate <= 0 || frame->nb_samples <= 0) {
        return false;
    }
    // The resampler is kept between frames because it holds samples back for its filter; a new one
    // for each frame would break the sound at the joins.
    if (resampler_ == nullptr || frame->format != resamplerFormat_ ||
        frame->sample_rate != resamplerRate_ || channels != resamplerChannels_) {
        swr_free(&resampler_);
        AVChannelLayout input{};
        // An unspecified order gives just a channel count, so the default layout for it is used,
        // such as stereo for 2.
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
            av_channel_layout_default(&input, channels);
        } else if (av_channel_layout_copy(&input, &frame->ch_layout) < 0) {
            return false;
        }
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        const int set = swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_S16, kPcmRate, &input,
                                            static_cast<AVSampleFormat>(frame->format),
                                            frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&input);
        if (set < 0 || swr_init(resampler_) < 0) {
            // Back to null, so the next frame tries to set it up again.
            swr_free(&resampler_);
            return false;
        }
        resamplerFormat_ = frame->format;
        resamplerRate_ = frame->sample_rate;
        resamplerChannels_ = channels;
    }
    // This is an upper bound. 1152 samples at 48 kHz make about 768 at 32 kHz, plus what the
    // resampler still holds; pcm is cut to the real count below.
    const int room = swr_get_out_samples(resampler_, frame->nb_samples);
    if (room <= 0) {
        return room == 0;
    }
    const std::size_t at = pcm.size();
    pcm.resize(at + static_cast<std::size_t>(room));
    // Taken after the resize, which may move the samples.
    auto* out = reinterpret_cast<uint8_t*>(pcm.data() + at);
    const int got =
        swr_convert(resampler_, &out, room, const_cast<const uint8_t**>(frame->extended_data),
                    frame->nb_samples);
    // A failed conversion cuts pcm back to where it was, so the samples of earlier frames remain.
    pcm.resize(at + static_cast<std::size_t>(got > 0 ? got : 0));
    return got >= 0;
}

}  // namespace ws
