/*
 * Builds the date and time pickers and the button row of the schedule dialogs, and converts
 * between Qt's values and the plain integer fields of the slots. The pickers take their display
 * formats from the system locale, adjusted so that seconds and a full year can be edited. The
 * conversions copy field by field and check no ranges.
 */
#include "viewer/config/ScheduleDialogFormats.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimeEdit>

namespace ws::config {

QString ScheduleTimeFormat() {
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // Strips the time-zone letters together with the blanks before them, so "HH:mm:ss t" becomes
    // "HH:mm:ss".
    format.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    format = format.trimmed();
    // A locale format without seconds is replaced as a whole, since a picker shows only the
    // sections its format names.
    if (!format.contains(QLatin1Char('s'))) {
        format = QStringLiteral("HH:mm:ss");
    }
    return format;
}

QString ScheduleDateFormat() {
    QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QStringLiteral("yyyy"))) {
        // A run of y of another length becomes four, so "dd.MM.yy" turns into "dd.MM.yyyy".
        format.replace(QRegularExpression(QStringLiteral("y+")), QStringLiteral("yyyy"));
    }
    return format;
}

QDateEdit* NewScheduleDateEdit(const QString& objectName, QWidget* parent) {
    auto* edit = new QDateEdit(parent);
    edit->setObjectName(objectName);
    edit->setDisplayFormat(ScheduleDateFormat());
    edit->setCalendarPopup(true);
    return edit;
}

QTimeEdit* NewScheduleTimeEdit(const QString& objectName, QWidget* parent) {
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(objectName);
    edit->setDisplayFormat(ScheduleTimeFormat());
    edit->setAlignment(Qt::AlignRight);
    return edit;
}

ScheduleDialogButtons AddScheduleDialogButtons(QBoxLayout& layout, QWidget* parent) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    ScheduleDialogButtons buttons{new QPushButton(parent), new QPushButton(parent)};
    buttons.ok->setObjectName(QStringLiteral("1"));
    buttons.ok->setDefault(true);
    buttons.cancel->setObjectName(QStringLiteral("2"));
    row->addWidget(buttons.ok);
    row->addWidget(buttons.cancel);
    // The layout takes over the row, while the buttons belong to parent.
    layout.addLayout(row);
    return buttons;
}

QTime ToQTime(ScheduleTimeOfDay time) {
    return QTime(time.hour, time.minute, time.second);
}

ScheduleTimeOfDay FromQTime(const QTime& time) {
    return {time.hour(), time.minute(), time.second()};
}

QDate DateOf(const ScheduleDateTime& when) {
    return QDate(when.year, when.month, when.day);
}

QTime TimeOf(const ScheduleDateTime& when) {
    return QTime(when.hour, when.minute, when.second);
}

ScheduleDateTime Combine(const QDate& date, const QTime& time) {
    return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

}  // namespace ws::config
