/*
 * Caps typing through a validator whose allowance follows the text the edit holds now.
 */
#include "viewer/config/OptionsPageTypingLimit.h"

#include <QLineEdit>
#include <algorithm>

OptionsPageTypingLimit::OptionsPageTypingLimit(QLineEdit* edit, int maxChars)
    : QValidator(edit), maxChars_(maxChars), acceptedLength_(edit->text().size()) {
    connect(edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { acceptedLength_ = text.size(); });
}

void OptionsPageTypingLimit::Install(QLineEdit* edit, int maxChars) {
    edit->setValidator(new OptionsPageTypingLimit(edit, maxChars));
}

void OptionsPageTypingLimit::SetText(QLineEdit* edit, const QString& text) {
    // The edit validates a text set by the program too; the allowance must cover it first.
    if (auto* limit =
            qobject_cast<OptionsPageTypingLimit*>(const_cast<QValidator*>(edit->validator()))) {
        limit->acceptedLength_ = text.size();
    }
    edit->setText(text);
}

QValidator::State OptionsPageTypingLimit::validate(QString& input, int& /*pos*/) const {
    // With a limit of 31 and a held text of 40, up to 40 characters pass. Deleting one lowers
    // acceptedLength_ to 39, so 40 is then refused; from 31 down the limit alone decides.
    const qsizetype allowed = std::max<qsizetype>(maxChars_, acceptedLength_);
    return input.size() <= allowed ? Acceptable : Invalid;
}
