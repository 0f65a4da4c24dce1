/*
 * Presents one channel's one-time and weekly schedules as two lists of text lines and changes the
 * schedule slots behind them. The lists carry no slot numbers: Edit and Delete take the selected
 * line, look up its slot by text and channel, and act on that slot. New and Edit leave the storing
 * to a modal dialog and react when it is accepted. After a change the handler refills the affected
 * list from the configuration, which also brings the Edit and Delete buttons up to date.
 */
#include "viewer/config/CAdvanceConfigRecording.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "viewer/config/COneTimeScheduleDlg.h"
#include "viewer/config/CWeeklyScheduleDlg.h"
#include "viewer/config/ScheduleSlots.h"

using namespace ws::config;

namespace {

constexpr const char* kSection = "AdvanceConfigRecording";

QPushButton* newButton(const char* id, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(id));
    // Inside a QDialog push buttons are auto-default, so Enter could press one of these; switched
    // off, Enter is left to the dialog's own default button.
    button->setAutoDefault(false);
    return button;
}

QListWidget* newList(const char* id, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setObjectName(QString::fromLatin1(id));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSortingEnabled(false);  // the page orders the lines itself
    return list;
}

// Replaces the whole content, so an earlier selection is gone afterwards; an empty vector leaves
// an empty list.
void fillList(QListWidget* list, const std::vector<std::string>& lines) {
    list->clear();
    for (const std::string& line : lines) {
        list->addItem(QString::fromStdString(line));
    }
}

}  // namespace

// The context must be in place before the body runs, because SetUpPage takes texts, configuration
// and current time from it. BuildControls comes first, as SetUpPage writes to the controls through
// their pointers.
CAdvanceConfigRecording::CAdvanceConfigRecording(ChannelPageContext context, QWidget* parent)
    : ConfigureCamerasPage(parent), context_(std::move(context)) {
    BuildControls();
    SetUpPage();
}

void CAdvanceConfigRecording::BuildControls() {
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    oneTimeLabel_ = new QLabel(this);
    oneTimeLabel_->setObjectName(QStringLiteral("1044"));
    // With Qt's automatic format a text that looks like HTML would be rendered as rich text; plain
    // format shows it literally.
    oneTimeLabel_->setTextFormat(Qt::PlainText);
    cycle_ = new QCheckBox(this);
    cycle_->setObjectName(QStringLiteral("1043"));
    cycle_->setVisible(false);
    top->addWidget(oneTimeLabel_);
    top->addStretch();
    top->addWidget(cycle_);
    layout->addLayout(top);

    oneTimeList_ = newList("1047", this);
    layout->addWidget(oneTimeList_);
    auto* oneTimeButtons = new QHBoxLayout;
    oneTimeNew_ = newButton("1049", this);
    oneTimeEdit_ = newButton("1051", this);
    oneTimeDelete_ = newButton("1053", this);
    for (QPushButton* button : {oneTimeNew_, oneTimeEdit_, oneTimeDelete_}) {
        oneTimeButtons->addWidget(button);
    }
    oneTimeButtons->addStretch();
    layout->addLayout(oneTimeButtons);

    weeklyLabel_ = new QLabel(this);
    weeklyLabel_->setObjectName(QStringLiteral("1045"));
    weeklyLabel_->setTextFormat(Qt::PlainText);
    layout->addWidget(weeklyLabel_);
    weeklyList_ = newList("1048", this);
    layout->addWidget(weeklyList_);
    auto* weeklyButtons = new QHBoxLayout;
    weeklyNew_ = newButton("1054", this);
    weeklyEdit_ = newButton("1055", this);
    weeklyDelete_ = newButton("1057", this);
    for (QPushButton* button : {weeklyNew_, weeklyEdit_, weeklyDelete_}) {
        weeklyButtons->addWidget(button);
    }
    weeklyButtons->addStretch();
    layout->addLayout(weeklyButtons);

    // Nothing is selected yet, and these four act on a selected line. New needs none and stays
    // enabled.
    for (QPushButton* button : {oneTimeEdit_, oneTimeDelete_, weeklyEdit_, weeklyDelete_}) {
        button->setEnabled(false);
    }

    connect(oneTimeNew_, &QPushButton::clicked, this, [this] { OnBnClickedNewOneTime(); });
    connect(oneTimeEdit_, &QPushButton::clicked, this, [this] { OnBnClickedEditOneTime(); });
    connect(oneTimeDelete_, &QPushButton::clicked, this, [this] { OnBnClickedDeleteOneTime(); });
    connect(weeklyNew_, &QPushButton::clicked, this, [this] { OnBnClickedNewWeekly(); });
    connect(weeklyEdit_, &QPushButton::clicked, this, [this] { OnBnClickedEditWeekly(); });
    connect(weeklyDelete_, &QPushButton::clicked, this, [this] { OnBnClickedDeleteWeekly(); });
    connect(oneTimeList_, &QListWidget::itemSelectionChanged, this,
            [this] { OnLbnSelchangeOneTimeList(); });
    connect(weeklyList_, &QListWidget::itemSelectionChanged, this,
            [this] { OnLbnSelchangeWeeklyList(); });
}

// Runs once, from the constructor. Later channel changes go through LoadChannel, which refills the
// lists but does not reread the texts or the cycle flag.
void CAdvanceConfigRecording::SetUpPage() {
    cycle_->setText(context_.Text(kSection, "CheckBox_CycleRecording"));
    oneTimeLabel_->setText(context_.Text(kSection, "Static_OneTimeSchedule"));
    oneTimeNew_->setText(context_.Text(kSection, "Button_OneTimeSchedule_New"));
    oneTimeEdit_->setText(context_.Text(kSection, "Button_OneTimeSchedule_Edit"));
    oneTimeDelete_->setText(context_.Text(kSection, "Button_OneTimeSchedule_Delete"));
    weeklyLabel_->setText(context_.Text(kSection, "Static_WeeklySchedule"));
    weeklyNew_->setText(context_.Text(kSection, "Button_WeeklySchedule_New"));
    weeklyEdit_->setText(context_.Text(kSection, "Button_WeeklySchedule_Edit"));
    weeklyDelete_->setText(context_.Text(kSection, "Button_WeeklySchedule_Delete"));
    cycleFlag_ = context_.Config().working.rec_cycle;
    // Has to precede the two fills, so that the lists are built from slots already rid of expired
    // entries.
    RemoveExpiredOneTimeSchedules();
    FillOneTimeList();
    FillWeeklyList();
    cycle_->setChecked(cycleFlag_ != 0);
}

// Takes the current time from the context, not from the system clock directly. LoadChannel does
// not call this, so switching channels frees nothing.
void CAdvanceConfigRecording::RemoveExpiredOneTimeSchedules() {
    RemoveExpiredOneTimeSlots(context_.Config(), context_.Now());
}

// Calls the selection handler itself instead of relying on the signal, which need not come when
// nothing was selected before. The new lines start unselected, so Edit and Delete go off until the
// user picks one.
void CAdvanceConfigRecording::FillOneTimeList() {
    fillList(oneTimeList_, OneTimeScheduleLines(context_.Config(), channelIndex()));
    OnLbnSelchangeOneTimeList();
}

void CAdvanceConfigRecording::FillWeeklyList() {
    fillList(weeklyList_, WeeklyScheduleLines(context_.Config(), channelIndex()));
    OnLbnSelchangeWeeklyList();
}

// Tests the selected items and not the current row, because Qt can have a current row that is not
// selected.
void CAdvanceConfigRecording::OnLbnSelchangeOneTimeList() {
    const bool selected = !oneTimeList_->selectedItems().isEmpty();
    oneTimeEdit_->setEnabled(selected);
    oneTimeDelete_->setEnabled(selected);
}

void CAdvanceConfigRecording::OnLbnSelchangeWeeklyList() {
    const bool selected = !weeklyList_->selectedItems().isEmpty();
    weeklyEdit_->setEnabled(selected);
    weeklyDelete_->setEnabled(selected);
}

// An empty std::function throws when called, hence the test. Setting an empty runner therefore
// brings back exec().
int CAdvanceConfigRecording::RunDialog(QDialog& dialog) const {
    return runDialog_ ? runDialog_(dialog) : dialog.exec();
}

// Gives an empty string when nothing is selected, which the handlers treat as nothing to do.
// Single selection mode makes the first item the sole one.
QString CAdvanceConfigRecording::SelectedLine(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->text();
}

// The dialog stores the entry itself through the context, so the page merely rereads the list.
// After a cancel the list is not refilled and keeps its selection.
void CAdvanceConfigRecording::OnBnClickedNewOneTime() {
    COneTimeScheduleDlg dialog(channelIndex(), context_, this);
    if (RunDialog(dialog) == QDialog::Accepted) {
        FillOneTimeList();
    }
}

void CAdvanceConfigRecording::OnBnClickedNewWeekly() {
    CWeeklyScheduleDlg dialog(channelIndex(), context_, this);
    if (RunDialog(dialog) == QDialog::Accepted) {
        FillWeeklyList();
    }
}

// The order matters: the old text and slot are determined before the dialog runs, because once it
// has stored the entry the configuration may no longer match the selected line.
void CAdvanceConfigRecording::OnBnClickedEditOneTime() {
    const QString selected = SelectedLine(oneTimeList_);
    if (selected.isEmpty()) {
        return;
    }
    const std::string line = selected.toStdString();
    CameraConfig& config = context_.Config();
    const int slot = config.FindOneTimeScheduleByText(line, channelIndex());
    // A negative result means that no slot matches the line. Returning here also keeps a negative
    // number from being cast to a huge array index.
    if (slot < 0) {
        return;
    }
    const ScheduleEntry& entry = config.working.schedules[static_cast<size_t>(slot)];
    COneTimeScheduleDlg dialog(channelIndex(), entry.begin(), entry.end(), context_, this);
    if (RunDialog(dialog) != QDialog::Accepted) {
        return;
    }
    // The dialog may have stored the entry in another slot than the old one. For example, with
    // slot 3 edited and the result stored in slot 5, the call gets 3 and 5, plus the kind, old
    // line and channel that identify the replaced entry.
    FreeReplacedScheduleSlot(config, slot, dialog.StoredSlot(), kScheduleOneTime, line,
                             channelIndex());
    FillOneTimeList();
}

void CAdvanceConfigRecording::OnBnClickedEditWeekly() {
    const QString selected = SelectedLine(weeklyList_);
    if (selected.isEmpty()) {
        return;
    }
    const std::string line = selected.toStdString();
    CameraConfig& config = context_.Config();
    const int slot = config.FindWeeklyScheduleByText(line, channelIndex());
    if (slot < 0) {
        return;
    }
    const ScheduleEntry& entry = config.working.schedules[static_cast<size_t>(slot)];
    // Unlike the one-time dialog, this one takes the weekday value and two times of day in place
    // of full begin and end times, and also the number of the slot being edited.
    CWeeklyScheduleDlg dialog(channelIndex(), entry.rec_dow, BeginTimeOfDay(entry),
                              EndTimeOfDay(entry), slot, context_, this);
    if (RunDialog(dialog) != QDialog::Accepted) {
        return;
    }
    FreeReplacedScheduleSlot(config, slot, dialog.StoredSlot(), kScheduleWeekly, line,
                             channelIndex());
    FillWeeklyList();
}

// Clears the slot without asking first. The list is refilled from the configuration, not by
// removing the item, so it shows what is really stored.
void CAdvanceConfigRecording::OnBnClickedDeleteOneTime() {
    const QString selected = SelectedLine(oneTimeList_);
    if (selected.isEmpty()) {
        return;
    }
    CameraConfig& config = context_.Config();
    const int slot = config.FindOneTimeScheduleByText(selected.toStdString(), channelIndex());
    if (slot < 0) {
        return;
    }
    config.ClearScheduleSlot(slot);
    FillOneTimeList();
}

// Lines with equal text cannot be told apart here: the lookup yields one slot, and one click
// clears just that slot.
void CAdvanceConfigRecording::OnBnClickedDeleteWeekly() {
    const QString selected = SelectedLine(weeklyList_);
    if (selected.isEmpty()) {
        return;
    }
    CameraConfig& config = context_.Config();
    const int slot = config.FindWeeklyScheduleByText(selected.toStdString(), channelIndex());
    if (slot < 0) {
        return;
    }
    config.ClearScheduleSlot(slot);
    FillWeeklyList();
}
