#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ws::platform {

// A profile (INI) file with the semantics of the Windows profile functions:
// section and key names compare without case, the first match wins, values are
// trimmed, numbers read as a leading signed decimal. Reads UTF-16LE (with BOM),
// UTF-8 and CP1252; writes UTF-8.
class IniFile {
public:
    IniFile() = default;

    // Reads the whole file; a missing or unreadable file gives an empty profile.
    static IniFile load(const std::filesystem::path& path);
    static IniFile parse(std::string_view bytes);

    // The trimmed value, or nullopt when the section or key is missing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // GetPrivateProfileString: the value cut to maxChars characters, else the default.
    std::string getString(std::string_view section, std::string_view key,
                          std::string_view defaultValue = {}, size_t maxChars = 254) const;
    // GetPrivateProfileInt: missing or empty gives the default; text that is not a
    // number gives 0; otherwise the leading signed decimal.
    int getInt(std::string_view section, std::string_view key, int defaultValue) const;

    // WritePrivateProfileString on the in-memory profile: replaces the first match or
    // appends the key (and section). CR, LF and NUL in a value are never written as they are.
    void setString(std::string_view section, std::string_view key, std::string_view value);
    void setInt(std::string_view section, std::string_view key, long long value);
    void removeKey(std::string_view section, std::string_view key);

    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;

    // The profile as UTF-8 text.
    std::string serialize() const;
    // Writes the whole file at once (temporary file, then rename), serialised with
    // other saves of the same path. Returns false when the file could not be written.
    bool save(const std::filesystem::path& path) const;

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<Section> sections_;
};

}  // namespace ws::platform
