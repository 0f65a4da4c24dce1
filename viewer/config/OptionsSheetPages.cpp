#include "viewer/config/CAdvanceConfigAbout.h"
#include "viewer/config/CAdvanceConfigGeneral.h"
#include "viewer/config/CAdvanceConfigSecurity.h"
#include "viewer/config/MotionRecordGeneral.h"
#include "viewer/config/OptionsSheet.h"

// The pages of the options sheet, each built as a child of the sheet's tab control. The
// general page needs the program around it; without a host it is left out.
OptionsSheetPageSlots OptionsSheetPages(CameraConfig& config,
                                        const ws::shell::LanguageTextStore& texts,
                                        ws::MessageBoxService& messageBoxes,
                                        GeneralOptionsPageHost* generalHost) {
    OptionsSheetPageSlots pages;
    if (generalHost != nullptr) {
        pages.generalPage = [generalHost, &messageBoxes, &config, &texts](QWidget* parent) {
            return new CAdvanceConfigGeneral(*generalHost, messageBoxes, config, texts, parent);
        };
    }
    pages.emailPage = [&messageBoxes, &config, &texts](QWidget* parent) {
        return new MotionRecordGeneral(messageBoxes, config, texts, parent);
    };
    pages.securityPage = [&messageBoxes, &config, &texts](QWidget* parent) {
        return new CAdvanceConfigSecurity(messageBoxes, config, texts, parent);
    };
    pages.aboutPage = [&texts](QWidget* parent) { return new CAdvanceConfigAbout(texts, parent); };
    return pages;
}
