/*
 * Turns the bytes of a message part into text for a mail body, cutting long lines and choosing a
 * transfer encoding from the content when the caller leaves it open. EncodeText and
 * EncodeAttachment both end in EncodeBytes, which settles the encoding and hands the bytes to the
 * matching encoder. Text may be altered on the way, while an attachment with an open encoding goes
 * to Base64 whenever the lighter choice would change its bytes. DotStuff stands apart and is
 * called by none of the others. The functions share no state.
 */
#include "viewer/recording/SmtpPartEncoding.h"

#include <chrono>

#include "common/Base64.h"

namespace ws::recording {

namespace {

constexpr size_t kLineLimit = 76;
constexpr std::string_view kBreakCharacters = " -;.,?!";

// DEL and the bytes above it fail here, so every byte of a UTF-8 character outside ASCII counts as
// non-printable in ChooseEncoding.
bool isPrintable(uint8_t byte) {
    return byte == '\t' || byte == '\n' || byte == '\r' || (byte >= 32 && byte <= 126);
}

std::span<const uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// No character is dropped: the break character stays at the end of its piece. With 100 characters
// and the last break at index 70, the first piece is 71 long and 29 remain. A cut is at least 1,
// so the loop ends.
void wrapOneLine(std::string_view line, std::string& out) {
    while (line.size() > kLineLimit) {
        size_t cut = kLineLimit;
        size_t lastBreak = line.substr(0, kLineLimit).find_last_of(kBreakCharacters);
        if (lastBreak != std::string_view::npos) {
            cut = lastBreak + 1;
        }
        out.append(line.substr(0, cut));
        out.append("\r\n");
        line.remove_prefix(cut);
    }
    out.append(line);
}

// Cuts one escaped line into pieces of at most 76 characters with soft breaks,
// never inside an "=XX" sequence.
void softBreak(std::string_view line, std::string& out) {
    // Exactly 76 characters still fit. From 77 on, 75 are kept and the '=' of the soft break makes
    // 76.
    while (line.size() >= kLineLimit + 1) {
        size_t cut = 75;
        // An '=' here starts an escape, as a literal one has already become "=3D". From index 74
        // or 73 the triple would run past a cut at 75, so the cut moves in front of it.
        if (line[74] == '=') {
            cut = 74;
        } else if (line[73] == '=') {
            cut = 73;
        }
        out.append(line.substr(0, cut));
        out.append("=\r\n");
        line.remove_prefix(cut);
    }
    out.append(line);
}

void appendEscaped(uint8_t byte, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out.push_back('=');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

std::string escapeQuotedPrintableLine(std::span<const uint8_t> line) {
    std::string escaped;
    for (size_t i = 0; i < line.size(); ++i) {
        uint8_t byte = line[i];
        bool last = i + 1 == line.size();
        // The gap at 61 is '=' itself, which introduces escapes and soft breaks and so can't stand
        // for itself.
        bool keep = byte == '\t' || (byte >= 32 && byte <= 60) || (byte >= 62 && byte <= 126);
        // Mail relays may strip blanks at a line's end, so a last space becomes "=20" and a last
        // tab "=09".
        if (keep && last && (byte == ' ' || byte == '\t')) {
            keep = false;
        }
        if (keep) {
            escaped.push_back(static_cast<char>(byte));
        } else {
            appendEscaped(byte, escaped);
        }
    }
    return escaped;
}

}  // namespace

const char* EncodingName(SmtpEncoding encoding) {
    switch (encoding) {
        case SmtpEncoding::EightBit:
            return "8bit";
        case SmtpEncoding::QuotedPrintable:
            return "quoted-printable";
        case SmtpEncoding::Base64:
            return "base64";
        case SmtpEncoding::Choose:
        case SmtpEncoding::SevenBit:
            break;
    }
    return "7bit";
}

std::string NormalizeLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '\r') {
            out.append("\r\n");
            // Skips the LF of a pair so that it doesn't yield a second line end: CR CR LF gives
            // two, not three.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else if (ch == '\n') {
            out.append("\r\n");
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

SmtpEncoding ChooseEncoding(std::span<const uint8_t> data) {
    // Also keeps the percentage below from dividing by zero.
    if (data.empty()) {
        return SmtpEncoding::SevenBit;
    }
    size_t printable = 0;
    bool longLine = false;
    bool nonPrintable = false;
    size_t lineStart = 0;  // just after the previous CR, so its LF counts
    for (size_t i = 0; i < data.size(); ++i) {
        uint8_t byte = data[i];
        if (isPrintable(byte)) {
            ++printable;
        } else {
            nonPrintable = true;
        }
        if (byte == '\r') {
            if (i - lineStart > kLineLimit) {
                longLine = true;
            }
            lineStart = i + 1;
        }
    }
    // Integer division rounds down: 899 printable bytes of 1000 give 89 and Base64, 900 give 90
    // and go on.
    if (printable * 100 / data.size() <= 89) {
        return SmtpEncoding::Base64;
    }
    // Tested before nonPrintable, so a text with both a long line and high bytes becomes
    // quoted-printable.
    if (longLine) {
        return SmtpEncoding::QuotedPrintable;
    }
    return nonPrintable ? SmtpEncoding::EightBit : SmtpEncoding::SevenBit;
}

std::string WrapLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    while (true) {
        // Only CR ends a line here; a lone LF stays inside its line and counts towards the 76.
        // Text closing with CR LF leaves an empty last piece, so nothing is added after it.
        size_t end = text.find('\r');
        wrapOneLine(text.substr(0, end), out);
        if (end == std::string_view::npos) {
            break;
        }
        out.append("\r\n");
        text.remove_prefix(end + 1);
        if (!text.empty() && text.front() == '\n') {
            text.remove_prefix(1);
        }
    }
    return out;
}

std::string EncodeQuotedPrintable(std::span<const uint8_t> data) {
    std::string out;
    out.reserve(data.size() + data.size() / 8);
    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < data.size() && data[end] != '\r' && data[end] != '\n') {
            ++end;
        }
        // Escaping comes first and takes the whole line, so the rule for a last blank meets the
        // real line end and softBreak measures the escaped length.
        softBreak(escapeQuotedPrintableLine(data.subspan(start, end - start)), out);
        if (end >= data.size()) {
            break;
        }
        // Hard line end: CR LF, a lone CR or a lone LF.
        out.append("\r\n");
        start = end + 1;
        if (data[end] == '\r' && start < data.size() && data[start] == '\n') {
            ++start;
        }
    }
    return out;
}

// A line holding a single dot ends DATA in SMTP; the receiver takes the added dot off again.
std::string DotStuff(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool lineStart = true;
    for (char ch : text) {
        if (lineStart && ch == '.') {
            out.push_back('.');
        }
        out.push_back(ch);
        lineStart = ch == '\n';
    }
    return out;
}

EncodedPart EncodeText(std::string_view text, SmtpEncoding encoding) {
    // Must come before the choice: ChooseEncoding and WrapLines look for CR, so text with bare LF
    // ends would count as one line.
    std::string normalized = NormalizeLineEnds(text);
    return EncodeBytes(asBytes(normalized), encoding);
}

EncodedPart EncodeBytes(std::span<const uint8_t> data, SmtpEncoding encoding) {
    EncodedPart part;
    part.encoding = encoding == SmtpEncoding::Choose ? ChooseEncoding(data) : encoding;
    std::string_view asText(reinterpret_cast<const char*>(data.data()), data.size());
    switch (part.encoding) {
        case SmtpEncoding::SevenBit: {
            std::string sevenBit(asText);
            for (char& ch : sevenBit) {
                if (static_cast<uint8_t>(ch) > 126) {
                    ch = '?';
                }
            }
            part.text = WrapLines(sevenBit);
            break;
        }
        case SmtpEncoding::EightBit:
            part.text = WrapLines(asText);
            break;
        case SmtpEncoding::QuotedPrintable:
            part.text = EncodeQuotedPrintable(data);
            break;
        case SmtpEncoding::Base64:
        case SmtpEncoding::Choose:
            part.encoding = SmtpEncoding::Base64;
            part.text = WrapLines(ws::base64Encode(data));
            break;
    }
    return part;
}

EncodedPart EncodeAttachment(std::span<const uint8_t> data, SmtpEncoding encoding) {
    // An explicit encoding is taken as given, even where it rewrites line ends or wraps.
    if (encoding != SmtpEncoding::Choose) {
        return EncodeBytes(data, encoding);
    }
    SmtpEncoding chosen = ChooseEncoding(data);
    if (chosen == SmtpEncoding::SevenBit || chosen == SmtpEncoding::EightBit) {
        std::string_view asText(reinterpret_cast<const char*>(data.data()), data.size());
        // A trial run: a file with bare LF ends fails the first comparison, one with an overlong
        // line the second, and both go to Base64.
        if (NormalizeLineEnds(asText) == asText && WrapLines(asText) == asText) {
            return EncodeBytes(data, chosen);
        }
    }
    return EncodeBytes(data, SmtpEncoding::Base64);
}

}  // namespace ws::recording
