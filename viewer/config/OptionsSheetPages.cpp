#include "viewer/config/OptionsSheet.h"

// The pages of the options sheet. Each slot builds its page as a child of the sheet's tab
// control; an empty slot leaves its tab out.
OptionsSheetPageSlots OptionsSheetPages() {
    OptionsSheetPageSlots pages;
    // pages.generalPage = [](QWidget* parent) { return new CAdvanceConfigGeneral(parent); };
    // pages.emailPage = [](QWidget* parent) { return new MotionRecordGeneral(parent); };
    // pages.securityPage = [](QWidget* parent) { return new CAdvanceConfigSecurity(parent); };
    // pages.aboutPage = [](QWidget* parent) { return new CAdvanceConfigAbout(parent); };
    return pages;
}
