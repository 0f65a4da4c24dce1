/*
 * Keeps a test's settings in memory: set-up empties the schedule slots, the Put helpers fill
 * chosen ones through the program's own store functions, and Context lends a dialog or page the
 * settings, texts, clock and message boxes. A test typically takes SlotFields before an action and
 * compares it afterwards, and reads the messages shown through MessageTexts. Tear-down fails the
 * test if the settings file has appeared. Whatever is built from a Context points into the fixture
 * and must not outlive it.
 */
#pragma once

// The fixture of the schedule dialogs, the schedules page and the audio and motion pages:
// settings of their own, the English texts, a clock the test sets and the headless
// message boxes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestApplication.h"
#include "tests/support/TestFolder.h"
#include "viewer/config/ChannelPageContext.h"
#include "viewer/config/ScheduleSlots.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"

namespace recording_pages_test {

inline const ws::shell::LanguageTextStore& EnglishTexts() {
    // Created on the first call and deliberately kept until the process ends, so the reference
    // stays valid for every test and the language is switched once.
    static ws::shell::LanguageTextStore* const store = [] {
        auto* texts = new ws::shell::LanguageTextStore(WS_BIN_DIR);
        texts->SwitchLanguage(0x0409);
        return texts;
    }();
    return *store;
}

inline std::string English(std::string_view section, std::string_view key) {
    return EnglishTexts().GetText(section, key);
}

// The name of a table case as a test name.
struct CaseName {
    template <typename ParamInfo>
    std::string operator()(const ParamInfo& tested) const {
        std::string name = tested.param.name;
        for (char& c : name) {
            // The test framework accepts only letters, digits and underscores here, so "begins
            // now" becomes "begins_now". Names that differ only in punctuation would collide. The
            // cast matters because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    }
};

// A key pressed and released on the widget, as the user would.
inline void PressKey(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    // sendEvent delivers at once and straight to the widget, so neither keyboard focus nor an
    // event loop is needed and the event may live on the stack.
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Looks a control up by its object name, which is its numeric id as text. A miss records a failure
// and returns null.
template <typename T>
T* Control(const QWidget& parent, const char* id) {
    T* control = parent.findChild<T*>(QString::fromLatin1(id));
    EXPECT_NE(control, nullptr) << "control " << id;
    return control;
}

class RecordingPagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wstest::TestApplication();
        // If the texts were missing, expected and shown messages could both be the same
        // placeholder and the comparisons would prove nothing.
        ASSERT_NE(English("OneTimeScheduleDlg", "Message_ScheduleOverlap"),
                  ws::shell::LanguageTextStore::kNoValueFound);
        config_ = std::make_unique<CameraConfig>();
        for (int slot = 0; slot < CameraConfig::kScheduleSlots; ++slot) {
            config_->ClearScheduleSlot(slot);
        }
        // Nothing here may write the settings file.
        ASSERT_TRUE(folder_.made());
        iniPath_ = folder_ / "rivud.ini";
        config_->working.m_strFileName = iniPath_.string();
        config_->loaded = 1;
    }

    void TearDown() override {
        EXPECT_FALSE(std::filesystem::exists(iniPath_)) << "the settings file was written";
    }

    ws::config::ChannelPageContext Context() {
        // The clock reads now_ at each call, so a test can move the time after a dialog has been
        // built.
        return {config_.get(), &EnglishTexts(), [this] { return now_; }, &messages_};
    }

    ScheduleEntry& Slot(int slot) { return config_->working.schedules[static_cast<size_t>(slot)]; }

    void PutOneTime(int slot, int channel, ScheduleDateTime from, ScheduleDateTime to) {
        ws::config::StoreOneTimeSchedule(Slot(slot), channel, from, to);
    }
    void PutWeekly(int slot, int channel, int mask, ws::config::ScheduleTimeOfDay from,
                   ws::config::ScheduleTimeOfDay to) {
        ws::config::StoreWeeklySchedule(Slot(slot), channel, mask, from, to);
    }
    void FillAllSlots() {
        for (int slot = 0; slot < CameraConfig::kScheduleSlots; ++slot) {
            // Entries already stored are kept. Each free slot gets one second of Saturday on
            // channel 15; slot 4, for example, gets 00:00:05 - 00:00:06.
            if (config_->IsScheduleSlotEmpty(slot)) {
                PutWeekly(slot, 15, 1 << 6, {0, 0, slot + 1}, {0, 0, slot + 2});
            }
        }
    }

    // Every stored field of the 32 slots, to compare before and after.
    std::vector<int> SlotFields() const {
        // Sixteen values per slot, in slot order: a difference at index 35 is slot 2, value 3, the
        // begin month.
        std::vector<int> fields;
        for (const ScheduleEntry& e : config_->working.schedules) {
            for (int value : {e.rec_camid.load(), e.rec_mode.load(), e.rec_beg_date_y.load(),
                              e.rec_beg_date_m.load(), e.rec_beg_date_d.load(),
                              e.rec_end_date_y.load(), e.rec_end_date_m.load(),
                              e.rec_end_date_d.load(), e.rec_dow.load(), e.rec_dom.load(),
                              e.rec_beg_hour.load(), e.rec_beg_min.load(), e.rec_beg_sec.load(),
                              e.rec_end_hour.load(), e.rec_end_min.load(), e.rec_end_sec.load()}) {
                fields.push_back(value);
            }
        }
        return fields;
    }

    std::vector<std::string> MessageTexts() const {
        std::vector<std::string> texts;
        for (const auto& record : messages_.records()) {
            texts.push_back(record.text);
        }
        return texts;
    }

    ws::HeadlessMessageBoxService messages_;
    std::unique_ptr<CameraConfig> config_;
    // A Saturday, which matters where weekly entries meet one-time entries of the same day.
    ScheduleDateTime now_{2026, 12, 19, 10, 0, 0};
    wstest::TestFolder folder_{"recording-pages"};
    std::filesystem::path iniPath_;
};

}  // namespace recording_pages_test
