#pragma once

#include <QWidget>

#include "viewer/shell/ConfigBlock.h"

// A page hosted by the Configure Cameras dialog (one tab per page, every page showing the
// channel chosen in the dialog's channel list) or by the options sheet (channel unused).
//
// The host calls, in this order:
//   setChannelIndex(n)        once, before OnInitDialog (the channel the dialog opens on)
//   OnInitDialog()            once: texts and values
//   OnSetActive()             each time the page's tab is shown (also the first time)
//   MoveToChannel(n)          the user picked another channel (Configure Cameras only)
//   OnKillActive()            the options sheet leaves the page's tab, or takes OK while
//                             the page is shown; false stays
//   Validate()                at OK, for every page before any page applies; false keeps
//                             the host open (the page has shown its message)
//   OnApply()                 at OK, in the host's order; false keeps the host open
//   OnCancel()                at Cancel; nothing is applied
// All calls come on the user-interface thread. Camera, audio and motion pages edit the
// edit copy of the settings and move it into the working block in OnApply; the host writes
// the settings file once after every page applied.
class ConfigureCamerasPage : public QWidget {
  public:
    using QWidget::QWidget;

    int channelIndex() const { return channelIndex_; }
    // Written directly by the host. A channel outside 0 to 15 is ignored.
    void setChannelIndex(int channel) {
        if (channel >= 0 && channel < ConfigBlock::kChannels) {
            channelIndex_ = channel;
        }
    }

    virtual void OnInitDialog() {}
    virtual void OnSetActive() {}
    // Shows the channel: by default takes the index and reloads the page. A page may
    // refuse (false) and stay on its channel.
    virtual bool MoveToChannel(int channel) {
        setChannelIndex(channel);
        LoadChannel();
        return true;
    }
    // Fills the page from the settings of channelIndex().
    virtual void LoadChannel() {}
    virtual bool OnKillActive() { return true; }
    virtual bool Validate() { return true; }
    virtual bool OnApply() { return true; }
    virtual void OnCancel() {}

  private:
    int channelIndex_ = 0;
};
