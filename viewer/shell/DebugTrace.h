#pragma once

#include <array>
#include <cstdarg>
#include <cstddef>
#include <string_view>

// The viewer's trace sink. Lines are dropped unless tracing is switched on, which the
// environment does at start (WARDENSCOPE_TRACE=1); then they go to standard error.
// Callers never pass a password or a URL that carries credentials.

// Forwards one line while tracing is on; a "\r\n" end is written as "\n", other control
// characters as '?'.
void DebugTrace(std::string_view text);
// Formats like printf into the calling thread's TraceBuffer and traces the result;
// nothing is formatted while tracing is off.
void DebugTraceFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool IsTraceEnabled();
// Overrides the environment switch (tests, or a debug option).
void SetTraceEnabled(bool enabled);

// A per-thread buffer of 1024 characters in which callers format trace lines; a line
// is cut at 1023 characters (UTF-8 code points, never in the middle of one).
class TraceBuffer {
  public:
    static constexpr size_t kCharacters = 1024;

    static TraceBuffer& forThisThread();

    std::string_view format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    std::string_view formatList(const char* format, va_list arguments);
    std::string_view text() const { return {bytes_.data(), length_}; }

  private:
    // Room for 1023 code points of up to four bytes, and the terminator.
    std::array<char, (kCharacters - 1) * 4 + 1> bytes_{};
    size_t length_ = 0;
};
