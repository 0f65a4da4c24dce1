#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"

namespace ws::platform {

// A profile (INI) file with the semantics of the Windows profile functions:
// section and key names compare without case, the first match wins, values are
// trimmed, numbers read as a leading signed decimal. Reads UTF-16LE (with BOM),
// UTF-8 and CP1252; writes UTF-8.
//
// A value read is trimmed of spaces and tabs, then one pair of matching surrounding
// quotes (" or ') is removed. A value written that would not survive this (leading or
// trailing blanks, or matching surrounding quotes) is wrapped in double quotes, so
// that what is written reads back unchanged.
//
// Comment lines, blank lines and keys this program never touches are kept as they
// stand when a loaded profile is saved again.
class IniFile {
  public:
    IniFile() = default;

    // What reading a profile file found: the profile (empty unless Read), whether the file
    // was read, missing or there but unreadable, and for an unreadable one why ("Is a
    // directory", "Permission denied", "not a text file" for bytes with NUL characters).
    struct Loaded;
    static Loaded read(const std::filesystem::path& path);
    // The profile of read(path); a missing or unreadable file gives an empty profile.
    static IniFile load(const std::filesystem::path& path);
    static IniFile parse(std::string_view bytes);

    // The trimmed value, or nullopt when the section or key is missing.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // GetPrivateProfileString: the value cut to maxChars characters, else the default.
    std::string getString(std::string_view section, std::string_view key,
                          std::string_view defaultValue = {}, size_t maxChars = 254) const;
    // GetPrivateProfileInt: missing or empty gives the default; text that is not a
    // number gives 0; otherwise the leading signed decimal (clamped to the int range).
    int getInt(std::string_view section, std::string_view key, int defaultValue) const;

    // WritePrivateProfileString on the in-memory profile: replaces the first match or
    // appends the key (and section). CR, LF and NUL in a value are never written as they
    // are: the value is cut at the first such character. Bytes that are not UTF-8 are
    // taken as CP1252. Returns false (and changes nothing) when the section or key name
    // cannot be written safely: empty, or holding CR, LF, NUL, a key with '=' or a
    // leading '[' or ';', a section with ']'.
    bool setString(std::string_view section, std::string_view key, std::string_view value);
    bool setInt(std::string_view section, std::string_view key, long long value);
    void removeKey(std::string_view section, std::string_view key);

    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;

    // The profile as UTF-8 text (CRLF line ends when the parsed text used them).
    std::string serialize() const;
    // Writes the whole file at once (temporary file in the same folder, fsync, then
    // rename), serialised with other saves of the same path. A new file gets mode 0600,
    // an existing one keeps its mode; a symbolic link is followed. Returns false when
    // the file could not be written; the old file is then left as it was.
    bool save(const std::filesystem::path& path) const;

    // The value as it is stored, cut at the first CR, LF or NUL, with bytes that are not
    // UTF-8 taken as CP1252.
    static std::string sanitizeValue(std::string_view value);

  private:
    // A line of a section: a key with its value, or any other line kept as it stands.
    struct Entry {
        std::string key;
        std::string value;
        std::string rawLine;
        bool isKey = true;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    static IniFile parseText(std::string_view text);
    const Entry* findEntry(std::string_view section, std::string_view key) const;
    Section* findSection(std::string_view section);

    // Lines before the first section header.
    std::vector<std::string> preamble_;
    std::vector<Section> sections_;
    bool crlf_ = false;
};

struct IniFile::Loaded {
    IniFile ini;
    FileStatus status = FileStatus::Missing;
    std::string problem;
};

}  // namespace ws::platform
