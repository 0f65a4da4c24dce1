/*
 * Gives the general options host its stock folder chooser and answers whether a manual or schedule
 * recorder is at work, going through the channels and stopping at the first busy one.
 */
#include "viewer/config/GeneralOptionsPageHost.h"

#include <QFileDialog>

#include "viewer/recording/RecordingHub.h"

QString GeneralOptionsPageHost::chooseFolder(QWidget* owner, const QString& title,
                                             const QString& start) {
    return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
}

bool ManualOrScheduleRecorderBusy(ws::recording::RecordingHub& hub) {
    for (int channel = 0; channel < ws::recording::RecordingHub::kChannels; ++channel) {
        if (hub.manual(channel).isRecording() || hub.schedule(channel).isRecording()) {
            return true;
        }
    }
    return false;
}
