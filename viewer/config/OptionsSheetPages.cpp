#include <QVBoxLayout>

#include "viewer/config/CAdvanceConfigAbout.h"
#include "viewer/config/CAdvanceConfigGeneral.h"
#include "viewer/config/CAdvanceConfigSecurity.h"
#include "viewer/config/MotionRecordGeneral.h"
#include "viewer/config/OptionsSheet.h"

namespace {

// A page of the sheet's tab control holding one of the options pages.
template <class Page>
class HostedOptionsPage : public ConfigureCamerasPage {
  public:
    template <class... Arguments>
    explicit HostedOptionsPage(QWidget* parent, Arguments&&... arguments)
        : ConfigureCamerasPage(parent),
          page_(new Page(std::forward<Arguments>(arguments)..., this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page_);
    }
    void OnInitDialog() override {
        if (!page_->IsInitialized()) {
            page_->OnInitDialog();
        }
    }

  protected:
    Page* page_;
};

class GeneralPage : public HostedOptionsPage<CAdvanceConfigGeneral> {
  public:
    using HostedOptionsPage::HostedOptionsPage;
    bool OnApply() override { return page_->OnApply(); }
};

class EmailPage : public HostedOptionsPage<MotionRecordGeneral> {
  public:
    using HostedOptionsPage::HostedOptionsPage;
    bool OnKillActive() override { return page_->OnKillActive(); }
    bool Validate() override { return page_->CheckValues(); }
    bool OnApply() override { return page_->OnApply(); }
};

class SecurityPage : public HostedOptionsPage<CAdvanceConfigSecurity> {
  public:
    using HostedOptionsPage::HostedOptionsPage;
    bool Validate() override { return page_->CheckValues(); }
    bool OnApply() override { return page_->OnApply(); }
};

using AboutPage = HostedOptionsPage<CAdvanceConfigAbout>;

}  // namespace

// The pages of the options sheet, each built as a child of the sheet's tab control. The
// general page needs the program around it; without a host it is left out.
OptionsSheetPageSlots OptionsSheetPages(CameraConfig& config,
                                        const ws::shell::LanguageTextStore& texts,
                                        GeneralOptionsPageHost* generalHost) {
    OptionsSheetPageSlots pages;
    if (generalHost != nullptr) {
        pages.generalPage = [generalHost, &config, &texts](QWidget* parent) {
            return new GeneralPage(parent, *generalHost, config, texts);
        };
    }
    pages.emailPage = [&config, &texts](QWidget* parent) {
        return new EmailPage(parent, config, texts);
    };
    pages.securityPage = [&config, &texts](QWidget* parent) {
        return new SecurityPage(parent, config, texts);
    };
    pages.aboutPage = [&texts](QWidget* parent) { return new AboutPage(parent, texts); };
    return pages;
}
