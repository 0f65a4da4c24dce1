#include <QVBoxLayout>

#include "viewer/config/CAdvanceConfigAV.h"
#include "viewer/config/CAdvanceConfigRecording.h"
#include "viewer/config/CMotionRecordPrivate.h"
#include "viewer/config/ChannelPageContext.h"
#include "viewer/config/ConfigureCamerasDialog.h"

namespace {

// A page of the dialog's tab control holding one of the channel pages.
template <class Page>
class HostedChannelPage : public ConfigureCamerasPage {
  public:
    HostedChannelPage(const ws::config::ChannelPageContext& context, QWidget* parent)
        : ConfigureCamerasPage(parent), page_(new Page(context, this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(page_);
    }

  protected:
    Page* page_;
};

// Schedules: the lists are refilled for every channel and whenever the tab is shown; the
// page changes the working block at once and has no apply step.
class SchedulePage : public HostedChannelPage<CAdvanceConfigRecording> {
  public:
    using HostedChannelPage::HostedChannelPage;
    void OnInitDialog() override { LoadChannel(); }
    void OnSetActive() override { LoadChannel(); }
    void LoadChannel() override {
        page_->SetChannelIndex(channelIndex());
        page_->FillOneTimeList();
        page_->FillWeeklyList();
    }
};

// Audio: a channel change reloads the texts and values; the tab reloads the values.
class AudioPage : public HostedChannelPage<CAdvanceConfigAV> {
  public:
    using HostedChannelPage::HostedChannelPage;
    void OnInitDialog() override { LoadChannel(); }
    void OnSetActive() override { page_->LoadCamera(); }
    void LoadChannel() override {
        page_->SetChannelIndex(channelIndex());
        page_->OnInitDialog();
        page_->LoadCamera();
    }
    bool OnApply() override { return page_->OnApply(); }
};

class MotionPage : public HostedChannelPage<CMotionRecordPrivate> {
  public:
    using HostedChannelPage::HostedChannelPage;
    void OnInitDialog() override { LoadChannel(); }
    void LoadChannel() override {
        page_->SetChannelIndex(channelIndex());
        page_->LoadCamera();
    }
    bool OnApply() override { return page_->OnApply(); }
};

}  // namespace

// The pages of the Configure Cameras dialog beside the camera page, each built as a child
// of the dialog's tab control.
ConfigureCamerasPageSlots ConfigureCamerasDialogPages(CameraConfig& config,
                                                      const ws::shell::LanguageTextStore& texts) {
    const ws::config::ChannelPageContext context{&config, &texts, {}};
    ConfigureCamerasPageSlots pages;
    pages.schedulePage = [context](QWidget* parent) { return new SchedulePage(context, parent); };
    pages.audioPage = [context](QWidget* parent) { return new AudioPage(context, parent); };
    pages.motionPage = [context](QWidget* parent) { return new MotionPage(context, parent); };
    return pages;
}
