/*
 * Passes stop and wait on to the channel's three stream threads.
 */
#include "viewer/connections/ChannelStreams.h"

namespace ws {

void ChannelStreams::Stop() {
    rtspData.Stop();
    httpMjpeg.Stop();
    httpAudio.Stop();
}

bool ChannelStreams::WaitFor(int ms) {
    bool allEnded = rtspData.WaitFor(ms);
    // WaitFor stands first, or && would skip it after an earlier time-out.
    allEnded = httpMjpeg.WaitFor(ms) && allEnded;
    allEnded = httpAudio.WaitFor(ms) && allEnded;
    return allEnded;
}

}  // namespace ws
