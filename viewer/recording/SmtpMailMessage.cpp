/*
 * Turns a message's fields, parts and attachments into the text of a MIME mail. Render() works on
 * a copy of the headers, fills in the generated ones, writes them in reverse order, then appends
 * the encoded parts and the attachment files. More than one part or attachment makes the mail
 * multipart; a single one puts its own content headers straight into the mail's header block.
 * Header text goes through the cleaning helpers first, so a line break inside it cannot open a new
 * header.
 */
#include "viewer/recording/SmtpMailMessage.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "common/Base64.h"
#include "viewer/recording/MimeTypeTable.h"
#include "viewer/shell/DebugTrace.h"

namespace ws::recording {

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kPreamble = "This is a multipart message in MIME format";
// 45 bytes give 60 base64 characters; with the 12 characters around them a word has 72, within the
// 75 that an encoded word may have.
constexpr size_t kEncodedWordBytes = 45;

bool isAscii(std::string_view text) {
    for (char ch : text) {
        // char may be signed; without the cast, bytes from 128 up would compare as negative and
        // pass as ASCII.
        if (static_cast<uint8_t>(ch) > 126) {
            return false;
        }
    }
    return true;
}

// Media types ignore case, so "Text/HTML" matches as well.
bool startsWithText(std::string_view type) {
    if (type.size() < 5) {
        return false;
    }
    std::string head(type.substr(0, 5));
    for (char& ch : head) {
        ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch);
    }
    return head == "text/";
}

// Control characters (CR and LF above all) become spaces, so a value stays one header.
std::string cleanHeaderText(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        auto byte = static_cast<uint8_t>(ch);
        if (byte < 32 || byte == 127) {
            ch = ' ';
        }
    }
    return out;
}

// A header value as written: the folds the message makes ("\r\n" before a space or tab)
// stay, every other control character becomes a space, so a value set by the caller
// cannot start a header of its own.
std::string cleanFoldedHeaderValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        auto byte = static_cast<uint8_t>(value[i]);
        // A break counts as a fold only with a space or tab behind it; otherwise CR and LF each
        // become a space, so "a", CR, LF, "b" ends up as "a", two spaces, "b".
        bool fold = value[i] == '\r' && i + 2 < value.size() && value[i + 1] == '\n' &&
                    (value[i + 2] == ' ' || value[i + 2] == '\t');
        if (fold) {
            out.append("\r\n");
            // Skips the LF; the next round copies the space or tab.
            ++i;
        } else if ((byte < 32 && value[i] != '\t') || byte == 127) {
            out.push_back(' ');
        } else {
            out.push_back(value[i]);
        }
    }
    return out;
}

// A header name: printable ASCII without a colon.
bool isHeaderName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char ch : name) {
        auto byte = static_cast<uint8_t>(ch);
        if (byte <= 32 || byte >= 127 || ch == ':') {
            return false;
        }
    }
    return true;
}

// UTF-8 text as encoded words, each at most kEncodedWordBytes of whole characters.
std::string encodedWords(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        size_t take = std::min(text.size(), kEncodedWordBytes);
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to a
        // character's start. In a long text of two-byte characters index 45 is such a byte, and
        // the word takes 44.
        while (take < text.size() && take > 0 &&
               (static_cast<uint8_t>(text[take]) & 0xC0) == 0x80) {
            --take;
        }
        // Reached only for a run of continuation bytes with no start byte. Cutting inside it keeps
        // the loop moving, since taking 0 bytes would never end.
        if (take == 0) {
            take = std::min(text.size(), kEncodedWordBytes);
        }
        // Mail readers drop the white space between adjacent encoded words, so the text joins
        // again without a gap.
        if (!out.empty()) {
            out.append("\r\n\t");
        }
        out.append("=?UTF-8?B?").append(ws::base64Encode(text.substr(0, take))).append("?=");
        text.remove_prefix(take);
    }
    return out;
}

std::string headerText(std::string_view text) {
    std::string clean = cleanHeaderText(text);
    return isAscii(clean) ? clean : encodedWords(clean);
}

// A display name as a quoted string, or as encoded words when it is not ASCII.
std::string displayName(std::string_view name) {
    std::string clean = cleanHeaderText(name);
    if (!isAscii(clean)) {
        return encodedWords(clean);
    }
    std::string quoted = "\"";
    for (char ch : clean) {
        // A bare quote would end the quoted string early, so Al "Bo" is written as "Al \"Bo\"".
        if (ch == '"' || ch == '\\') {
            quoted.push_back('\\');
        }
        quoted.push_back(ch);
    }
    return quoted + "\"";
}

// Empty only when there is no name and the address is refused, which lets addRecipient skip the
// entry.
std::string mailbox(std::string_view name, std::string_view address) {
    std::string out;
    if (!name.empty()) {
        out.append(displayName(name)).append(" ");
    }
    if (IsSafeMailAddress(address)) {
        out.append("<").append(address).append(">");
    }
    return out;
}

std::string tickHex() {
    auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count();
    char text[16];
    std::snprintf(text, sizeof(text), "%8.8X", static_cast<uint32_t>(ticks));
    return text;
}

// An empty file is a success with no bytes; a file that cannot be opened gives false.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string fileNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string contentTypeLine(std::string_view type, std::string_view charset) {
    std::string line = "Content-Type: " + cleanHeaderText(type);
    // A charset given for another type, such as an image, is left out.
    if (startsWithText(type) && !charset.empty()) {
        line.append(";\r\n\tcharset=\"").append(cleanHeaderText(charset)).append("\"");
    }
    return line;
}

// Starts with the line break instead of ending with one, so an empty id adds nothing to the part's
// headers.
std::string contentIdLine(std::string_view contentId) {
    if (contentId.empty()) {
        return {};
    }
    return "\r\nContent-ID: <" + cleanHeaderText(contentId) + ">";
}

// Encodes one part or attachment and traces the time it took.
template <typename Encode>
EncodedPart timedEncoding(Encode encode) {
    auto started = std::chrono::steady_clock::now();
    EncodedPart encoded = encode();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    DebugTraceFormat("Encoding took %dms\n", static_cast<int>(took.count()));
    return encoded;
}

void renderPart(const SmtpMessagePart& part, std::string& out) {
    // Encoded before the headers are written, because the transfer encoding line names the
    // encoding in the result, not the one asked for.
    EncodedPart encoded = timedEncoding([&part] { return EncodeText(part.text, part.encoding); });
    out.append(contentTypeLine(part.contentType, part.charset)).append("\r\n");
    out.append("Content-Transfer-Encoding: ").append(EncodingName(encoded.encoding));
    out.append(contentIdLine(part.contentId));
    out.append("\r\n\r\n").append(encoded.text);
}

void renderAttachment(const SmtpAttachment& attachment, const std::vector<uint8_t>& bytes,
                      const MimeTypeTable& types, std::string& out) {
    std::string name =
        attachment.displayName.empty() ? fileNameOf(attachment.filePath) : attachment.displayName;
    std::string type = attachment.contentType;
    if (type.empty()) {
        // Looks up the name shown to the recipient, which is the file's own name only when no
        // display name is set.
        type = types.TypeOfFileName(name);
    }
    if (type.empty()) {
        type = "application/octet-stream";
    }
    std::string shownName = displayName(name);
    EncodedPart encoded =
        timedEncoding([&] { return EncodeAttachment(bytes, attachment.encoding); });
    out.append(contentTypeLine(type, attachment.charset));
    out.append(";\r\n\tname=").append(shownName).append("\r\n");
    out.append("Content-Transfer-Encoding: ").append(EncodingName(encoded.encoding)).append("\r\n");
    out.append("Content-Disposition: ").append(attachment.isInline ? "inline" : "attachment");
    out.append(";\r\n\tfilename=").append(shownName);
    out.append(contentIdLine(attachment.contentId));
    out.append("\r\n\r\n").append(encoded.text);
}

const char* multipartName(MultipartKind kind, bool hasAttachments) {
    switch (kind) {
        case MultipartKind::Mixed:
            return "mixed";
        case MultipartKind::Alternative:
            return "alternative";
        case MultipartKind::Related:
            return "related";
        case MultipartKind::Choose:
            break;
    }
    // For Choose the content decides: mixed with attachments, otherwise alternative, which offers
    // the parts as versions of one text.
    return hasAttachments ? "mixed" : "alternative";
}

}  // namespace

MailTime MailTime::Now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    MailTime time;
    time.year = local.tm_year + 1900;
    time.month = local.tm_mon + 1;
    time.day = local.tm_mday;
    time.weekday = local.tm_wday;
    time.hour = local.tm_hour;
    time.minute = local.tm_min;
    // A leap second can arrive as 60 and is written as 59.
    time.second = std::min(local.tm_sec, 59);
    long offset = local.tm_gmtoff;
    // Gives hhmm as a decimal number: 19800 seconds become 500 + 30 = 530, and -12600 become -300
    // - 30 = -330, as division and remainder keep the sign.
    time.zoneOffset = static_cast<int>(offset / 3600 * 100 + (offset % 3600) / 60);
    return time;
}

std::string MailTime::Format() const {
    char text[64];
    int absolute = zoneOffset < 0 ? -zoneOffset : zoneOffset;
    // The double remainder brings any weekday into 0 to 6, so -1 gives 6, "Sat". Month 1 maps to
    // index 0 and month 12 to index 11.
    std::snprintf(text, sizeof(text), "%s, %d %s %d %02d:%02d:%02d %c%4.4d",
                  kDayNames[(weekday % 7 + 7) % 7], day, kMonthNames[(month + 11) % 12], year, hour,
                  minute, second, zoneOffset > 0 ? '+' : '-', absolute);
    return text;
}

// Spaces, control characters, non-ASCII bytes and angle brackets are refused, because the address
// is written unescaped between "<" and ">". Only the characters are judged, not the form: "abc"
// passes.
bool IsSafeMailAddress(std::string_view address) {
    if (address.empty()) {
        return false;
    }
    for (char ch : address) {
        auto byte = static_cast<uint8_t>(ch);
        if (byte <= 32 || byte >= 127 || ch == '<' || ch == '>') {
            return false;
        }
    }
    return true;
}

SmtpMailMessage::SmtpMailMessage(MailTime created) : created_(created) {}

void SmtpMailMessage::BuildHeaders() {
    BuildHeadersInto(headers);
}

void SmtpMailMessage::BuildHeadersInto(SmtpHeaderList& list) const {
    // Values the caller set under these names stay, while Date, Subject, To and From below are
    // overwritten from the message's fields.
    auto addMissing = [&list](const char* name, const char* value) {
        if (list.Find(name) == nullptr) {
            list.Add(name, value);
        }
    };
    addMissing("X-Priority", "3 (Normal)");
    addMissing("X-MSMail-Priority", "Normal");
    addMissing("X-Mailer", kMailerName);
    addMissing("Importance", "Normal");
    list.Replace("Date", created_.Format());
    list.Replace("Subject", headerText(subject));

    std::string to;
    auto addRecipient = [&to](const std::string& name, const std::string& address) {
        std::string entry = mailbox(name, address);
        if (entry.empty()) {
            return;
        }
        // The separator waits for an entry that is kept, so a skipped recipient leaves no stray
        // comma.
        if (!to.empty()) {
            to.append(",\r\n\t");
        }
        to.append(entry);
    };
    addRecipient(recipientName, recipientAddress);
    for (const SmtpAddress& entry : toList) {
        addRecipient(entry.name, entry.address);
    }
    list.Replace("To", to);
    list.Replace("From", mailbox(senderName, senderAddress));
}

std::string SmtpMailMessage::Render() const {
    // A copy, so rendering leaves the message unchanged and can be repeated.
    SmtpHeaderList list = headers;
    bool multipart = parts.size() + attachments.size() > 1;
    std::string boundary;
    if (multipart) {
        boundary = "WsMimePart481Z_000_" + tickHex();
        list.Replace("Content-Type", std::string("multipart/") +
                                         multipartName(multipartKind, !attachments.empty()) +
                                         ";\r\n\tboundary=\"" + boundary + "\"");
    } else {
        // The single part or attachment writes its own Content-Type; keeping one here would give
        // the mail two.
        list.Remove("Content-Type");
    }
    list.Replace("MIME-Version", "1.0");
    list.Remove("Message-ID");
    if (!messageId.empty()) {
        list.Add("Message-ID", "<" + cleanHeaderText(messageId) + ">");
    }
    // Called last because the list is written backwards: From, added last, becomes the first line,
    // followed by To, Subject and Date.
    BuildHeadersInto(list);

    std::string out;
    const auto& all = list.Headers();
    for (auto header = all.rbegin(); header != all.rend(); ++header) {
        // A name with a space, colon or control character would break the header block, so that
        // header is dropped.
        if (!isHeaderName(header->name)) {
            continue;
        }
        out.append(header->name).append(": ");
        out.append(cleanFoldedHeaderValue(header->value)).append("\r\n");
    }
    if (parts.empty() && attachments.empty()) {
        // The blank line ends the header block of a mail without a body.
        out.append("\r\n");
        return out;
    }

    std::string innerBoundary;
    if (multipart) {
        out.append("\r\n").append(kPreamble).append("\r\n");
        // With two text versions and an attachment, the versions go into a nested alternative
        // group, so a reader picks one of them while the attachment stays beside the group.
        if (!attachments.empty() && parts.size() > 1) {
            // The prefix differs from the outer boundary's, so the two stay distinct even when
            // made in the same millisecond.
            innerBoundary = "WsMimePart481Z_001_" + tickHex();
            out.append("\r\n--").append(boundary);
            out.append("\r\nContent-Type: multipart/alternative;\r\n\tboundary=\"");
            // The line break that opens the first inner boundary line also serves as the blank
            // line ending these headers.
            out.append(innerBoundary).append("\"\r\n");
        }
    }
    for (const SmtpMessagePart& part : parts) {
        if (multipart) {
            out.append("\r\n--").append(innerBoundary.empty() ? boundary : innerBoundary);
            out.append("\r\n");
        }
        renderPart(part, out);
    }
    if (!innerBoundary.empty()) {
        // The inner group must be closed before the outer boundary is used for the attachments.
        out.append("\r\n--").append(innerBoundary).append("--\r\n");
    }

    MimeTypeTable types;
    bool typesLoaded = false;
    for (const SmtpAttachment& attachment : attachments) {
        std::vector<uint8_t> bytes;
        // Read before the boundary line is written, so a file that cannot be opened leaves no
        // empty part behind.
        if (!readWholeFile(attachment.filePath, bytes)) {
            continue;
        }
        // The table is loaded at most once, and not at all when the attachments name their own
        // types.
        if (!typesLoaded && attachment.contentType.empty()) {
            types = MimeTypeTable::Load(mimeTypesPath);
            typesLoaded = true;
        }
        if (multipart) {
            out.append("\r\n--").append(boundary).append("\r\n");
        }
        renderAttachment(attachment, bytes, types, out);
    }
    if (multipart) {
        out.append("\r\n--").append(boundary).append("--\r\n");
    }
    return out;
}

}  // namespace ws::recording
