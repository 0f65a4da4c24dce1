#pragma once

#include <QDialog>
#include <array>
#include <functional>

#include "viewer/config/ConfigureCamerasPage.h"

class CameraConfig;
class QPushButton;
class QTabWidget;

namespace ws {
class MessageBoxService;
namespace shell {
class LanguageTextStore;
}
}  // namespace ws

// The pages of the options sheet, in this order. A slot without a page leaves its tab out.
struct OptionsSheetPageSlots {
    using Factory = std::function<ConfigureCamerasPage*(QWidget* parent)>;
    Factory generalPage;   // general options, "PropertyPage_General"
    Factory emailPage;     // e-mail alert, "PropertyPage_EMailSetting"
    Factory securityPage;  // access security, "PropertyPage_Security"
    Factory aboutPage;     // about, "PropertyPage_About"
};
class GeneralOptionsPageHost;
// The program's pages over these settings and texts, showing their boxes through
// messageBoxes (OptionsSheetPages.cpp); the general page only with a host.
OptionsSheetPageSlots OptionsSheetPages(CameraConfig& config,
                                        const ws::shell::LanguageTextStore& texts,
                                        ws::MessageBoxService& messageBoxes,
                                        GeneralOptionsPageHost* generalHost);

// The modal options sheet of the setup menu ("General Options"): one tab per page, OK and
// Cancel, no Apply button. OK checks, then applies, every page that was shown, in page
// order, and then writes the settings file once; Cancel applies nothing.
class OptionsSheet : public QDialog {
  public:
    enum Page : int {
        kGeneralPage = 0,
        kEmailPage = 1,
        kSecurityPage = 2,
        kAboutPage = 3,
        kPages = 4
    };
    static constexpr const char* kTextSection = "AdvanceConfig";

    OptionsSheet(CameraConfig& config, const ws::shell::LanguageTextStore& texts,
                 OptionsSheetPageSlots pages = {}, QWidget* parent = nullptr);

    ConfigureCamerasPage* page(Page which) const { return pages_[static_cast<size_t>(which)]; }
    // True once the page's tab was shown.
    bool pageShown(Page which) const { return shown_[static_cast<size_t>(which)]; }
    void OnOK();

  protected:
    void reject() override;

  private:
    void addPage(Page which, const char* titleKey);
    void onTabChanged(int index);
    Page pageAt(int index) const;

    CameraConfig& config_;
    const ws::shell::LanguageTextStore& texts_;
    QTabWidget* tabs_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::array<ConfigureCamerasPage*, kPages> pages_{};
    std::array<bool, kPages> shown_{};
    int currentTab_ = -1;
};
