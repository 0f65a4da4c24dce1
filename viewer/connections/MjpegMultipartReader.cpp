/*
 * Takes one JPEG part at a time from a camera's multipart stream. ReadMJPEGFrame scans lines until
 * a length turns up, finishes the head, then reads or drains the body. Each success leaves the
 * stream just behind the body, so the next call can search for the next head.
 */
#include "viewer/connections/MjpegMultipartReader.h"

#include <charconv>
#include <string>

#include "viewer/connections/RtspReply.h"

namespace ws {

namespace {

bool IsBlankLine(const std::string& line) {
    return line == "\r\n" || line == "\n";
}

// A reply status line that is not 2xx (a refused login, a missing page).
bool IsRefusal(const std::string& line) {
    // In "HTTP/1.1 200 OK" the character at index 8 is the blank and index 9 the first status
    // digit; a 401 has '4' there and is refused.
    return line.starts_with("HTTP/") && (line.size() < 10 || line[8] != ' ' || line[9] != '2');
}

// The decimal value of a Content-Length header, or -1 when it is not a number.
long ParseLength(const std::string& value) {
    long length = -1;
    const char* end = value.data() + value.size();
    const auto [at, error] = std::from_chars(value.data(), end, length);
    // The whole value must be digits: "123" gives 123, while "123abc" stops early and gives -1.
    return (error == std::errc() && at == end && length >= 0) ? length : -1;
}

}  // namespace

long MjpegMultipartReader::ReadMJPEGFrame(uint8_t* buffer, std::size_t size, bool& motion) {
    motion = false;
    std::string line;
    std::size_t searched = 0;
    long length = -1;
    while (length < 0) {
        const long got = reader_.ReadLine(line, kHeadLineBytes);
        if (got <= 0 || IsRefusal(line))
            return kFailed;
        // The count runs on through both loops, so the limit covers the search and the rest of the
        // head together.
        searched += static_cast<std::size_t>(got);
        if (searched > kMaxHeadBytes)
            return kFailed;
        if (FindHeaderValue(line, "Motion-Event") == "1")
            motion = true;
        if (const auto value = FindHeaderValue(line, "Content-Length")) {
            length = ParseLength(*value);
            if (length < 0)
                return kFailed;
        }
    }
    bool lineStart = line.back() == '\n';  // a long line comes in pieces
    for (;;) {                             // the rest of the head
        const long got = reader_.ReadLine(line, kHeadLineBytes);
        if (got <= 0)
            return kFailed;
        // A blank piece ends the head only at a true line start; otherwise the tail of a long
        // line, cut just before its line end, would pass for the blank line.
        if (lineStart && IsBlankLine(line))
            break;
        lineStart = line.back() == '\n';
        searched += static_cast<std::size_t>(got);
        if (searched > kMaxHeadBytes)
            return kFailed;
        if (FindHeaderValue(line, "Motion-Event") == "1")
            motion = true;
    }
    const auto count = static_cast<std::size_t>(length);
    // Checked before the drain below, so an absurd length fails at once.
    if (count > kMaxPartBytes)
        return kFailed;
    if (count > size)
        return reader_.Skip(count) == length ? kOversized : kFailed;
    if (count == 0)
        return 0;
    return reader_.ReadExact(buffer, count) == length ? length : kFailed;
}

}  // namespace ws
