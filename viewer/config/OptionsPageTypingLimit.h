#pragma once

#include <QValidator>

class QLineEdit;

// A typing limit on a line edit of the options pages: the user cannot make the text longer
// than the limit, while a longer text that the page puts there (SetText) stays whole and can
// only be shortened. QLineEdit::setMaxLength would cut such a text, and the page would then
// store the cut value as if the user had typed it.
class OptionsPageTypingLimit : public QValidator {
    Q_OBJECT
  public:
    // Installs the limit on the edit; the edit owns it.
    static void Install(QLineEdit* edit, int maxChars);
    // Puts a text of the page into the edit, whatever its length.
    static void SetText(QLineEdit* edit, const QString& text);

    State validate(QString& input, int& pos) const override;

  private:
    OptionsPageTypingLimit(QLineEdit* edit, int maxChars);

    int maxChars_;
    qsizetype acceptedLength_ = 0;  // length of the text the edit holds now
};
