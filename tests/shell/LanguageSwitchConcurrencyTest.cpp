/*
 * Switches the language of one LanguageTextStore while other threads use it, and checks that no
 * lookup returns a missing or mixed-up text. The language files are generated so that each text
 * states its own language, section and key, which lets a reader judge any answer without knowing
 * which language is current. The first test has many readers and one switching thread; the second
 * has several switching threads and checks the state afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "viewer/shell/LanguageTextKeys.h"
#include "viewer/shell/LanguageTextStore.h"

namespace {

namespace fs = std::filesystem;
using ws::shell::LanguageTextKeys;
using ws::shell::LanguageTextStore;

// Two languages whose every text names its language, section and key.
void writeLanguage(const fs::path& file, const std::string& language) {
    std::ofstream out(file);
    std::string_view section;
    for (const auto& entry : LanguageTextKeys::Texts()) {
        // Starts a section header when the section changes. This relies on the entries being
        // grouped by section; otherwise the same header would appear more than once in the file.
        if (entry.section != section) {
            section = entry.section;
            out << "[" << section << "]\n";
        }
        out << entry.key << "=" << language << " " << entry.section << " " << entry.key << "\n";
    }
}

TEST(LanguageSwitch, ReadersSeeOneWholeLanguageWhileItIsSwitched) {
    // The process number keeps test runs at the same time out of each other's folders, and the
    // removal clears what an earlier run with the same number may have left.
    const fs::path folder = fs::temp_directory_path() / ("ws-switch-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "ini");
    writeLanguage(folder / "ini/English.ini", "en");
    writeLanguage(folder / "ini/German.ini", "de");

    LanguageTextStore store(folder);
    // A language must be loaded before the readers start, or their first lookups would match
    // neither language.
    store.SwitchLanguage(0x0409);

    constexpr int kReaders = 4;
    constexpr int kSwitches = 200;
    std::atomic<bool> switching{true};
    std::atomic<int> wrongTexts{0};
    std::atomic<long> lookups{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            const auto texts = LanguageTextKeys::Texts();
            // The readers start 37 entries apart, so they ask for different texts at the same
            // moment.
            size_t i = static_cast<size_t>(r) * 37;
            // Every reader reads at least one full round, however fast the switches are.
            long own = 0;
            while (switching.load() || own < static_cast<long>(texts.size())) {
                const auto& entry = texts[i++ % texts.size()];
                const std::string suffix =
                    " " + std::string(entry.section) + " " + std::string(entry.key);
                const std::string text = store.GetText(entry.section, entry.key);
                // Either language is right at any time, but the section and key must be those
                // asked for. A missing text fails this check as well.
                if (text != "en" + suffix && text != "de" + suffix)
                    ++wrongTexts;
                ++own;
            }
            lookups += own;
        });
    }
    for (int s = 0; s < kSwitches; ++s) {
        // Even steps choose German and odd ones English. The last step is 199, which is why
        // English must be current at the end.
        store.SwitchLanguage(s % 2 == 0 ? 0x0407 : 0x0409);
    }
    // Cleared only after the last switch, so the readers keep looking up texts during the whole
    // series.
    switching = false;
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(wrongTexts.load(), 0);
    // Follows from the minimum of one full round per reader and guards against a pass in which
    // hardly anything was read.
    EXPECT_GE(lookups.load(), kReaders * static_cast<long>(LanguageTextKeys::kTextCount));
    EXPECT_EQ(store.CurrentLanguageFile(), folder / "ini/English.ini");
    fs::remove_all(folder);
}

TEST(LanguageSwitch, ConcurrentSwitchesLeaveTheLastLanguage) {
    const fs::path folder = fs::temp_directory_path() / ("ws-switches-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "ini");
    writeLanguage(folder / "ini/English.ini", "en");
    writeLanguage(folder / "ini/French.ini", "fr");
    LanguageTextStore store(folder);

    std::vector<std::thread> switchers;
    for (int t = 0; t < 4; ++t) {
        switchers.emplace_back([&, t] {
            for (int s = 0; s < 50; ++s) {
                // Adding the thread number puts neighbouring threads out of step: threads 0 and 2
                // begin with French, 1 and 3 with English.
                store.SwitchLanguage((s + t) % 2 == 0 ? 0x040C : 0x0409);
                store.LoadLanguageNames();
            }
        });
    }
    for (std::thread& switcher : switchers)
        switcher.join();
    // The result of the threads depends on their timing, so only this switch, made after all of
    // them have ended, has a predictable outcome.
    store.SwitchLanguage(0x040C);
    EXPECT_EQ(store.GetText("ViewerElement", "Message_NoSignal"),
              "fr ViewerElement Message_NoSignal");
    fs::remove_all(folder);
}

}  // namespace
