#pragma once

#include <QString>

class QWidget;

namespace ws::recording {
class RecordSpace;
class RecordingHub;
}  // namespace ws::recording

// What the general options page needs of the program around it: the recording-space
// account, the recorders' state, the main window's channel scan and setup button, and a
// folder chooser. The main window implements it; tests fake it.
class GeneralOptionsPageHost {
  public:
    virtual ~GeneralOptionsPageHost() = default;

    // The account of usable space and recorded sizes of the three recording folders.
    virtual ws::recording::RecordSpace& recordSpace() = 0;
    // True while any channel's manual or schedule recorder writes a file.
    virtual bool anyManualOrScheduleRecording() const = 0;
    // The main window's channel-scan period in seconds.
    virtual void setScanPeriod(int seconds) = 0;
    // Restores the normal image of the main window's setup button.
    virtual void resetSetupButtonImage() = 0;
    // Runs the folder browser owned by owner with this title, starting in start; the chosen
    // folder, or an empty text when the user cancelled. The default is the Qt folder dialog.
    virtual QString chooseFolder(QWidget* owner, const QString& title, const QString& start);
};

// anyManualOrScheduleRecording over the sixteen channels' recorders.
bool ManualOrScheduleRecorderBusy(ws::recording::RecordingHub& hub);
