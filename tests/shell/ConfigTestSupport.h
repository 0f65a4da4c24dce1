/*
 * Gives settings tests a private folder with helpers to write, load, read back and compare the INI
 * file in it. The folder lives exactly as long as the object, so a CameraConfig loaded from it
 * should not save after the object is gone.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/DataProtection.h"
#include "platform/IniFile.h"
#include "viewer/shell/CameraConfig.h"

// A settings object whose INI file lies in a fresh temporary folder.
class TempConfigFolder {
  public:
    TempConfigFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ws-cfg-XXXXXX").string();
        // mkdtemp overwrites the XXXXXX in place with a unique ending, so it needs the writable
        // buffer of the string.
        folder_ = ::mkdtemp(pattern.data());
    }
    ~TempConfigFolder() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::filesystem::remove_all(folder_, ec);
    }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path iniPath() const { return folder_ / "rivud.ini"; }

    void writeIni(const std::string& text) const {
        std::ofstream(iniPath(), std::ios::binary) << text;
    }
    std::string readIni() const {
        std::ifstream in(iniPath(), std::ios::binary);
        // A file that does not exist gives an empty string.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The file's keys, "section/key=value" a line, protected values opened: for comparing
    // two saves.
    std::string openedView() const {
        const auto ini = ws::platform::IniFile::load(iniPath());
        // Uses the key file beside the INI file; with another key the stored values could not be
        // opened for the comparison.
        ws::platform::DataProtection protection(folder_ / CameraConfig::kKeyFileName);
        std::string view;
        for (const std::string& section : ini.sections()) {
            for (const std::string& key : ini.keys(section)) {
                view += section + "/" + key + "=" +
                        protection.unprotect(*ini.value(section, key)).text + "\n";
            }
        }
        return view;
    }
    // A settings object on this folder's file, loaded.
    void load(CameraConfig& config) const {
        // Load takes no path, so the file name must be set first.
        config.working.m_strFileName = iniPath().string();
        config.Load();
    }

  private:
    std::filesystem::path folder_;
};
