/*
 * Searches recordings by period, lists them and opens one. Both search groups end in search(),
 * which fills rows_, and fillList() copies rows_ into the table. Table row i must stay rows_[i],
 * since playing and sorting look recordings up by table row; whatever changes rows_ has to call
 * fillList() afterwards. For that reason a click on a column header sorts rows_ and refills the
 * table, and the table's own sorting is off.
 */
#include "viewer/shell/gui/CPlayBackDialog.h"

#include <QDateEdit>
#include <QDesktopServices>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "viewer/core/ViewerServices.h"

using ws::recording::RecordingRow;
using ws::recording::RecordingSearch;
using ws::recording::RecordingSearchKind;
using ws::recording::RecordingTime;

namespace {

constexpr std::string_view kSection = "PlaybackDlg";
constexpr int kDaysBack = 30;

// The numeric id as text becomes the widget's object name, so the result list can be found as
// "1163".
QString controlName(int id) {
    return QString::number(id);
}

// Milliseconds are dropped, so two times within the same second compare as equal.
RecordingTime compose(const QDate& date, const QTime& time) {
    return {date.year(), date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

// Leaves out the editable flag. The item has no parent here; the table takes ownership of it in
// setItem.
QTableWidgetItem* cell(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    return item;
}

}  // namespace

// Holds messageBoxes by reference, so the service must outlive the dialog.
CPlayBackDialog::CPlayBackDialog(Setup setup, ws::MessageBoxService& messageBoxes, QWidget* parent)
    : QDialog(parent), setup_(std::move(setup)), messageBoxes_(messageBoxes) {
    setWindowTitle(QStringLiteral("PlayBack"));
    setModal(true);
    // Both defaults must be in place before the first widget is built: the groups and buttons call
    // text() at once, and calling an empty std::function throws.
    if (!setup_.text) {
        setup_.text = [](std::string_view section, std::string_view key) {
            return ws::core::Text(section, key);
        };
    }
    // A caller may pass a null sort order; OnColumnClick uses the pointer unchecked and relies on
    // this.
    if (!setup_.sortOrder) {
        setup_.sortOrder = &ws::recording::RecordingListSort::Shared();
    }
    auto* layout = new QVBoxLayout(this);
    auto* searches = new QHBoxLayout;
    searches->addWidget(buildSearchGroup("Static_TimeSearch", timeSearch_,
                                         {kTimeFromDate, kTimeFromTime, kTimeToDate, kTimeToTime},
                                         kTimeSearch, RecordingSearchKind::All));
    searches->addWidget(
        buildSearchGroup("Static_MotionSearch", motionSearch_,
                         {kMotionFromDate, kMotionFromTime, kMotionToDate, kMotionToTime},
                         kMotionSearch, RecordingSearchKind::Motion));
    layout->addLayout(searches);

    list_ = new QTableWidget(0, 3, this);
    list_->setObjectName(controlName(kResultList));
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Sorting inside the table would move its rows away from the order of rows_.
    list_->setSortingEnabled(false);
    list_->verticalHeader()->hide();
    list_->horizontalHeader()->setSectionsClickable(true);
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setMinimumSize(380, 220);
    // Lets eventFilter see Enter in the list before the default button below can act on it.
    list_->installEventFilter(this);
    connect(list_, &QTableWidget::doubleClicked, this, [this] { OnPlay(); });
    connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this](int column) { OnColumnClick(column); });
    layout->addWidget(list_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* play = new QPushButton(text("Button_Play"), this);
    play->setObjectName(controlName(kPlay));
    connect(play, &QPushButton::clicked, this, [this] { OnPlay(); });
    auto* ok = new QPushButton(text("Button_OK"), this);
    ok->setObjectName(controlName(kOk));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(play);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    // Comes last because it writes to the list and to the date fields of both groups.
    OnInitDialog();
}

bool CPlayBackDialog::OpenWithDesktop(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

QString CPlayBackDialog::text(std::string_view key) const {
    return QString::fromStdString(setup_.text(kSection, key));
}

// Builds one group and stores its four editors in `controls`. `ids` are taken in the order from
// date, from time, to date, to time. The button keeps the address of `controls`, so that must be a
// member that lives as long as the dialog, not a local.
QWidget* CPlayBackDialog::buildSearchGroup(const char* titleKey, SearchControls& controls,
                                           std::array<int, 4> ids, int searchId,
                                           RecordingSearchKind kind) {
    auto* group = new QGroupBox(text(titleKey), this);
    auto* grid = new QGridLayout(group);
    auto makeDate = [&](int id) {
        auto* edit = new QDateEdit(setup_.now.date(), group);
        edit->setObjectName(controlName(id));
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        return edit;
    };
    auto makeTime = [&](int id) {
        auto* edit = new QTimeEdit(setup_.now.time(), group);
        edit->setObjectName(controlName(id));
        edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        return edit;
    };
    controls.fromDate = makeDate(ids[0]);
    controls.fromTime = makeTime(ids[1]);
    controls.toDate = makeDate(ids[2]);
    controls.toTime = makeTime(ids[3]);
    auto* from = new QLabel(text("Static_From"), group);
    auto* to = new QLabel(text("Static_To"), group);
    for (QLabel* label : {from, to}) {
        // Keeps Qt from reading markup into a language text.
        label->setTextFormat(Qt::PlainText);
    }
    grid->addWidget(from, 0, 0);
    grid->addWidget(controls.fromDate, 0, 1);
    grid->addWidget(controls.fromTime, 0, 2);
    grid->addWidget(to, 1, 0);
    grid->addWidget(controls.toDate, 1, 1);
    grid->addWidget(controls.toTime, 1, 2);
    auto* searchButton = new QPushButton(text("Button_Search"), group);
    searchButton->setObjectName(controlName(searchId));
    grid->addWidget(searchButton, 2, 2);
    const SearchControls* which = &controls;
    connect(searchButton, &QPushButton::clicked, this,
            [this, which, kind] { search(*which, kind); });
    return group;
}

void CPlayBackDialog::OnInitDialog() {
    setWindowTitle(text("Static_Title"));
    list_->setHorizontalHeaderLabels(
        {text("Static_RecPathNum"), text("Static_Channel"), text("Static_FileName")});
    list_->setColumnWidth(0, 60);
    list_->setColumnWidth(1, 60);
    list_->setColumnWidth(2, 240);
    // Moves just the start dates; the end dates and the times of day stay at `now`. Opened on the
    // 31st of a month, the period starts on the 1st of that month.
    const QDate monthAgo = setup_.now.date().addDays(-kDaysBack);
    timeSearch_.fromDate->setDate(monthAgo);
    motionSearch_.fromDate->setDate(monthAgo);
}

// The group's button makes the same call through its own lambda; this is the entry for calling
// code.
void CPlayBackDialog::OnTimeSearch() {
    search(timeSearch_, RecordingSearchKind::All);
}

void CPlayBackDialog::OnMotionSearch() {
    search(motionSearch_, RecordingSearchKind::Motion);
}

void CPlayBackDialog::search(const SearchControls& controls, RecordingSearchKind kind) {
    // The list is emptied before the period is checked, so a refused search does not leave the
    // earlier results standing as if they were its answer.
    rows_.clear();
    fillList();
    const RecordingTime from = compose(controls.fromDate->date(), controls.fromTime->time());
    const RecordingTime to = compose(controls.toDate->date(), controls.toTime->time());
    // Equal times pass, so a period may begin and end in the same second.
    if (from > to) {
        messageBoxes_.show(setup_.text(kSection, "Message_ToTimeShouldAfterFrom"), {},
                           ws::MessageBoxButtons::Ok);
        return;
    }
    rows_ = RecordingSearch(setup_.recordFolders).Search(from, to, kind);
    fillList();
}

void CPlayBackDialog::fillList() {
    // Removes the old items but keeps the column headers. The row count then follows rows_, down
    // to zero for no result.
    list_->clearContents();
    list_->setRowCount(static_cast<int>(rows_.size()));
    for (size_t i = 0; i < rows_.size(); ++i) {
        const RecordingRow& row = rows_[i];
        const int r = static_cast<int>(i);
        list_->setItem(r, 0, cell(QString::number(row.folderNumber)));
        list_->setItem(r, 1, cell(QString::number(row.camera)));
        list_->setItem(r, 2, cell(QString::fromStdString(row.fileName)));
    }
}

// Plays a single recording even when several are selected, and does nothing without a selection.
void CPlayBackDialog::OnPlay() {
    const QModelIndexList selected = list_->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return;
    }
    // The selected rows come in no promised order, so the smallest number is looked for: with rows
    // 7, 2 and 5 selected, row 2 is played.
    int first = selected.front().row();
    for (const QModelIndex& index : selected) {
        first = std::min(first, index.row());
    }
    if (first < 0 || static_cast<size_t>(first) >= rows_.size()) {
        return;
    }
    const QString path = QString::fromStdString(rows_[static_cast<size_t>(first)].path.string());
    setup_.opener(QUrl::fromLocalFile(path));  // no associated program: nothing happens
}

void CPlayBackDialog::OnColumnClick(int column) {
    // Selected recordings are remembered by path, because their row numbers mean something else
    // after the sort. This has to run before SortByColumn, while table rows and rows_ still agree.
    std::vector<std::filesystem::path> selected;
    for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
        selected.push_back(rows_[static_cast<size_t>(index.row())].path);
    }
    setup_.sortOrder->SortByColumn(rows_, column);
    fillList();
    // Starts from an empty selection, so that what ends up selected is exactly the remembered
    // paths at their new rows.
    list_->clearSelection();
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (std::find(selected.begin(), selected.end(), rows_[i].path) != selected.end()) {
            // Select adds to the selection, which keeps the rows restored in earlier rounds; Rows
            // extends the one index in column 0 to the whole row.
            list_->selectionModel()->select(
                list_->model()->index(static_cast<int>(i), 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
}

// Returning true ends the key press here. Passed on, it could reach the dialog, where Enter
// presses the default OK button and closes it.
bool CPlayBackDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OnPlay();
            return true;  // Enter in the list plays and leaves the dialog open
        }
    }
    return QDialog::eventFilter(watched, event);
}
