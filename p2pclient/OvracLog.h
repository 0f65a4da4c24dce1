#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace ws::ovrac {

// Message classes of the log level: a line is produced only when its bit is set.
enum LogClass : uint32_t {
    LOG_SEVERE = 0x1,
    LOG_STARTUP = 0x2,
    LOG_ERROR = 0x4,
    LOG_WARNING = 0x8,
    LOG_CHANNEL = 0x10,
    LOG_PROTOCOL = 0x20,
    LOG_INFO = 0x40,
    LOG_PLAY = 0x80,
    LOG_TUNNEL = 0x100,
    LOG_UPNP = 0x200,
    LOG_LOCATE = 0x400,
    LOG_KEEPALIVE = 0x800,
    LOG_SOCKET = 0x1000,
    LOG_UPGRADE = 0x2000,
    LOG_STATUS = 0x4000,
    LOG_CYCLIC = 0x10000,
    LOG_DUMP = 0x20000,
    LOG_PLAYBACK = 0x80000,
};

// Log destination bits.
enum LogDestination : uint32_t {
    LOG_TO_CONSOLE = 0x1,
    LOG_TO_FILE = 0x2,
};

struct DebugConf {
    uint32_t destination = 0;
    uint32_t level = 0;
    bool operator==(const DebugConf&) const = default;
};

// The settings of a "debug.conf" text: "LogMsgDestination:<decimal>;" and
// "LogMsgLevel:<decimal | 0x hex | bi binary>;"; anything missing silences the log.
DebugConf ParseDebugConf(std::string_view text);

// Reads "<home>/debug.conf" (a missing file silences the log) and logs to "<home>/log".
void ReadDebugConf();
// Sets destination, level and log folder directly (tests, start-up).
void SetLogConfig(const DebugConf& conf, const std::filesystem::path& logDir);
DebugConf LogConfig();
std::filesystem::path LogDir();

inline bool LogWants(uint32_t classes) {
    return (LogConfig().level & classes) != 0;
}

// Writes one formatted line to the chosen destinations: the number of characters written
// to the file, 0 when no file is written, -1 on a file failure. Lines of different threads
// never interleave.
int LogMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
// LogMsg when one of the class bits is set in the level.
int LogMsgIf(uint32_t classes, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The hourly log file for a local time: "<dir>/%Y%m%d/%Y%m%d%H.log".
std::filesystem::path LogFilePath(const std::filesystem::path& dir, std::time_t when);

// Bytes as " 0x%x", 15 on the first line and 16 on the others, between rules.
std::string FormatHex(const uint8_t* data, size_t length);

// With LOG_DUMP set: writes a received viewer datagram to "<log dir>/0x<type> msg(<n>).pkt"
// (mode 0600) with every password and key value blanked.
void DumpPkt2File(const uint8_t* data, size_t length, uint8_t type);

// "%02d:%02d:%02d" of the local time of seconds since 1970 (now when 0).
std::string FormatTimeHMS(std::time_t seconds);
// True when the byte's two nibbles are equal.
bool CheckFunctionVersion(uint8_t version);

}  // namespace ws::ovrac
