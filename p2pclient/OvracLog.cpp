/*
 * Turns a settings text into a destination mask and a level mask, and sends formatted messages to
 * stdout, to an hourly file, or both. A message is formatted first and then written under one
 * mutex, which also guards the log folder; the masks are atomics, so checking whether a message is
 * wanted takes no lock. The file is opened and closed again for a single message, so a new hour or
 * day needs no rotation step. Until settings are loaded both masks are zero and messages are
 * dropped. Received datagrams go to files of their own.
 */
#include "p2pclient/OvracLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/InternalMsg.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace ws::ovrac {

namespace {

// A key whose closing ';' lies beyond this many bytes counts as missing.
constexpr size_t kConfUsedBytes = 199;
constexpr size_t kMaxValueLength = 59;

std::atomic<uint32_t> g_destination{0};
std::atomic<uint32_t> g_level{0};
std::atomic<int> g_dumpCounter{0};
std::mutex g_logMutex;  // guards g_logDir and serialises the lines
std::filesystem::path g_logDir;

// The text after key up to the next ';'; false when the key, the ';' or a value is missing.
bool findValue(std::string_view text, std::string_view key, std::string& value) {
    const size_t at = text.find(key);
    if (at == std::string_view::npos)
        return false;
    // The first match of the key counts: for "LogMsgDestination:3;" start is at the '3', end at
    // the ';', and the value is "3". A longer value is cut to kMaxValueLength without failing.
    const size_t start = at + key.size();
    const size_t end = text.find(';', start);
    if (end == std::string_view::npos || end == start)
        return false;
    value = std::string(text.substr(start, std::min(end - start, kMaxValueLength)));
    return true;
}

uint32_t decimalValue(const std::string& v) {
    // Text without leading digits gives 0, which as a mask means nothing is logged; a number above
    // 32 bits keeps its low 32.
    return static_cast<uint32_t>(std::strtoll(v.c_str(), nullptr, 10));
}

uint32_t hexValue(std::string_view digits) {
    uint32_t value = 0;
    for (char c : digits) {
        uint32_t d = 0;
        if (c >= '0' && c <= '9')
            d = static_cast<uint32_t>(c - '0');
        if (c >= 'a' && c <= 'f')
            d = static_cast<uint32_t>(c - 'a' + 10);
        // The shift makes room for the next nibble: "12" gives 1, then 0x12, or 18. Beyond eight
        // digits the leading ones drop out.
        value = (value << 4) | d;
    }
    return value;
}

uint32_t binaryValue(std::string_view digits) {
    uint32_t value = 0;
    const size_t n = digits.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = digits[i];
        // The last character has weight 1, so "101" adds 1<<2 and 1<<0 and gives 5. Positions 32
        // and up are skipped because shifting a 32-bit value that far is undefined.
        const size_t shift = n - 1 - i;
        if (c > '0' && shift < 32)
            value += static_cast<uint32_t>(c - '0') << shift;
    }
    return value;
}

uint32_t levelValue(const std::string& v) {
    if (v.size() > 2 && v.compare(0, 2, "0x") == 0)
        return hexValue(std::string_view(v).substr(2));
    if (v.size() > 2 && v.compare(0, 2, "bi") == 0) {
        return binaryValue(std::string_view(v).substr(2));
    }
    return decimalValue(v);
}

__attribute__((format(printf, 1, 0))) std::string vformat(const char* format, va_list args) {
    va_list copy;
    // The measuring call uses up its argument list, so it gets a copy and args stays valid for the
    // second call.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return {};
    // One byte more than n, as vsnprintf also writes a terminator; the resize below takes it off
    // again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Called with literal formats only.
std::string strftimeText(const char* format, const std::tm& tm) {
    char buf[64] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::strftime(buf, sizeof buf, format, &tm);
#pragma GCC diagnostic pop
    return buf;
}

// The caller must hold g_logMutex, since g_logDir is read here and the pieces of a line must stay
// together. Code under this lock reports its own failures through fputs: LogMsg would lock the
// same non-recursive mutex again.
int writeLine(const std::string& text) {
    const uint32_t destination = g_destination.load();
    if (destination & LOG_TO_CONSOLE) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    if (!(destination & LOG_TO_FILE))
        return 0;
    const std::time_t now = platform::clock().wallSeconds();
    const auto path = LogFilePath(g_logDir, now);
    std::FILE* f = std::fopen(path.c_str(), "ae");
    if (!f) {
        std::error_code ec;
        // The path changes with the hour and the folder with the day, so a first failed open
        // usually means the day's folder does not exist yet. Creating it then spares the directory
        // call on ordinary lines.
        std::filesystem::create_directories(path.parent_path(), ec);
        f = std::fopen(path.c_str(), "ae");
    }
    if (!f) {
        std::fputs("Can not open log file!\n\n", stdout);
        return -1;
    }
    const std::string line = strftimeText("\n\t\t%Y/%m/%d %a %H:%M:%S -- ", localTime(now)) + text;
    const bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed write
    // too.
    const bool closed = std::fclose(f) == 0;
    if (!ok || !closed) {
        std::fputs("Can not write to log file!\n\n", stdout);
        return -1;
    }
    return static_cast<int>(line.size());
}

__attribute__((format(printf, 1, 0))) int logFormatted(const char* format, va_list args) {
    // With no destination the formatting cost is saved as well; otherwise the text is built before
    // the lock is taken, which keeps the locked part short.
    if (g_destination.load() == 0)
        return 0;
    const std::string text = vformat(format, args);
    std::lock_guard lock(g_logMutex);
    return writeLine(text);
}

}  // namespace

DebugConf ParseDebugConf(std::string_view text) {
    text = text.substr(0, kConfUsedBytes);
    std::string destination;
    std::string level;
    if (!findValue(text, "LogMsgDestination:", destination))
        return {};
    // Both keys are required: a destination without a level gives zeros for both.
    if (!findValue(text, "LogMsgLevel:", level))
        return {};
    return {decimalValue(destination), levelValue(level)};
}

void ReadDebugConf() {
    const auto home = platform::ovracHomeFolder();
    DebugConf conf;
    // A file that cannot be read counts as missing; only its first bytes are used.
    const platform::FileContent content = platform::readWholeFile(home / "debug.conf");
    if (content.status == platform::FileStatus::Read)
        conf = ParseDebugConf(content.bytes);
    // Also reached when the file could not be read; the zeroed conf then replaces whatever
    // settings were in force.
    SetLogConfig(conf, home / "log");
}

void SetLogConfig(const DebugConf& conf, const std::filesystem::path& logDir) {
    std::lock_guard lock(g_logMutex);
    g_logDir = logDir;
    g_destination = conf.destination;
    g_level = conf.level;
}

DebugConf LogConfig() {
    return {g_destination.load(), g_level.load()};
}

std::filesystem::path LogDir() {
    std::lock_guard lock(g_logMutex);
    return g_logDir;
}

int LogMsg(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = logFormatted(format, args);
    va_end(args);
    return rc;
}

int LogMsgIf(uint32_t classes, const char* format, ...) {
    if (!LogWants(classes))
        return 0;
    va_list args;
    va_start(args, format);
    const int rc = logFormatted(format, args);
    va_end(args);
    return rc;
}

std::filesystem::path LogFilePath(const std::filesystem::path& dir, std::time_t when) {
    const std::tm tm = localTime(when);
    return dir / strftimeText("%Y%m%d", tm) / strftimeText("%Y%m%d%H.log", tm);
}

std::string FormatHex(const uint8_t* data, size_t length) {
    std::string out = "\n=====================\n";
    char buf[8];
    for (size_t i = 0; i < length; ++i) {
        // Breaks before bytes 15, 31, 47 and so on, which leaves 15 values on the first line.
        if (i >= 15 && (i - 15) % 16 == 0)
            out += '\n';
        std::snprintf(buf, sizeof buf, " 0x%x", data[i]);
        out += buf;
    }
    out += "\n=====================";
    return out;
}

void DumpPkt2File(const uint8_t* data, size_t length, uint8_t type) {
    if (!LogWants(LOG_DUMP))
        return;
    // A copy of the folder, taken under the lock and released at once, so the LogMsg call at the
    // end can lock again.
    const auto dir = LogDir();
    char name[32];
    // The counter is shared by all message types and starts at 0 with the process, so a later run
    // can meet an existing name; O_TRUNC then replaces the old content.
    std::snprintf(name, sizeof name, "0x%x msg(%d).pkt", type, g_dumpCounter++);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const auto path = dir / name;
    const std::vector<uint8_t> blanked = ovra::blankSecrets({data, length});
    platform::FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The mode passed to open applies only to a newly created file; fchmod also narrows one left
    // over with wider rights, before data is written.
    bool ok = fd.isOpen() && ::fchmod(fd.get(), 0600) == 0;
    if (ok) {
        ok = ::write(fd.get(), blanked.data(), blanked.size()) ==
             static_cast<ssize_t>(blanked.size());
    }
    fd.reset();
    if (!ok)
        LogMsg("\n failed to create file %s\n", path.c_str());
}

std::string FormatTimeHMS(std::time_t seconds) {
    if (seconds == 0)
        seconds = platform::clock().wallSeconds();
    const std::tm tm = localTime(seconds);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

bool CheckFunctionVersion(uint8_t version) {
    // 0x22 passes because both nibbles are 2; 0x21 does not.
    return (version >> 4) == (version & 0x0F);
}

}  // namespace ws::ovrac
