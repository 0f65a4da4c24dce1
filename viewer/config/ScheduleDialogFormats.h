#pragma once

#include <QDate>
#include <QString>
#include <QTime>

#include "viewer/config/ScheduleSlots.h"

class QBoxLayout;
class QDateEdit;
class QPushButton;
class QTimeEdit;

// The pickers of the schedule dialogs and the conversions between their values and the
// schedule slots' fields.
namespace ws::config {

// The system's time format, always with seconds and without a time-zone part.
QString ScheduleTimeFormat();
// The system's short date format, always with a four-digit year.
QString ScheduleDateFormat();

// A date picker (with a calendar pop-up) and a time picker in these formats.
QDateEdit* NewScheduleDateEdit(const QString& objectName, QWidget* parent);
QTimeEdit* NewScheduleTimeEdit(const QString& objectName, QWidget* parent);

// The OK (object name "1", the default button) and Cancel ("2") buttons, at the right of a
// row of their own added to layout.
struct ScheduleDialogButtons {
    QPushButton* ok;
    QPushButton* cancel;
};
ScheduleDialogButtons AddScheduleDialogButtons(QBoxLayout& layout, QWidget* parent);

QTime ToQTime(ScheduleTimeOfDay time);
ScheduleTimeOfDay FromQTime(const QTime& time);
QDate DateOf(const ScheduleDateTime& when);
QTime TimeOf(const ScheduleDateTime& when);
ScheduleDateTime Combine(const QDate& date, const QTime& time);

}  // namespace ws::config
