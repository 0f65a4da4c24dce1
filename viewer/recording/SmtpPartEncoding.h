#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ws::recording {

// Content-Transfer-Encoding of a message part; Choose picks one from the content.
enum class SmtpEncoding : int32_t {
    Choose = 0,
    SevenBit = 1,
    EightBit = 2,
    QuotedPrintable = 3,
    Base64 = 4,
};

struct EncodedPart {
    SmtpEncoding encoding = SmtpEncoding::SevenBit;
    std::string text;  // CRLF line ends
};

const char* EncodingName(SmtpEncoding encoding);

// Every CR, LF and CR LF becomes CR LF.
std::string NormalizeLineEnds(std::string_view text);
// Picks the encoding from the bytes: base64 for mostly non-text, quoted-printable for a
// line over 76 characters, 8bit for other non-printable bytes, else 7bit.
SmtpEncoding ChooseEncoding(std::span<const uint8_t> data);
// Cuts every line longer than 76 characters after its last break character (" -;.,?!")
// within the first 76, or after 76 characters.
std::string WrapLines(std::string_view text);
std::string EncodeQuotedPrintable(std::span<const uint8_t> data);
// Every line starting with '.' gets one more, the first line included.
std::string DotStuff(std::string_view text);

// Encodes a text part (line ends normalised first) or an attachment's bytes.
EncodedPart EncodeText(std::string_view text, SmtpEncoding encoding);
EncodedPart EncodeBytes(std::span<const uint8_t> data, SmtpEncoding encoding);
// As EncodeBytes, but a chosen 7bit or 8bit that would change the file's bytes (line
// ends, wrapping) and a chosen quoted-printable become base64, so the bytes survive.
EncodedPart EncodeAttachment(std::span<const uint8_t> data, SmtpEncoding encoding);

}  // namespace ws::recording
