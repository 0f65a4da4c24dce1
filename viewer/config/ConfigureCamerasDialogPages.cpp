#include "viewer/config/CAdvanceConfigAV.h"
#include "viewer/config/CAdvanceConfigRecording.h"
#include "viewer/config/CMotionRecordPrivate.h"
#include "viewer/config/ChannelPageContext.h"
#include "viewer/config/ConfigureCamerasDialog.h"

// The pages of the Configure Cameras dialog beside the camera page, each built as a child
// of the dialog's tab control.
ConfigureCamerasPageSlots ConfigureCamerasDialogPages(CameraConfig& config,
                                                      const ws::shell::LanguageTextStore& texts,
                                                      ws::MessageBoxService& messageBoxes) {
    const ws::config::ChannelPageContext context{&config, &texts, {}, &messageBoxes};
    ConfigureCamerasPageSlots pages;
    pages.schedulePage = [context](QWidget* parent) {
        return new CAdvanceConfigRecording(context, parent);
    };
    pages.audioPage = [context](QWidget* parent) { return new CAdvanceConfigAV(context, parent); };
    pages.motionPage = [context](QWidget* parent) {
        return new CMotionRecordPrivate(context, parent);
    };
    return pages;
}
