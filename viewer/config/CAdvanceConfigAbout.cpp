/*
 * Shows two centred lines, an information text and a version. The constructor gives both labels
 * fixed texts, which stand until OnInitDialog replaces them from the language store; the first
 * show event triggers that if nobody called it earlier. The initialized_ flag keeps the load from
 * running twice.
 */
#include "viewer/config/CAdvanceConfigAbout.h"

#include <QLabel>
#include <QVBoxLayout>
#include <string>

CAdvanceConfigAbout::CAdvanceConfigAbout(const ws::shell::LanguageTextStore& texts, QWidget* parent)
    : ConfigureCamerasPage(parent), texts_(texts) {
    auto newStatic = [this](int id, const char* templateText) {
        auto* label = new QLabel(QString::fromUtf8(templateText), this);
        label->setObjectName(QString::number(id));
        // Plain text keeps Qt from reading angle brackets in a language text as markup.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    information_ = newStatic(kInformation, "Wardenscope Information");
    version_ = newStatic(kVersion, "Version : 1.0.1");
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(information_);
    layout->addWidget(version_);
    layout->addStretch();
}

QString CAdvanceConfigAbout::PageTitle() const {
    return QString::fromStdString(texts_.GetText("AdvanceConfig", "PropertyPage_About"));
}

void CAdvanceConfigAbout::OnInitDialog() {
    if (initialized_) {
        return;  // runs once
    }
    setWindowTitle(PageTitle());
    information_->setText(
        QString::fromStdString(texts_.GetText("AdvanceConfigAbout", "Static_Informatin")));
    const std::string version =
        texts_.GetText("AdvanceConfigAbout", "Static_Version") + ": " + std::string(kVersionText);
    version_->setText(QString::fromStdString(version));
    initialized_ = true;
}

void CAdvanceConfigAbout::showEvent(QShowEvent* event) {
    if (!initialized_) {
        OnInitDialog();
    }
    QWidget::showEvent(event);
}
