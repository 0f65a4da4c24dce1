/*
 * Parses profile text into sections of lines, answers lookups and edits in memory, and writes the
 * result back by replacing the file. Bytes are decoded to UTF-8 first, then split into a preamble
 * and sections whose entries hold both the parsed key and value and the line as it was read. An
 * edit drops only the stored line of the entry it changes, so serialising repeats untouched
 * entries exactly and builds the others anew. Lookups, edits and listings share one ASCII-only
 * case-blind comparison and walk the sections in file order. Saves to one target take turns within
 * the process.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/FileDescriptor.h"
#include "platform/TextEncoding.h"

namespace ws::platform {
namespace {

constexpr std::string_view kBlanks = " \t\v\f";

std::string_view trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Only ASCII letters change, whatever the locale, so the bytes of a UTF-8 letter stay as they are
// and É does not match é.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

bool isQuote(char c) {
    return c == '"' || c == '\'';
}

bool hasSurroundingQuotes(std::string_view text) {
    // The length check keeps a lone quote from counting as both the opening and the closing one.
    return text.size() >= 2 && isQuote(text.front()) && text.front() == text.back();
}

// What a reader makes of the text after '=': trimmed, one pair of matching quotes removed.
std::string readValue(std::string_view text) {
    // Trimming comes before the quotes are removed, so blanks inside the quotes survive: ' " a " '
    // becomes '" a "' and then ' a '.
    std::string_view value = trim(text);
    if (hasSurroundingQuotes(value)) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// The text to put after '=' so that readValue gives value back.
std::string writtenValue(std::string_view value) {
    const bool blankEdge =
        !value.empty() && (kBlanks.find(value.front()) != std::string_view::npos ||
                           kBlanks.find(value.back()) != std::string_view::npos);
    // A value that already has quotes gets a second pair, because readValue removes just one: "x"
    // is written as ""x"" and reads back as "x".
    if (blankEdge || hasSurroundingQuotes(value)) {
        return "\"" + std::string(value) + "\"";
    }
    return std::string(value);
}

bool hasLineBreakOrNul(std::string_view text) {
    // The length 3 is given because a view made from the bare literal would end before its NUL and
    // never look for it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isWritableSectionName(std::string_view name) {
    // parseText trims the name and ends it at the first ']', so a name with outer blanks or a ']'
    // would come back as a different one.
    return !trim(name).empty() && trim(name) == name && !hasLineBreakOrNul(name) &&
           name.find(']') == std::string_view::npos;
}

bool isWritableKeyName(std::string_view key) {
    // Each refused form would be read back as something else: '=' would split the key early, a
    // leading '[' would open a section and a leading ';' would make a comment.
    return !trim(key).empty() && trim(key) == key && !hasLineBreakOrNul(key) &&
           key.find('=') == std::string_view::npos && key.front() != '[' && key.front() != ';';
}

// Stops at the first character that is not a digit: "12abc" gives 12, while "abc" and "-" give 0.
int leadingDecimal(std::string_view text) {
    text = trim(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    long long magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        // Capping at 2147483648 in each round keeps long digit runs from overflowing, yet leaves
        // room for INT_MIN, whose magnitude is one more than INT_MAX. "99999999999" is capped here
        // and then clamped to 2147483647.
        magnitude = std::min(magnitude * 10 + (c - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    const long long result = negative ? -magnitude : magnitude;
    return static_cast<int>(std::clamp<long long>(result, INT_MIN, INT_MAX));
}

// Splits on CRLF, LF or a lone CR.
std::vector<std::string_view> splitLines(std::string_view text, bool& usedCrlf) {
    // The views point into text, so they are valid only as long as the caller keeps it.
    std::vector<std::string_view> lines;
    usedCrlf = false;
    bool firstBreak = true;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') {
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        const bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
        // The first line break alone decides the style for the whole text, even when later ones
        // differ.
        if (firstBreak) {
            usedCrlf = crlf;
            firstBreak = false;
        }
        if (crlf) {
            ++i;
        }
        start = i + 1;
    }
    // A final line break adds no empty line: "a\n" gives one line, "a\n\nb" gives three.
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// Entries are never removed, so the returned reference stays valid after the registry lock is
// released. That lock covers the lookup only, so a slow save of one file does not hold up another.
// The key is the path's text, which is why save passes a resolved path: a link and its target then
// share a mutex.
std::mutex& saveMutexFor(const std::filesystem::path& path) {
    static std::mutex registryMutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> mutexes;
    std::lock_guard lock(registryMutex);
    auto& slot = mutexes[path.string()];
    if (!slot) {
        slot = std::make_unique<std::mutex>();
    }
    return *slot;
}

// The file a save replaces: the target of a symbolic link, as an absolute path.
std::filesystem::path saveTarget(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::path target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        const auto resolved = std::filesystem::canonical(path, ec);
        if (!ec) {
            target = resolved;
        }
    }
    // This call sets ec anew, so an error from canonical above does not count here.
    const auto absolute = std::filesystem::absolute(target, ec);
    return ec ? target.lexically_normal() : absolute.lexically_normal();
}

bool fsyncFolder(const std::filesystem::path& folder) {
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

bool writeFileAtomically(const std::filesystem::path& target, std::string_view data) {
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.get() < 0) {
        return false;
    }
    struct stat existing {};
    bool ok = true;
    // mkostemp creates the file with mode 0600, which a new target keeps. For an existing target
    // the mode is copied, with 07777 dropping the file type bits: 0100644 becomes 0644.
    if (::stat(target.c_str(), &existing) == 0) {
        ok = ::fchmod(file.get(), existing.st_mode & 07777) == 0;
    }
    // The data is synced before the rename, so that after a crash the target name does not lead to
    // contents that had not reached the disk.
    ok = ok && writeAll(file.get(), data) && ::fsync(file.get()) == 0;
    // close stands on the left so that it runs even when an earlier step failed.
    ok = file.close() && ok;
    ok = ok && ::rename(pattern.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(pattern.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last. Its result is not used, since the new file
    // is already in place and there is no old one to go back to.
    fsyncFolder(folder);
    return true;
}

}  // namespace

IniFile::Loaded IniFile::read(const std::filesystem::path& path) {
    const FileContent content = readWholeFile(path);
    Loaded loaded;
    loaded.status = content.status;
    if (content.status != FileStatus::Read) {
        if (content.status == FileStatus::Unreadable) {
            loaded.problem = describeFailure(content);
        }
        return loaded;
    }
    const std::string text = decodeTextFile(content.bytes);
    // Tested after decoding, because plain UTF-16LE text is full of zero bytes: "A" is stored as
    // 41 00.
    if (text.find('\0') != std::string::npos) {
        loaded.status = FileStatus::Unreadable;
        loaded.problem = "not a text file";
        return loaded;
    }
    loaded.ini = parseText(text);
    return loaded;
}

IniFile IniFile::load(const std::filesystem::path& path) {
    return read(path).ini;
}

IniFile IniFile::parse(std::string_view bytes) {
    return parseText(decodeTextFile(bytes));
}

IniFile IniFile::parseText(std::string_view text) {
    IniFile ini;
    // splitLines also sets crlf_, which serialize later uses for its line ends.
    for (std::string_view line : splitLines(text, ini.crlf_)) {
        const std::string_view trimmed = trim(line);
        if (trimmed.starts_with('[')) {
            const size_t close = trimmed.find(']');
            // Text after the ']' is dropped, and without a ']' the rest of the line is the name:
            // "[ A ] x" and "[A" both give "A". A repeated name gets a section of its own, so the
            // order of the file is kept.
            const std::string_view name = trimmed.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            ini.sections_.push_back(Section{std::string(trim(name)), {}});
            continue;
        }
        // Even a key=value line is kept only as text here, so no lookup finds it.
        if (ini.sections_.empty()) {
            ini.preamble_.emplace_back(line);
            continue;
        }
        Entry entry;
        // The untrimmed line is stored so that spacing around an unchanged key is written back as
        // it was.
        entry.rawLine = std::string(line);
        const size_t equals = trimmed.find('=');
        const std::string_view key =
            equals == std::string_view::npos ? std::string_view{} : trim(trimmed.substr(0, equals));
        // Lines without '=', with nothing before it, or starting with ';' stay as plain lines that
        // lookups skip.
        if (key.empty() || trimmed.starts_with(';')) {
            entry.isKey = false;
        } else {
            entry.key = std::string(key);
            entry.value = readValue(trimmed.substr(equals + 1));
        }
        ini.sections_.back().entries.push_back(std::move(entry));
    }
    return ini;
}

// A section of the right name that lacks the key does not end the search; later ones of the same
// name are tried too. The pointer is good only until the sections or their entries change.
const IniFile::Entry* IniFile::findEntry(std::string_view section, std::string_view key) const {
    for (const Section& candidate : sections_) {
        if (!equalsNoCase(candidate.name, section)) {
            continue;
        }
        for (const Entry& entry : candidate.entries) {
            if (entry.isKey && equalsNoCase(entry.key, key)) {
                return &entry;
            }
        }
    }
    return nullptr;
}

IniFile::Section* IniFile::findSection(std::string_view section) {
    for (Section& candidate : sections_) {
        if (equalsNoCase(candidate.name, section)) {
            return &candidate;
        }
    }
    return nullptr;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    if (const Entry* entry = findEntry(section, key)) {
        return entry->value;
    }
    return std::nullopt;
}

std::string IniFile::getString(std::string_view section, std::string_view key,
                               std::string_view defaultValue, size_t maxChars) const {
    const Entry* entry = findEntry(section, key);
    // The default is cut to maxChars as well. A key that is present but empty gives an empty
    // string, not the default.
    const std::string_view text = entry ? std::string_view(entry->value) : defaultValue;
    return std::string(utf8Prefix(text, maxChars));
}

int IniFile::getInt(std::string_view section, std::string_view key, int defaultValue) const {
    const Entry* entry = findEntry(section, key);
    if (!entry || entry->value.empty()) {
        return defaultValue;
    }
    return leadingDecimal(entry->value);
}

std::string IniFile::sanitizeValue(std::string_view value) {
    const size_t cut = value.find_first_of(std::string_view("\r\n\0", 3));
    // Without a CR, LF or NUL, cut is npos and substr takes the whole value.
    return utf8FromMixedCp1252(value.substr(0, cut));
}

bool IniFile::setString(std::string_view section, std::string_view key, std::string_view value) {
    if (!isWritableSectionName(section) || !isWritableKeyName(key)) {
        return false;
    }
    const std::string stored = sanitizeValue(value);
    for (Section& candidate : sections_) {
        if (!equalsNoCase(candidate.name, section)) {
            continue;
        }
        for (Entry& entry : candidate.entries) {
            if (entry.isKey && equalsNoCase(entry.key, key)) {
                // Setting the same value again leaves the line alone, with its original spacing
                // and quotes.
                if (entry.value != stored) {
                    entry.value = stored;
                    // An empty rawLine tells serialize to build the line from key and value.
                    entry.rawLine.clear();
                }
                return true;
            }
        }
    }
    // No section of this name holds the key, so it goes into the first of them, or into a new one
    // at the end.
    Section* target = findSection(section);
    if (!target) {
        sections_.push_back(Section{std::string(section), {}});
        target = &sections_.back();
    }
    // The new key goes right after the last key, ahead of trailing blank lines and comments: a=1,
    // b=2, blank becomes a=1, b=2, new, blank. In a section without keys, base() is begin() and
    // the key comes first.
    auto lastKey = std::find_if(target->entries.rbegin(), target->entries.rend(),
                                [](const Entry& entry) { return entry.isKey; });
    target->entries.insert(lastKey.base(), Entry{std::string(key), stored, {}, true});
    return true;
}

bool IniFile::setInt(std::string_view section, std::string_view key, long long value) {
    return setString(section, key, std::to_string(value));
}

void IniFile::removeKey(std::string_view section, std::string_view key) {
    for (Section& candidate : sections_) {
        if (equalsNoCase(candidate.name, section)) {
            // Every match in every section of this name goes; otherwise a duplicate hidden behind
            // the first would become the value that lookups find.
            std::erase_if(candidate.entries, [key](const Entry& entry) {
                return entry.isKey && equalsNoCase(entry.key, key);
            });
        }
    }
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> names;
    for (const Section& section : sections_) {
        const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
            return equalsNoCase(name, section.name);
        });
        // The spelling met first is the one listed, so "Main" followed by "MAIN" gives only
        // "Main".
        if (!seen) {
            names.push_back(section.name);
        }
    }
    return names;
}

// Sections of the same name are merged in file order, the order findEntry searches, so each key
// listed is one that value can find.
std::vector<std::string> IniFile::keys(std::string_view section) const {
    std::vector<std::string> names;
    for (const Section& candidate : sections_) {
        if (!equalsNoCase(candidate.name, section)) {
            continue;
        }
        for (const Entry& entry : candidate.entries) {
            const bool seen =
                !entry.isKey || std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                    return equalsNoCase(n, entry.key);
                });
            if (!seen) {
                names.push_back(entry.key);
            }
        }
    }
    return names;
}

std::string IniFile::serialize() const {
    const std::string_view newline = crlf_ ? "\r\n" : "\n";
    std::string out;
    for (const std::string& line : preamble_) {
        // Each line gets a line end, including the last, even if the text read had none there.
        out.append(line).append(newline);
    }
    for (const Section& section : sections_) {
        out.append("[").append(section.name).append("]").append(newline);
        for (const Entry& entry : section.entries) {
            // An empty rawLine means either a key that was set or a blank line; the blank line has
            // isKey false and yields just its line end.
            if (!entry.rawLine.empty()) {
                out.append(entry.rawLine);
            } else if (entry.isKey) {
                out.append(entry.key).append("=").append(writtenValue(entry.value));
            }
            out.append(newline);
        }
    }
    return out;
}

bool IniFile::save(const std::filesystem::path& path) const {
    const std::string data = serialize();
    const std::filesystem::path target = saveTarget(path);
    // Taken after the text is built, so of two saves running together the one that gets the lock
    // last decides the contents. Other processes are not held back by it.
    std::lock_guard lock(saveMutexFor(target));
    return writeFileAtomically(target, data);
}

}  // namespace ws::platform
