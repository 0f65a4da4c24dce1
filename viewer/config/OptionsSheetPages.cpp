#include "viewer/config/CAdvanceConfigAbout.h"
#include "viewer/config/CAdvanceConfigGeneral.h"
#include "viewer/config/CAdvanceConfigSecurity.h"
#include "viewer/config/MotionRecordGeneral.h"
#include "viewer/config/OptionsSheet.h"

// The pages of the options sheet, each built as a child of the sheet's tab control. The
// general page needs the program around it; without a host it is left out.
OptionsSheetPageSlots OptionsSheetPages(CameraConfig& config,
                                        const ws::shell::LanguageTextStore& texts,
                                        GeneralOptionsPageHost* generalHost) {
    OptionsSheetPageSlots pages;
    if (generalHost != nullptr) {
        pages.generalPage = [generalHost, &config, &texts](QWidget* parent) {
            return new CAdvanceConfigGeneral(*generalHost, config, texts, parent);
        };
    }
    pages.emailPage = [&config, &texts](QWidget* parent) {
        return new MotionRecordGeneral(config, texts, parent);
    };
    pages.securityPage = [&config, &texts](QWidget* parent) {
        return new CAdvanceConfigSecurity(config, texts, parent);
    };
    pages.aboutPage = [&texts](QWidget* parent) { return new CAdvanceConfigAbout(texts, parent); };
    return pages;
}
