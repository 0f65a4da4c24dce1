#pragma once

#include <QWidget>
#include <string_view>

#include "viewer/config/ConfigureCamerasPage.h"
#include "viewer/shell/LanguageTextStore.h"

class QLabel;

// The about page: the program's information line and version.
//
// For the options sheet (last page): PageTitle() is the tab title; OnInitDialog() loads the
// texts, by itself when the page is first shown, or called by the sheet. The page stores
// nothing, so it has no apply step. The statics carry their ids "1100" and "1101".
class CAdvanceConfigAbout : public ConfigureCamerasPage {
    Q_OBJECT
  public:
    enum ControlId : int { kInformation = 1100, kVersion = 1101 };
    static constexpr std::string_view kVersionText = "v3.0.4.4";

    explicit CAdvanceConfigAbout(
        const ws::shell::LanguageTextStore& texts = ws::shell::LanguageTextStore::Instance(),
        QWidget* parent = nullptr);

    QString PageTitle() const;
    void OnInitDialog() override;
    bool IsInitialized() const { return initialized_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    const ws::shell::LanguageTextStore& texts_;
    bool initialized_ = false;
    QLabel* information_ = nullptr;
    QLabel* version_ = nullptr;
};
