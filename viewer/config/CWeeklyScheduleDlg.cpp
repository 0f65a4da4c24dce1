/*
 * Edits one weekly recording as a set of weekdays, a start time and a length, and stores it as a
 * day mask with a begin and an end. The To picker is derived: a change of From or Period runs
 * UpdateToTime, and OK reads the end from To. The signals are connected while the controls are
 * built, before the constructors preset the times, and OnInitDialog computes To once more at the
 * end. OK then tests the days, the order of the times and the overlap, in that order, and writes
 * to the working configuration only when all three pass.
 */
#include "viewer/config/CWeeklyScheduleDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "viewer/config/ScheduleDialogFormats.h"
#include "viewer/shell/MessageBoxService.h"

using namespace ws::config;

namespace {
constexpr const char* kSection = "WeeklyScheduleDlg";
// The position is the weekday number used throughout: the index into days_, the bit in the mask
// and the offset from control id 1059. Sunday must stay first, or the captions would no longer
// match the stored bits.
constexpr std::array<const char*, 7> kDayKeys = {"CheckBox_Sun", "CheckBox_Mon", "CheckBox_Tue",
                                                 "CheckBox_Wed", "CheckBox_Thu", "CheckBox_Fri",
                                                 "CheckBox_Sat"};
}  // namespace

CWeeklyScheduleDlg::CWeeklyScheduleDlg(int channel, ChannelPageContext context, QWidget* parent)
    : QDialog(parent), channel_(channel), context_(std::move(context)) {
    BuildControls();
    const ScheduleDateTime now = context_.Now();
    from_->setTime(TimeOf(now));
    // One second is the shortest period OK can accept, since a zero period makes To equal to From.
    period_->setTime(QTime(0, 0, 1));
    OnInitDialog();
}

// The stored entry has an end but the dialog edits a length, so Period is preset to end minus
// begin. For 08:00:00 to 09:30:00 that is 34200 - 28800 = 5400 seconds, shown as 01:30:00. For
// 22:00:00 to 02:00:00 the difference is -72000, which wraps by 86400 to 14400, shown as 04:00:00;
// OK refuses such an entry until its times are changed.
CWeeklyScheduleDlg::CWeeklyScheduleDlg(int channel, int mask, ScheduleTimeOfDay begin,
                                       ScheduleTimeOfDay end, int slotUnderEdit,
                                       ChannelPageContext context, QWidget* parent)
    : QDialog(parent),
      channel_(channel),
      slotUnderEdit_(slotUnderEdit),
      context_(std::move(context)) {
    BuildControls();
    from_->setTime(ToQTime(begin));
    // An end before the begin (a period across midnight) shows the period of the wrap.
    period_->setTime(
        ToQTime(ScheduleTimeOfDay::FromSecondsOfDay(end.SecondsOfDay() - begin.SecondsOfDay())));
    SetDayChecks(mask);
    OnInitDialog();
}

void CWeeklyScheduleDlg::BuildControls() {
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("1055"));
    title_->setTextFormat(Qt::PlainText);
    layout->addWidget(title_);

    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("1073"));
    auto* groupLayout = new QVBoxLayout(group);
    auto* dayRow = new QHBoxLayout;
    for (size_t day = 0; day < days_.size(); ++day) {
        days_[day] = new QCheckBox(group);
        days_[day]->setObjectName(QString::number(1059 + static_cast<int>(day)));
        dayRow->addWidget(days_[day]);
    }
    groupLayout->addLayout(dayRow);

    auto* grid = new QGridLayout;
    fromLabel_ = new QLabel(group);
    fromLabel_->setObjectName(QStringLiteral("1066"));
    periodLabel_ = new QLabel(group);
    periodLabel_->setObjectName(QStringLiteral("1068"));
    toLabel_ = new QLabel(group);
    toLabel_->setObjectName(QStringLiteral("1067"));
    for (QLabel* label : {fromLabel_, periodLabel_, toLabel_}) {
        label->setTextFormat(Qt::PlainText);
    }
    from_ = NewScheduleTimeEdit(QStringLiteral("1069"), group);
    period_ = new QTimeEdit(group);
    period_->setObjectName(QStringLiteral("1070"));
    period_->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    period_->setAlignment(Qt::AlignRight);
    to_ = NewScheduleTimeEdit(QStringLiteral("1071"), group);
    // Disabled because To is only a result; a time typed here would be lost at the next change of
    // From or Period.
    to_->setEnabled(false);
    grid->addWidget(fromLabel_, 0, 0);
    grid->addWidget(from_, 0, 1);
    grid->addWidget(periodLabel_, 1, 0);
    grid->addWidget(period_, 1, 1);
    grid->addWidget(toLabel_, 2, 0);
    grid->addWidget(to_, 2, 1);
    groupLayout->addLayout(grid);
    allTime_ = new QPushButton(group);
    allTime_->setObjectName(QStringLiteral("1076"));
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press this
    // one and overwrite the days and times.
    allTime_->setAutoDefault(false);
    groupLayout->addWidget(allTime_, 0, Qt::AlignLeft);
    layout->addWidget(group);

    const ScheduleDialogButtons buttons = AddScheduleDialogButtons(*layout, this);
    ok_ = buttons.ok;
    cancel_ = buttons.cancel;

    connect(from_, &QTimeEdit::timeChanged, this, [this] { UpdateToTime(); });
    connect(period_, &QTimeEdit::timeChanged, this, [this] { UpdateToTime(); });
    connect(allTime_, &QPushButton::clicked, this, [this] { OnBnClickedAllTimeRecord(); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void CWeeklyScheduleDlg::OnInitDialog() {
    const QString title = context_.Text(kSection, "Static_Title");
    setWindowTitle(title);
    title_->setText(title);
    for (size_t day = 0; day < days_.size(); ++day) {
        days_[day]->setText(context_.Text(kSection, kDayKeys[day]));
    }
    fromLabel_->setText(context_.Text(kSection, "Static_From"));
    periodLabel_->setText(context_.Text(kSection, "Static_Period"));
    toLabel_->setText(context_.Text(kSection, "Static_To"));
    ok_->setText(context_.Text(kSection, "Button_OK"));
    cancel_->setText(context_.Text(kSection, "Button_Cancel"));
    allTime_->setText(context_.Text(kSection, "Button_AllTimeRecord"));
    // Needed besides the signals: timeChanged is not emitted when a preset equals the time the
    // picker already holds.
    UpdateToTime();
}

void CWeeklyScheduleDlg::UpdateToTime() {
    // The period is at most 23:59:59, or 86399 seconds, and addSecs wraps at midnight, so a sum
    // past the end of the day comes out earlier than From. For example, 23:00:00 plus 02:00:00
    // gives 01:00:00, which OnBnClickedOk recognises by To being before From.
    const QTime period = period_->time();
    to_->setTime(
        from_->time().addSecs(period.hour() * 3600 + period.minute() * 60 + period.second()));
}

void CWeeklyScheduleDlg::OnBnClickedAllTimeRecord() {
    // Bits 0 to 6 set, one for each day box.
    SetDayChecks(0x7F);
    // From goes to midnight first, so that the longest period ends at 23:59:59 of the same day and
    // does not wrap.
    from_->setTime(QTime(0, 0, 0));
    period_->setTime(QTime(23, 59, 59));
    to_->setTime(QTime(23, 59, 59));
}

void CWeeklyScheduleDlg::SetDayChecks(int mask) {
    for (size_t day = 0; day < days_.size(); ++day) {
        days_[day]->setChecked((mask & (1 << day)) != 0);
    }
}

int CWeeklyScheduleDlg::DayMask() const {
    int mask = 0;
    for (size_t day = 0; day < days_.size(); ++day) {
        if (days_[day]->isChecked()) {
            // Monday and Wednesday checked give 2 + 8 = 10. SetDayChecks is the inverse and
            // ignores bits above 6.
            mask |= 1 << day;
        }
    }
    return mask;
}

int CWeeklyScheduleDlg::FindFreeSlot(ScheduleTimeOfDay from, ScheduleTimeOfDay to, int channel,
                                     int mask) const {
    // For a new entry slotUnderEdit_ is -1, which names no slot to pass over.
    return FindFreeWeeklySlot(context_.Config(), from, to, channel, mask, slotUnderEdit_);
}

void CWeeklyScheduleDlg::Refuse(const char* section, const char* key) {
    context_.MessageBoxes().show(context_.Text(section, key).toStdString(), {},
                                 ws::MessageBoxButtons::Ok);
}

void CWeeklyScheduleDlg::OnBnClickedOk() {
    // An empty mask is refused first, as an entry without a day has nothing to compare with other
    // schedules.
    const int mask = DayMask();
    if (mask == 0) {
        Refuse(kSection, "Message_SelectDay");
        return;
    }
    const ScheduleTimeOfDay from = FromQTime(from_->time());
    const ScheduleTimeOfDay to = FromQTime(to_->time());
    // A weekly schedule records from its begin to its end within one day: an end at or
    // before the begin (a zero period, or one across midnight) would never record.
    if (to <= from) {
        // This message is shared with the one-time dialog and lives in its text section, which is
        // why Refuse takes the section as a parameter.
        Refuse("OneTimeScheduleDlg", "Message_ToTimeShouldAfterFrom");
        return;
    }
    const int slot = FindFreeSlot(from, to, channel_, mask);
    if (slot < 0) {
        Refuse(kSection, "Message_ScheduleOverlap");
        return;
    }
    CameraConfig& config = context_.Config();
    StoreWeeklySchedule(config.working.schedules[static_cast<size_t>(slot)], channel_, mask, from,
                        to);
    // Recorded before accept, so that a caller woken by the closing dialog finds the slot already
    // set.
    storedSlot_ = slot;
    accept();
}
