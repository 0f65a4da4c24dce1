/*
 * Turns one compressed packet at a time into pictures through FFmpeg's send and receive calls.
 * Decode copies the packet into a padded, reference-counted buffer, sends it, then drains the
 * pictures that are ready and passes each to the callback. The context must be set up and `open`
 * raised beforehand; Free lowers it again, after which Decode returns -1.
 */
#include "viewer/connections/VideoDecoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace ws {

void VideoDecoder::Free() {
    if (context != nullptr) {
        avcodec_free_context(&context);  // closes an open context too
    }
    if (picture != nullptr) {
        av_frame_free(&picture);
    }
    if (received_ != nullptr) {
        av_frame_free(&received_);
    }
    if (packet != nullptr) {
        av_packet_free(&packet);
    }
    // av_buffer_unref accepts a null reference and, like the free calls above, leaves the pointer
    // null, so a second Free does nothing.
    av_buffer_unref(&input_);
    open = false;
}

int VideoDecoder::Decode(const uint8_t* data, std::size_t length,
                         const std::function<void(const DecodedPicture&)>& onPicture) {
    if (!open || context == nullptr || data == nullptr || length == 0 ||
        length > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
        return -1;
    }
    if (packet == nullptr && (packet = av_packet_alloc()) == nullptr) {
        return -1;
    }
    if (picture == nullptr && (picture = av_frame_alloc()) == nullptr) {
        return -1;
    }
    if (received_ == nullptr && (received_ = av_frame_alloc()) == nullptr) {
        return -1;
    }
    // The decoders may read up to the padding size past the end of their input.
    const std::size_t needed = length + AV_INPUT_BUFFER_PADDING_SIZE;
    // Writable means that no one else holds a reference, so a buffer the decoder still reads is
    // replaced, not overwritten. A need of 3000 bytes allocates 4500; the extra is capped at 1
    // MiB.
    if (input_ == nullptr || static_cast<std::size_t>(input_->size) < needed ||
        av_buffer_is_writable(input_) == 0) {
        av_buffer_unref(&input_);
        // Room for somewhat larger packets to come.
        input_ = av_buffer_alloc(needed + std::min<std::size_t>(needed / 2, 1 << 20));
        if (input_ == nullptr) {
            return -1;
        }
    }
    std::memcpy(input_->data, data, length);
    std::memset(input_->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet->buf = av_buffer_ref(input_);
    if (packet->buf == nullptr) {
        return -1;
    }
    packet->data = input_->data;
    packet->size = static_cast<int>(length);
    const int sent = avcodec_send_packet(context, packet);
    // Drops only the packet's own reference; input_ keeps the buffer for the next call.
    av_packet_unref(packet);
    // EAGAIN means the decoder wants its pictures fetched first, so the loop below still runs,
    // though the call then returns -1.
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
        return -1;
    }
    bool gotPicture = false;
    while (avcodec_receive_frame(context, received_) == 0) {
        // The last picture stays in `picture` until the next decode.
        av_frame_unref(picture);
        av_frame_move_ref(picture, received_);
        gotPicture = true;
        DecodedPicture out;
        out.width = picture->width;
        out.height = picture->height;
        out.pixelFormat = picture->format;
        out.keyFrame = (picture->key_frame != 0);
        // The planes point into `picture`, so they hold only until the next picture or Free
        // replaces it.
        for (int i = 0; i < 3; ++i) {
            out.planes.data[i] = picture->data[i];
            out.planes.lineSize[i] = picture->linesize[i];
        }
        if (onPicture) {
            onPicture(out);
        }
    }
    lastDecodeGavePicture_ = gotPicture;
    return sent < 0 ? -1 : static_cast<int>(length);
}

}  // namespace ws
