/*
 * Takes a From and a To date-time for one recording of a channel and writes them into a schedule
 * slot of the working configuration. Both constructors create the controls, preset the pickers and
 * then fill in the texts; the edit constructor also remembers the range it opened with. OK runs
 * CheckAndStore, which reads the pickers back, tests them against the clock, each other and the
 * existing schedules, and stops at the first refusal. OK closes the dialog only after the entry is
 * stored.
 */
#include "viewer/config/COneTimeScheduleDlg.h"

#include <QDateEdit>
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
constexpr const char* kSection = "OneTimeScheduleDlg";
}

COneTimeScheduleDlg::COneTimeScheduleDlg(int channel, ChannelPageContext context, QWidget* parent)
    : QDialog(parent), channel_(channel), context_(std::move(context)) {
    BuildControls();
    // The clock is read once so that all four pickers start from the same moment. From and To are
    // then equal, so OK refuses a new entry until To is moved later.
    const ScheduleDateTime now = context_.Now();
    fromDate_->setDate(DateOf(now));
    fromTime_->setTime(TimeOf(now));
    toDate_->setDate(DateOf(now));
    toTime_->setTime(TimeOf(now));
    OnInitDialog();
}

COneTimeScheduleDlg::COneTimeScheduleDlg(int channel, const ScheduleDateTime& begin,
                                         const ScheduleDateTime& end, ChannelPageContext context,
                                         QWidget* parent)
    : QDialog(parent), channel_(channel), context_(std::move(context)) {
    BuildControls();
    fromDate_->setDate(DateOf(begin));
    fromTime_->setTime(TimeOf(begin));
    toDate_->setDate(DateOf(end));
    toTime_->setTime(TimeOf(end));
    OnInitDialog();
    // Read back from the pickers and not copied from begin and end, so that it equals what
    // CheckAndStore reads when the user changes nothing.
    openingRange_ = CameraConfig::ScheduleRange{Combine(fromDate_->date(), fromTime_->time()),
                                                Combine(toDate_->date(), toTime_->time())};
}

void COneTimeScheduleDlg::BuildControls() {
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("1050"));
    title_->setTextFormat(Qt::PlainText);
    layout->addWidget(title_);

    auto* group = new QGroupBox(this);
    group->setObjectName(QStringLiteral("1058"));
    auto* grid = new QGridLayout(group);
    fromLabel_ = new QLabel(group);
    fromLabel_->setObjectName(QStringLiteral("1051"));
    fromLabel_->setTextFormat(Qt::PlainText);
    toLabel_ = new QLabel(group);
    toLabel_->setObjectName(QStringLiteral("1052"));
    toLabel_->setTextFormat(Qt::PlainText);
    fromDate_ = NewScheduleDateEdit(QStringLiteral("1053"), group);
    fromTime_ = NewScheduleTimeEdit(QStringLiteral("1055"), group);
    toDate_ = NewScheduleDateEdit(QStringLiteral("1056"), group);
    toTime_ = NewScheduleTimeEdit(QStringLiteral("1057"), group);
    grid->addWidget(fromLabel_, 0, 0);
    grid->addWidget(fromDate_, 0, 1);
    grid->addWidget(fromTime_, 0, 2);
    grid->addWidget(toLabel_, 1, 0);
    grid->addWidget(toDate_, 1, 1);
    grid->addWidget(toTime_, 1, 2);
    layout->addWidget(group);

    const ScheduleDialogButtons buttons = AddScheduleDialogButtons(*layout, this);
    ok_ = buttons.ok;
    cancel_ = buttons.cancel;
    connect(ok_, &QPushButton::clicked, this, [this] { OnBnClickedOk(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void COneTimeScheduleDlg::OnInitDialog() {
    const QString title = context_.Text(kSection, "Static_Title");
    setWindowTitle(title);
    title_->setText(title);
    fromLabel_->setText(context_.Text(kSection, "Staitc_From"));
    toLabel_->setText(context_.Text(kSection, "Static_To"));
    ok_->setText(context_.Text(kSection, "Button_OK"));
    cancel_->setText(context_.Text(kSection, "Button_Cancel"));
}

void COneTimeScheduleDlg::Refuse(const char* key) {
    context_.MessageBoxes().show(context_.Text(kSection, key).toStdString(), {},
                                 ws::MessageBoxButtons::Ok);
}

bool COneTimeScheduleDlg::CheckAndStore() {
    const ScheduleDateTime now = context_.Now();
    const ScheduleDateTime from = Combine(fromDate_->date(), fromTime_->time());
    const ScheduleDateTime to = Combine(toDate_->date(), toTime_->time());
    // The clock is read again at each OK, so a From preset at opening can have gone by in the
    // meantime. The test holds for an edit too: an entry whose begin has passed needs a new From.
    if (now > from) {
        Refuse("Message_FromTimeShouldAfterCurrent");
        return false;
    }
    if (from >= to) {
        Refuse("Message_ToTimeShouldAfterFrom");
        return false;
    }
    CameraConfig& config = context_.Config();
    // The entry under edit is identified by its old range, as the dialog is given no slot number;
    // for a new entry the range is empty. A negative result must not reach the index below, where
    // the cast would turn -1 into a huge number.
    const int slot = config.FindFreeOneTimeSlot(from, to, channel_, openingRange_);
    if (slot < 0) {
        Refuse("Message_ScheduleOverlap");
        return false;
    }
    StoreOneTimeSchedule(config.working.schedules[static_cast<size_t>(slot)], channel_, from, to);
    // Set only after the write, so a refused attempt leaves the value as it was.
    storedSlot_ = slot;
    return true;
}

void COneTimeScheduleDlg::OnBnClickedOk() {
    if (CheckAndStore()) {
        accept();
    }
}
