#include "viewer/config/ConfigureCamerasDialog.h"

// The pages of the Configure Cameras dialog beside the camera page. Each slot builds its
// page as a child of the dialog's tab control; an empty slot leaves its tab out.
ConfigureCamerasPageSlots ConfigureCamerasDialogPages() {
    ConfigureCamerasPageSlots pages;
    // pages.schedulePage = [](QWidget* parent) { return new CAdvanceConfigRecording(parent); };
    // pages.audioPage = [](QWidget* parent) { return new CAdvanceConfigAV(parent); };
    // pages.motionPage = [](QWidget* parent) { return new CMotionRecordPrivate(parent); };
    return pages;
}
