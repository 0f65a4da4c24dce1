/*
 * Sends diagnostic lines to standard error while a process-wide switch is on and drops them
 * otherwise. Formatted calls build their text in a buffer owned by the calling thread and pass it
 * on to DebugTrace, which tidies it and writes it in one call. The buffer is reused, so a view
 * returned by the formatting methods holds only until the same thread formats again.
 */
#include "viewer/shell/DebugTrace.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/TextEncoding.h"

namespace {

constexpr const char* kTraceSwitch = "WARDENSCOPE_TRACE";

// The environment is read once, on first use, and only the exact value "1" switches tracing on.
// Being a local static, the flag is also ready for code that traces during static initialisation.
std::atomic<bool>& traceFlag() {
    static std::atomic<bool> flag{[] {
        const char* value = std::getenv(kTraceSwitch);
        return value != nullptr && std::strcmp(value, "1") == 0;
    }()};
    return flag;
}

std::string printableLine(std::string_view text) {
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    std::string line;
    line.reserve(text.size() + 1);
    for (char c : text) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up would be negative where char is
        // signed, and would be masked as control characters.
        const auto byte = static_cast<unsigned char>(c);
        line.push_back((byte < 0x20 && c != '\t') || byte == 0x7F ? '?' : c);
    }
    line.push_back('\n');
    return line;
}

// The length of text without a code point that was cut at its end.
size_t withoutIncompleteTail(std::string_view text) {
    // Looks back over at most three bytes for the last lead byte. For a tail E2 82 it finds E2,
    // which expects three bytes but has two, so both are dropped. Three continuation bytes in a
    // row leave lead at the end: in valid UTF-8 they complete a four-byte character, and nothing
    // is cut.
    size_t lead = text.size();
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) != 0x80) {
            lead = text.size() - back;
            break;
        }
    }
    if (lead == text.size()) {
        return text.size();
    }
    const auto first = static_cast<unsigned char>(text[lead]);
    const size_t expected = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
    return text.size() - lead < expected ? lead : text.size();
}

}  // namespace

bool IsTraceEnabled() {
    return traceFlag().load(std::memory_order_relaxed);
}

void SetTraceEnabled(bool enabled) {
    traceFlag().store(enabled, std::memory_order_relaxed);
}

void DebugTrace(std::string_view text) {
    if (!IsTraceEnabled()) {
        return;
    }
    const std::string line = printableLine(text);
    // One write per line keeps lines of different threads apart.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void DebugTraceFormat(const char* format, ...) {
    // Tested before formatting to spare its cost; DebugTrace tests the switch again.
    if (!IsTraceEnabled()) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    const std::string_view line = TraceBuffer::forThisThread().formatList(format, arguments);
    va_end(arguments);
    DebugTrace(line);
}

TraceBuffer& TraceBuffer::forThisThread() {
    thread_local TraceBuffer buffer;
    return buffer;
}

std::string_view TraceBuffer::format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string_view line = formatList(format, arguments);
    va_end(arguments);
    return line;
}

std::string_view TraceBuffer::formatList(const char* format, va_list arguments) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int needed = std::vsnprintf(bytes_.data(), bytes_.size(), format, arguments);
#pragma GCC diagnostic pop
    if (needed < 0) {
        length_ = 0;
    } else {
        // vsnprintf returns the length the full text would need, not what it stored. With 5000
        // ASCII characters and 4093 bytes of room, 4092 are stored, and the prefix below shortens
        // them to 1023.
        size_t written = std::min(static_cast<size_t>(needed), bytes_.size() - 1);
        if (written < static_cast<size_t>(needed)) {
            written = withoutIncompleteTail({bytes_.data(), written});
        }
        length_ = ws::platform::utf8Prefix({bytes_.data(), written}, kCharacters - 1).size();
    }
    // The cuts above may end the text before the terminator that vsnprintf placed, so a new one is
    // set.
    bytes_[length_] = '\0';
    return text();
}
