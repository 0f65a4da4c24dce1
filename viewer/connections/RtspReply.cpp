/*
 * Turns the text of RTSP replies into values: status, session and body length from a head, H.264
 * parameter sets from an SDP body. Header lookups share one line walker that accepts CR LF and
 * bare LF. Malformed input does not throw but shows in the result, as a false flag, an empty
 * optional or a zero length.
 */
#include "viewer/connections/RtspReply.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/Base64.h"

namespace ws {

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters: std::tolower is undefined for negative values, which a plain
               // char above 127 may have.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Calls visit(line) for each line without its line end until visit returns false.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a line end, end is npos and the rest of the text becomes the last line. A text
        // ending in a line feed gives no extra empty line.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(line) || end == std::string_view::npos)
            return;
        text.remove_prefix(end + 1);
    }
}

bool IsBase64Character(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

}  // namespace

std::optional<std::string> FindHeaderValue(std::string_view head, std::string_view name) {
    std::optional<std::string> value;
    ForEachLine(head, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        // The status line "RTSP/1.0 200 OK" has no colon and is passed over. A header with nothing
        // after its colon gives an empty string, not nullopt.
        if (colon == std::string_view::npos || !EqualsNoCase(Trim(line.substr(0, colon)), name))
            return true;
        value = std::string(Trim(line.substr(colon + 1)));
        return false;
    });
    return value;
}

RtspReplyHead ParseRtspReplyHead(std::string_view head) {
    RtspReplyHead parsed;
    ForEachLine(head, [&](std::string_view line) {
        parsed.ok = line.starts_with("RTSP/1.0 200");
        // Stops after the first line, as the status can stand only there.
        return false;
    });
    parsed.session = FindHeaderValue(head, "Session");
    if (const auto length = FindHeaderValue(head, "Content-Length")) {
        std::size_t value = 0;
        const char* end = length->data() + length->size();
        const auto [at, error] = std::from_chars(length->data(), end, value);
        // The value must be digits to its end: "12a" and "-1" are refused, 65536 is accepted and
        // 65537 is not. A missing header stays valid with length 0.
        parsed.lengthValid = error == std::errc() && at == end && !length->empty() &&
                             value <= RtspReplyHead::kMaxBodyLength;
        parsed.contentLength = parsed.lengthValid ? value : 0;
    }
    return parsed;
}

bool DecodeBase64(std::string_view text, uint8_t* output, std::size_t capacity,
                  std::size_t& decodedLength) {
    std::string alphabetOnly;
    std::copy_if(text.begin(), text.end(), std::back_inserter(alphabetOnly), IsBase64Character);
    // With '=' dropped, the remainder by 4 tells what the last group holds: 2 characters give one
    // byte and 3 give two, but a single one carries just 6 bits.
    if (alphabetOnly.size() % 4 == 1)
        alphabetOnly.pop_back();  // a lone character gives no byte
    const auto decoded = base64Decode(alphabetOnly);
    // Set before the capacity check, so a caller can learn the needed size from a null or too
    // small output.
    decodedLength = decoded ? decoded->size() : 0;
    if (!decoded || output == nullptr || decoded->size() > capacity)
        return false;
    std::copy(decoded->begin(), decoded->end(), output);
    return true;
}

H264ParameterSets ParseSpropParameterSets(std::string_view sdp) {
    H264ParameterSets sets;
    constexpr std::string_view kAttribute = "sprop-parameter-sets=";
    const std::size_t at = sdp.find(kAttribute);
    if (at == std::string_view::npos)
        return sets;
    std::string_view value = sdp.substr(at + kAttribute.size());
    // The value ends at a blank, line end or semicolon: "AAAA,BBBB;x=1" leaves "AAAA,BBBB", split
    // at the comma into SPS and PPS text. Without a comma the PPS stays empty.
    value = value.substr(0, value.find_first_of(" \t\r\n;"));
    const std::size_t comma = value.find(',');
    sets.spsText = std::string(value.substr(0, comma));
    if (comma != std::string_view::npos)
        sets.ppsText = std::string(value.substr(comma + 1));
    // A set too large for its array has still reported its full length, which must not remain
    // beside an array that was never filled.
    if (!DecodeBase64(sets.spsText, sets.sps.data(), sets.sps.size(), sets.spsLength))
        sets.spsLength = 0;
    if (!DecodeBase64(sets.ppsText, sets.pps.data(), sets.pps.size(), sets.ppsLength))
        sets.ppsLength = 0;
    return sets;
}

}  // namespace ws
