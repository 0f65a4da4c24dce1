#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/recording/SmtpHeaderList.h"
#include "viewer/recording/SmtpPartEncoding.h"

namespace ws::recording {

struct SmtpAddress {
    std::string name;
    std::string address;
};

struct SmtpMessagePart {
    std::string contentType = "text/plain";
    std::string charset = "UTF-8";
    std::string contentId;
    SmtpEncoding encoding = SmtpEncoding::Choose;
    std::string text;  // UTF-8
};

struct SmtpAttachment {
    std::string contentType;  // empty: from the file name's extension
    std::string charset;
    std::string contentId;
    SmtpEncoding encoding = SmtpEncoding::Choose;
    std::string filePath;
    std::string displayName;  // empty: the file name of the path
    bool isInline = false;
};

// Local creation time of a message, with the zone offset as the decimal number hhmm
// (negative west of UTC: UTC-5 is -500, UTC+5:30 is 530).
struct MailTime {
    int year = 1970;
    int month = 1;    // 1..12
    int day = 1;      // 1..31
    int weekday = 4;  // 0 Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int zoneOffset = 0;

    static MailTime Now();
    // "Thu, 24 Mar 2011 08:05:00 -0500"; the sign is '+' only for a positive offset.
    std::string Format() const;
};

// An address fit for a header or an SMTP command: printable ASCII, no space, no '<' or '>'.
bool IsSafeMailAddress(std::string_view address);

enum class MultipartKind : int32_t { Choose = 0, Mixed = 1, Alternative = 2, Related = 3 };

// One e-mail, rendered as MIME text for DATA (without dot-stuffing and final dot line).
class SmtpMailMessage {
  public:
    static constexpr const char* kMailerName = "Wardenscope Mail 3.0";

    explicit SmtpMailMessage(MailTime created = MailTime::Now());

    std::string senderName;
    std::string senderAddress;
    std::string recipientName;
    std::string recipientAddress;
    std::string subject;
    std::vector<SmtpMessagePart> parts;
    std::vector<SmtpAddress> toList;
    std::vector<SmtpAddress> ccList;  // RCPT TO only, in no header
    std::vector<SmtpAttachment> attachments;
    SmtpHeaderList headers;
    MultipartKind multipartKind = MultipartKind::Choose;
    std::string messageId;  // empty: no Message-ID header
    std::string mimeTypesPath = "/etc/mime.types";

    // Adds X-Priority, X-MSMail-Priority, X-Mailer, Importance (when missing), then
    // replaces Date, Subject, To and From.
    void BuildHeaders();
    std::string Render() const;

  private:
    void BuildHeadersInto(SmtpHeaderList& list) const;

    MailTime created_;
};

}  // namespace ws::recording
