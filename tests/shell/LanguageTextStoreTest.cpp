/*
 * Exercises the language text store against ini files that each test writes into a temporary
 * program folder. A test writes the files first, then builds a store on the folder, and only a
 * switch of language or a load of the names makes the store read. Two kinds of miss are kept apart
 * throughout: a key that the built-in table lacks gives a "No ... Value Found" text, while a table
 * key that the file does not supply gives an empty text. The last test uses the shared instance
 * instead, and checks only which path it picks.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Paths.h"
#include "viewer/shell/LanguageTextKeys.h"
#include "viewer/shell/LanguageTextStore.h"

namespace {

namespace fs = std::filesystem;
using ws::shell::LanguageTextKeys;
using ws::shell::LanguageTextStore;

// UTF-16LE with byte-order mark, for texts of the Basic Multilingual Plane.
std::string toUtf16le(const std::string& utf8) {
    // FF FE is the byte-order mark U+FEFF with its low byte first, the same byte order as the code
    // units appended below.
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        // Plain char may be signed, so without the cast a byte such as 0xD0 could be negative and
        // fail both range checks.
        const auto byte = static_cast<unsigned char>(utf8[i]);
        unsigned code = byte;
        size_t length = 1;
        if (byte >= 0xE0) {
            code = byte & 0x0F;
            length = 3;
        } else if (byte >= 0xC0) {
            code = byte & 0x1F;
            length = 2;
        }
        // Each continuation byte adds six bits. "Н" is D0 9D: 0xD0 & 0x1F gives 0x10, shifted left
        // by six gives 0x400, and 0x1D makes 0x041D, stored as 1D 04.
        for (size_t k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        out += static_cast<char>(code & 0xFF);
        out += static_cast<char>(code >> 8);
        i += length;
    }
    return out;
}

// A program folder of its own with an ini/ sub-folder.
class LanguageTextStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders.
        folder_ = fs::temp_directory_path() /
                  ("ws-language-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that ended before TearDown may have left a folder of
        // this name with old files in it.
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "ini");
    }
    void TearDown() override { fs::remove_all(folder_); }

    void write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before a store reads it.
        std::ofstream(folder_ / "ini" / name, std::ios::binary) << bytes;
    }

    fs::path folder_;
};

TEST_F(LanguageTextStoreTest, LooksTextsUpBySectionAndKey) {
    // The blanks around "=" and after "No Signal" are deliberate: the lookup below expects the
    // text without them.
    write("English.ini",
          "[ViewerElement]\nMessage_NoSignal = No Signal \n"
          "[AdvanceConfig]\nButton_OK=OK here\n"
          "[OneTimeScheduleDlg]\nButton_OK=OK there\n"
          "[SomethingElse]\nExtra=not loaded\n");
    LanguageTextStore store(folder_);
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"), "No Value Found")
        << "nothing is loaded before the first switch";

    // The result tells whether the identifier has a language of its own, not whether a file was
    // read: 0x0419 gives 1 below even with no Russian.ini, and 0x0439 gives 0.
    EXPECT_EQ(store.SwitchLanguage(0x0409), 1);
    EXPECT_EQ(store.CurrentLanguageFile(), folder_ / "ini/English.ini");
    EXPECT_EQ(store.CurrentLanguageId(), 0x0409);
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"), "No Signal");
    // The same key in two sections keeps both texts.
    EXPECT_EQ(store.GetText("AdvanceConfig", "Button_OK"), "OK here");
    EXPECT_EQ(store.GetText("OneTimeScheduleDlg", "Button_OK"), "OK there");
    // A text of the table that the file lacks is empty.
    EXPECT_EQ(store.GetText("ViewerElement", "Message_Connecting"), "");
    // Outside the table, and with other case, there is no value.
    EXPECT_EQ(store.GetText("SomethingElse", "Extra"), "No Value Found");
    EXPECT_EQ(store.GetText("ViewerElement", "Message_Nothing"), "No Value Found");
    EXPECT_EQ(store.GetText("NoSuchSection", "Message_NoSignal"), "No Value Found");
    EXPECT_EQ(store.GetText("viewerelement", "Message_NoSignal"), "No Value Found");
    EXPECT_EQ(store.GetText("ViewerElement", "message_nosignal"), "No Value Found");
    EXPECT_EQ(store.GetText("", ""), "No Value Found");
}

TEST_F(LanguageTextStoreTest, ChoosesTheFileOfTheLanguageAndFallsBackToEnglish) {
    write("English.ini", "[ViewerElement]\nMessage_NoSignal=No Signal\n");
    write("German.ini", "[ViewerElement]\nMessage_NoSignal=Kein Signal\n");
    write("Spanish.ini", "[ViewerElement]\nMessage_NoSignal=Sin señal\n");
    LanguageTextStore store(folder_);

    // 0x0C07 is German as used in Austria. It has the same low ten bits, 0x07, as 0x0407 and
    // shares German.ini.
    EXPECT_EQ(store.SwitchLanguage(0x0C07), 1);
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"), "Kein Signal");
    EXPECT_EQ(store.SwitchLanguageToBoxEntry(13), 1);
    EXPECT_EQ(store.CurrentLanguageFile(), folder_ / "ini/Spanish.ini");
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"), "Sin señal");
    // Hindi has no file of its own here, so the result is 0 and the English texts replace the
    // Spanish ones.
    EXPECT_EQ(store.SwitchLanguage(0x0439), 0);
    EXPECT_EQ(store.CurrentLanguageFile(), folder_ / "ini/English.ini");
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"), "No Signal");
    EXPECT_EQ(store.SwitchLanguageToBoxEntry(8), 1);
    // An entry number outside the box also ends at English, but reports 1, unlike the unknown
    // identifier above.
    EXPECT_EQ(store.SwitchLanguageToBoxEntry(99), 1);
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"), "No Signal");
}

TEST_F(LanguageTextStoreTest, AMissingFileGivesEmptyTexts) {
    LanguageTextStore store(folder_);
    EXPECT_EQ(store.SwitchLanguage(0x0419), 1);
    // Walking the whole table shows that each of its keys stays known without a file; a key
    // dropped on the way would give "No Value Found" instead.
    for (const auto& entry : LanguageTextKeys::Texts()) {
        EXPECT_EQ(store.GetText(entry.section, entry.key), "") << entry.section << "/" << entry.key;
    }
}

// A language file that cannot be read (here a folder in its place) counts as missing.
TEST_F(LanguageTextStoreTest, AFileThatCannotBeReadGivesEmptyTexts) {
    // On Linux a folder can be opened for reading and fails only at the first read, so a check of
    // the open alone would not catch this case.
    fs::create_directory(folder_ / "ini" / "Russian.ini");
    fs::create_directory(folder_ / "ini" / "Language.ini");
    LanguageTextStore store(folder_);
    store.LoadLanguageNames();
    EXPECT_EQ(store.GetLanguageName("Combo_Language", "Language_English"), "");
    EXPECT_EQ(store.SwitchLanguage(0x0419), 1);
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"), "");
}

TEST_F(LanguageTextStoreTest, ReadsUtf16FilesAndCutsLongTexts) {
    write("Russian.ini", toUtf16le("[ViewerElement]\r\nMessage_NoSignal=Нет сигнала\r\n"));
    write("Japanese.ini", toUtf16le("[ViewerElement]\r\nMessage_NoSignal=信号なし\r\n"));
    std::string longText;
    // The 600 letters must stay above kMaxTextChars, or substr below returns the whole text and
    // the test no longer shows a cut.
    for (int i = 0; i < 600; ++i)
        longText += "ж";
    write("Bulgarian.ini", "[ViewerElement]\nMessage_NoSignal=" + longText + "\n");
    LanguageTextStore store(folder_);

    store.SwitchLanguage(0x0419);
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"), "Нет сигнала");
    store.SwitchLanguage(0x0411);
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"), "信号なし");
    store.SwitchLanguage(0x0402);
    // The limit counts characters, but substr counts bytes. "ж" takes two bytes in UTF-8, hence
    // the factor 2; a limit applied to bytes would keep only half as many letters.
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"),
              longText.substr(0, LanguageTextStore::kMaxTextChars * 2));
}

TEST_F(LanguageTextStoreTest, LoadsTheLanguageNames) {
    write("Language.ini", "[Combo_Language]\nLanguage_English=English\nLanguage_Japanese=日本語\n");
    LanguageTextStore store(folder_);
    EXPECT_EQ(store.GetLanguageName("Combo_Language", "Language_English"),
              "No Language Value Found");

    store.LoadLanguageNames();
    EXPECT_EQ(store.GetLanguageName("Combo_Language", "Language_English"), "English");
    EXPECT_EQ(store.GetLanguageName("Combo_Language", "Language_Japanese"), "日本語");
    // This key is in the table but not in the file, so it is empty; the next one is not in the
    // table at all.
    EXPECT_EQ(store.GetLanguageName("Combo_Language", "Language_Latvian_2"), "");
    EXPECT_EQ(store.GetLanguageName("Combo_Language", "Language_Klingon"),
              "No Language Value Found");
    EXPECT_EQ(store.GetLanguageName("ViewerElement", "Language_English"),
              "No Language Value Found");
    // Names and texts are apart.
    EXPECT_EQ(store.GetText("Combo_Language", "Language_English"), "No Value Found");

    // Loading again with the file gone must clear the names read before, not keep "English".
    fs::remove(folder_ / "ini/Language.ini");
    store.LoadLanguageNames();
    for (std::string_view key : LanguageTextKeys::LanguageNames()) {
        EXPECT_EQ(store.GetLanguageName("Combo_Language", key), "") << key;
    }
}

TEST_F(LanguageTextStoreTest, WithoutAProgramFolderNothingIsReadFromTheCurrentFolder) {
    write("English.ini", "[ViewerElement]\nMessage_NoSignal=planted\n");
    write("Language.ini", "[Combo_Language]\nLanguage_English=planted\n");
    // The current folder belongs to the whole process, so it is put back before the checks and
    // before TearDown removes the folder.
    const fs::path previous = fs::current_path();
    fs::current_path(folder_);
    // An empty path joined with "ini/English.ini" is a relative path, which would find the planted
    // files in the current folder. The braces matter too: with parentheses this line would declare
    // a function.
    LanguageTextStore store{fs::path()};
    store.SwitchLanguage(0x0409);
    store.LoadLanguageNames();
    fs::current_path(previous);
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"), "");
    EXPECT_EQ(store.GetLanguageName("Combo_Language", "Language_English"), "");
}

// Only the path is compared, because the texts depend on what the real program folder holds. The
// switch stays in effect for later users of the instance in this process.
TEST(LanguageTextStoreInstance, ReadsFromTheProgramFolder) {
    LanguageTextStore& store = LanguageTextStore::Instance();
    EXPECT_EQ(&store, &LanguageTextStore::Instance());
    store.SwitchLanguage(0x0409);
    EXPECT_EQ(store.CurrentLanguageFile(), ws::platform::programFolder() / "ini/English.ini");
}

}  // namespace
