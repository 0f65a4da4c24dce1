#pragma once

// Shared set-up of the tests of the options sheet's pages: an application object, a settings
// store over a file in a fresh folder, the English texts and the headless message boxes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/IniFile.h"
#include "tests/support/TestApplication.h"
#include "viewer/shell/CameraConfig.h"
#include "viewer/shell/LanguageTextStore.h"
#include "viewer/shell/MessageBoxService.h"

namespace ws::test {

class OptionsSheetPagesTest : public ::testing::Test {
  protected:
    static constexpr uint16_t kEnglish = 0x0409;

    OptionsSheetPagesTest() : texts_(WS_BIN_DIR) {
        wstest::TestApplication();
        std::string pattern =
            (std::filesystem::temp_directory_path() / "options-pages-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            root_ = pattern;
        }
        texts_.SwitchLanguage(kEnglish);
        config_.working.m_strFileName = iniPath().string();
        config_.loaded = 1;
    }

    ~OptionsSheetPagesTest() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void SetUp() override { ASSERT_FALSE(root_.empty()) << "no temporary folder"; }

    std::filesystem::path iniPath() const { return root_ / "rivud.ini"; }
    ws::platform::IniFile savedIni() const { return ws::platform::IniFile::load(iniPath()); }

    std::string text(std::string_view section, std::string_view key) const {
        return texts_.GetText(section, key);
    }
    std::vector<std::string> shownMessages() const {
        std::vector<std::string> shown;
        for (const auto& record : messages_.records()) {
            shown.push_back(record.text);
        }
        return shown;
    }

    // Shows the page as the sheet would and waits until it is on the screen.
    static void showPage(QWidget& page) {
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }

    template <typename Control>
    static Control* control(const QWidget& page, int id) {
        auto* found = page.findChild<Control*>(QString::number(id));
        EXPECT_NE(found, nullptr) << "control " << id;
        return found;
    }

    // Replaces the text of an edit as the user would: select all, then type.
    template <typename Edit>
    static void typeInto(Edit* edit, const QString& typed) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, typed);
    }

    std::filesystem::path root_;
    CameraConfig config_;
    ws::shell::LanguageTextStore texts_;
    ws::HeadlessMessageBoxService messages_;
};

}  // namespace ws::test
