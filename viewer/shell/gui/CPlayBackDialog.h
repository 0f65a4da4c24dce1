#pragma once

#include <QDateTime>
#include <QDialog>
#include <QUrl>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/recording/RecordingListSort.h"
#include "viewer/recording/RecordingSearch.h"
#include "viewer/shell/MessageBoxService.h"

class QDateEdit;
class QPushButton;
class QTableWidget;
class QTimeEdit;

// The playback dialog: searches the recording folders for recordings that started in a
// period (all of them, or motion recordings only), lists them and opens the chosen one with
// the desktop's program for it. Control ids are the widgets' object names.
class CPlayBackDialog : public QDialog {
    Q_OBJECT
  public:
    // Opens a file URL; false when nothing could open it.
    using Opener = std::function<bool(const QUrl&)>;
    using TextSource = std::function<std::string(std::string_view section, std::string_view key)>;

    struct Setup {
        std::array<std::string, 3> recordFolders;  // rec_path1..3; empty = not set
        QDateTime now = QDateTime::currentDateTime();
        Opener opener = OpenWithDesktop;
        TextSource text;  // the language texts (the program's store when empty)
        ws::recording::RecordingListSort* sortOrder = &ws::recording::RecordingListSort::Shared();
    };

    enum ControlId : int {
        kTimeFromDate = 1149,
        kTimeFromTime = 1150,
        kTimeToDate = 1152,
        kTimeToTime = 1153,
        kTimeSearch = 1076,
        kMotionFromDate = 1156,
        kMotionFromTime = 1157,
        kMotionToDate = 1159,
        kMotionToTime = 1160,
        kMotionSearch = 1077,
        kResultList = 1163,
        kPlay = 1116,
        kOk = 1,
    };

    // A search it cannot make is said through messageBoxes.
    CPlayBackDialog(Setup setup, ws::MessageBoxService& messageBoxes, QWidget* parent = nullptr);

    // The desktop's default program for the URL; no shell is involved.
    static bool OpenWithDesktop(const QUrl& url);

    void OnTimeSearch();
    void OnMotionSearch();
    void OnPlay();
    void OnColumnClick(int column);

    const std::vector<ws::recording::RecordingRow>& rows() const { return rows_; }
    QTableWidget* resultList() const { return list_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct SearchControls {
        QDateEdit* fromDate = nullptr;
        QTimeEdit* fromTime = nullptr;
        QDateEdit* toDate = nullptr;
        QTimeEdit* toTime = nullptr;
    };

    QString text(std::string_view key) const;
    QWidget* buildSearchGroup(const char* titleKey, SearchControls& controls,
                              std::array<int, 4> ids, int searchId,
                              ws::recording::RecordingSearchKind kind);
    void OnInitDialog();
    void search(const SearchControls& controls, ws::recording::RecordingSearchKind kind);
    void fillList();

    Setup setup_;
    ws::MessageBoxService& messageBoxes_;
    SearchControls timeSearch_;
    SearchControls motionSearch_;
    QTableWidget* list_ = nullptr;
    std::vector<ws::recording::RecordingRow> rows_;
};
