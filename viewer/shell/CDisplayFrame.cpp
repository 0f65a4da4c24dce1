/*
 * Rotates the single-channel view through the marked channels. ToggleScan marks them anew on each
 * press and then starts or stops; while running_ is set, runStep shows one channel through
 * ScanStep and arms the one-shot timer to call itself again. nextIndex_ and shownInCycle_ carry
 * the position between steps and are not reset by a stop, so a later scan goes on from there.
 */
#include "viewer/shell/CDisplayFrame.h"

#include "viewer/shell/ChannelStatus.h"
#include "viewer/shell/DebugTrace.h"

namespace ws {

namespace {}  // namespace

bool CDisplayFrame::TakesPart(int connectionKind, std::string_view cameraAddress) {
    return connectionKind == 1 || connectionKind == 3 || !cameraAddress.empty();
}

void CDisplayFrame::ToggleScan() {
    if (window_.VisibleTileCount() != 1) {
        ShowFirstActiveChannel();
    }
    markChannels();
    if (markedCount_ <= 1) {
        return;
    }
    if (running_) {
        StopScan();
        return;
    }
    running_ = true;
    window_.ScanRunningChanged(true);
    runStep();
}

void CDisplayFrame::StopScan() {
    timer_.Cancel();
    // The exchange reports the change only if a scan was running, so a repeated stop tells the
    // window nothing.
    if (running_.exchange(false)) {
        window_.ScanRunningChanged(false);
    }
}

void CDisplayFrame::ShowFirstActiveChannel() {
    window_.SetVisibleTileCount(1);
    int shown = 0;
    for (int channel = 0; channel < kChannels; ++channel) {
        const int status = window_.ChannelStatus(channel);
        if (status == kStatusDisconnected || status == kStatusConnected ||
            status == kStatusRecording) {
            shown = channel;
            break;
        }
    }
    window_.HideAllTiles();
    window_.ShowInSingleView(shown);
}

void CDisplayFrame::markChannels() {
    markedCount_ = 0;
    for (int channel = 0; channel < kChannels; ++channel) {
        const bool marked =
            TakesPart(window_.ChannelConnectionKind(channel), window_.ChannelAddress(channel));
        marks_[static_cast<size_t>(channel)] = marked;
        markedCount_ += marked ? 1 : 0;
    }
}

void CDisplayFrame::ScanStep() {
    window_.HideAllTiles();
    // With channels 2 and 5 marked, the third step finds two shown, resets and shows 2 again.
    if (shownInCycle_ == markedCount_ || nextIndex_ >= kChannels) {
        nextIndex_ = 0;
        shownInCycle_ = 0;
    }
    if (markedCount_ == 0) {
        StopScan();
        return;
    }
    int channel = nextIndex_;
    while (channel < kChannels && !marks_[static_cast<size_t>(channel)]) {
        ++channel;
    }
    if (channel == kChannels) {
        // The marks after the next index are used up: the cycle starts again at once.
        nextIndex_ = kChannels;
        // At least one mark exists here, so after the reset the nested call finds it and recurses
        // no further.
        ScanStep();
        return;
    }
    nextIndex_ = channel + 1;
    window_.ShowInSingleView(channel);
    ++shownInCycle_;
}

void CDisplayFrame::runStep() {
    if (!running_) {
        return;
    }
    DebugTrace("Scan Channel Thread is Running");
    ScanStep();
    // ScanStep stops the scan when nothing is marked, so the flag is tested again before the timer
    // is armed.
    if (running_) {
        timer_.Start(periodMilliseconds(), [this] { runStep(); });
    }
}

int CDisplayFrame::periodMilliseconds() const {
    const int seconds = window_.ScanPeriodSeconds();
    return (seconds > 0 ? seconds : kDefaultPeriodSeconds) * 1000;
}

}  // namespace ws
