/*
 * Checks how a mail is turned into text. The message tests start from basicMessage(), which has a
 * fixed date, change a few fields and look for exact pieces in what Render() returns: header
 * order, folding, encoding and multipart boundaries. A table of values with line breaks goes the
 * same way to show that none of them adds a header. Attachments get their content type from a
 * MimeTypeTable, which is also tested alone, mostly with small files written to a temporary
 * folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "viewer/recording/MimeTypeTable.h"
#include "viewer/recording/SmtpMailMessage.h"

namespace ws::recording {
namespace {

// weekday counts from Sunday as 0, so 4 is Thursday, the day 24 March 2011 fell on. It is set by
// hand and has to agree with the date.
MailTime thursdayMorning(int zoneOffset) {
    MailTime time;
    time.year = 2011;
    time.month = 3;
    time.day = 24;
    time.weekday = 4;
    time.hour = 8;
    time.minute = 5;
    time.second = 0;
    time.zoneOffset = zoneOffset;
    return time;
}

struct DateCase {
    int zoneOffset;
    const char* formatted;
};

class SmtpMailDate : public testing::TestWithParam<DateCase> {};

TEST_P(SmtpMailDate, FormatsWithEnglishNamesAndTheZone) {
    EXPECT_EQ(thursdayMorning(GetParam().zoneOffset).Format(), GetParam().formatted);
}

// The offset is a decimal number of hours and minutes, not a count of minutes: 530 becomes +0530
// and -330 becomes -0330, padded to four digits. Zero is written with a minus sign.
INSTANTIATE_TEST_SUITE_P(Zones, SmtpMailDate,
                         testing::Values(DateCase{-500, "Thu, 24 Mar 2011 08:05:00 -0500"},
                                         DateCase{530, "Thu, 24 Mar 2011 08:05:00 +0530"},
                                         DateCase{0, "Thu, 24 Mar 2011 08:05:00 -0000"},
                                         DateCase{-330, "Thu, 24 Mar 2011 08:05:00 -0330"},
                                         DateCase{1400, "Thu, 24 Mar 2011 08:05:00 +1400"}));

TEST(SmtpMailDate, NowCarriesTheLocalOffset) {
    MailTime now = MailTime::Now();
    std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_gmtoff is in seconds. For -12600 the hours give -3 * 100 and the remainder gives -1800 /
    // 60 = -30, together -330; both parts carry the sign, so they can be added.
    EXPECT_EQ(now.zoneOffset, local.tm_gmtoff / 3600 * 100 + (local.tm_gmtoff % 3600) / 60);
    EXPECT_EQ(now.year, local.tm_year + 1900);
}

// Collects the header names in order, duplicates included, and skips folded lines, which begin
// with a tab or a space. The text must contain the empty line after the headers, as it is the
// loop's only way out.
std::vector<std::string> headerNames(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (true) {
        size_t end = text.find("\r\n", start);
        std::string line = text.substr(start, end - start);
        if (line.empty()) {
            return names;
        }
        if (line[0] != '\t' && line[0] != ' ') {
            names.push_back(line.substr(0, line.find(':')));
        }
        start = end + 2;
    }
}

SmtpMailMessage basicMessage() {
    SmtpMailMessage message(thursdayMorning(-500));
    message.senderName = "Camera 1";
    message.senderAddress = "cam@example.test";
    message.recipientName = "Owner";
    message.recipientAddress = "owner@example.test";
    message.subject = "Motion";
    SmtpMessagePart part;
    part.text = "Body text.";
    message.parts.push_back(part);
    return message;
}

TEST(SmtpMailMessage, SinglePartHeadersInOrderThenThePartsOwn) {
    SmtpMailMessage message = basicMessage();
    message.messageId = "id1@example.test";
    std::string text = message.Render();
    // With a single part there is no boundary: the part's own Content-Type and
    // Content-Transfer-Encoding follow MIME-Version in the same block.
    EXPECT_EQ(headerNames(text), (std::vector<std::string>{
                                     "From", "To", "Subject", "Date", "Importance", "X-Mailer",
                                     "X-MSMail-Priority", "X-Priority", "Message-ID",
                                     "MIME-Version", "Content-Type", "Content-Transfer-Encoding"}));
    EXPECT_NE(text.find("From: \"Camera 1\" <cam@example.test>\r\n"), std::string::npos);
    EXPECT_NE(text.find("To: \"Owner\" <owner@example.test>\r\n"), std::string::npos);
    EXPECT_NE(text.find("Date: Thu, 24 Mar 2011 08:05:00 -0500\r\n"), std::string::npos);
    EXPECT_NE(text.find("Message-ID: <id1@example.test>\r\n"), std::string::npos);
    EXPECT_NE(text.find("X-Priority: 3 (Normal)\r\n"), std::string::npos);
    EXPECT_NE(text.find("Content-Type: text/plain;\r\n\tcharset=\"UTF-8\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n\r\nBody text."),
              std::string::npos);
    // Rendering must not pile up headers in the message, so a second call gives the same text.
    EXPECT_EQ(text, message.Render());
}

TEST(SmtpMailMessage, HeadersTheCallerSetAreKept) {
    SmtpMailMessage message = basicMessage();
    // A header the caller set is kept where the message has only a standard value for it, as with
    // X-Mailer. Subject comes from a field of the message, which replaces the earlier value.
    message.headers.Add("X-Mailer", "Custom");
    message.headers.Add("Subject", "old subject");
    message.BuildHeaders();
    EXPECT_EQ(*message.headers.Find("X-Mailer"), "Custom");
    EXPECT_EQ(*message.headers.Find("Subject"), "Motion");
    // Eight matches the names from From to X-Priority in the test above, so the two headers set
    // beforehand are not there twice.
    EXPECT_EQ(message.headers.Count(), 8u);
    // A line break followed by a tab is a valid fold and has to stay as it is, unlike the line
    // breaks in the table of cases below, which are followed by new text.
    message.headers.Add("X-Folded", "first;\r\n\tsecond");
    EXPECT_NE(message.Render().find("\r\nX-Mailer: Custom\r\n"), std::string::npos);
    EXPECT_NE(message.Render().find("\r\nX-Folded: first;\r\n\tsecond\r\n"), std::string::npos);
}

// recipientAddress comes first, then toList in its order, each further recipient on a line that
// starts with a tab. Addresses in ccList appear nowhere in the text.
TEST(SmtpMailMessage, ToListsEveryRecipientOnFoldedLines) {
    SmtpMailMessage message = basicMessage();
    message.toList.push_back({"", "second@example.test"});
    message.toList.push_back({"Third", "third@example.test"});
    message.ccList.push_back({"Hidden", "hidden@example.test"});
    std::string text = message.Render();
    EXPECT_NE(text.find("To: \"Owner\" <owner@example.test>,\r\n\t<second@example.test>,\r\n\t"
                        "\"Third\" <third@example.test>\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("hidden@example.test"), std::string::npos);
}

// apply is a plain function pointer, so the lambdas cannot capture anything. name becomes part of
// the test's name and has to be unique and made of letters and digits.
struct InjectionCase {
    const char* name;
    void (*apply)(SmtpMailMessage&);
};

class SmtpMailHeaderInjection : public testing::TestWithParam<InjectionCase> {};

TEST_P(SmtpMailHeaderInjection, AddsNoHeader) {
    SmtpMailMessage message = basicMessage();
    GetParam().apply(message);
    std::string text = message.Render();
    EXPECT_EQ(text.find("\r\nBcc:"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nBcc:"), std::string::npos) << text;
    // Every header line is a header or a folded continuation.
    std::string headers = text.substr(0, text.find("\r\n\r\n"));
    // Each line feed needs a carriage return before it, and each carriage return a line feed after
    // it. The second check catches a lone carriage return as in N\rBcc, which the searches above
    // would miss. Reading headers[i + 1] at the last character is allowed, as a std::string ends
    // with a readable null character.
    for (size_t i = 0; i < headers.size(); ++i) {
        EXPECT_FALSE(headers[i] == '\n' && (i == 0 || headers[i - 1] != '\r')) << text;
        EXPECT_FALSE(headers[i] == '\r' && headers[i + 1] != '\n') << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SmtpMailHeaderInjection,
    testing::Values(
        InjectionCase{"Subject", [](SmtpMailMessage& m) { m.subject = "Hi\r\nBcc: evil@x.test"; }},
        InjectionCase{"SubjectBareLf", [](SmtpMailMessage& m) { m.subject = "Hi\nBcc: e@x.test"; }},
        InjectionCase{"SenderName",
                      [](SmtpMailMessage& m) { m.senderName = "Cam\"\r\nBcc: evil@x.test"; }},
        InjectionCase{
            "RecipientAddress",
            [](SmtpMailMessage& m) { m.recipientAddress = "a@x.test>\r\nBcc: <e@x.test"; }},
        InjectionCase{"ToListName",
                      [](SmtpMailMessage& m) {
                          m.toList.push_back({"N\rBcc: e@x.test", "b@x.test"});
                      }},
        InjectionCase{"MessageId", [](SmtpMailMessage& m) { m.messageId = "x\r\nBcc: e@x.test"; }},
        InjectionCase{
            "PartType",
            [](SmtpMailMessage& m) { m.parts[0].contentType = "text/plain\r\nBcc: e@x.test"; }},
        InjectionCase{"CallerHeaderValue",
                      [](SmtpMailMessage& m) {
                          // This value also holds an empty line, which would end the headers early
                          // and turn the rest into body text if it were kept.
                          m.headers.Add("X-Camera", "3\r\nBcc: e@x.test\r\n\r\nbody");
                      }},
        InjectionCase{"CallerHeaderValueBareCr",
                      [](SmtpMailMessage& m) { m.headers.Add("X-Camera", "3\rBcc: e@x.test"); }},
        InjectionCase{"CallerHeaderName",
                      [](SmtpMailMessage& m) { m.headers.Add("X\r\nBcc", "e@x.test"); }}),
    [](const testing::TestParamInfo<InjectionCase>& p) { return std::string(p.param.name); });

// Inside a quoted name, quotes and backslashes get a backslash in front. A subject with characters
// outside ASCII is sent whole as one base64 word marked UTF-8.
TEST(SmtpMailMessage, QuotesInNamesAreEscapedAndNonAsciiIsEncoded) {
    SmtpMailMessage message = basicMessage();
    message.senderName = "Cam \"Front\" \\ 1";
    message.subject = "Bewegung \xe2\x80\x93 Flur";
    std::string text = message.Render();
    EXPECT_NE(text.find("From: \"Cam \\\"Front\\\" \\\\ 1\" <cam@example.test>"),
              std::string::npos);
    EXPECT_NE(text.find("Subject: =?UTF-8?B?QmV3ZWd1bmcg4oCTIEZsdXI=?=\r\n"), std::string::npos);
}

class TempFiles {
  public:
    TempFiles() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ws-mime-XXXXXX").string();
        // mkdtemp writes the final name over the XXXXXX, so it needs the string's writable buffer,
        // and pattern holds the real folder name only after the call.
        if (mkdtemp(pattern.data()) != nullptr) {
            dir_ = pattern;
        }
    }
    ~TempFiles() {
        std::error_code ignored;
        // The error_code form reports a failure instead of throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Write(const std::string& name, const std::string& content) {
        // The temporary stream is closed at the end of this statement, so the content is in the
        // file before the path is handed out.
        std::ofstream((dir_ / name).string(), std::ios::binary) << content;
        return (dir_ / name).string();
    }

  private:
    std::filesystem::path dir_;
};

// Text and HTML are two forms of one body, so they sit in an inner multipart/alternative inside
// the outer multipart/mixed that also carries the attachments. An attachment whose file does not
// exist is left out and the rest is still rendered.
TEST(SmtpMailMessage, MultipartWithAttachmentsNestsTheAlternativeParts) {
    TempFiles files;
    SmtpMailMessage message = basicMessage();
    SmtpMessagePart html;
    html.contentType = "text/html";
    html.text = "<p>Body</p>";
    message.parts.push_back(html);
    SmtpAttachment file;
    file.filePath = files.Write("clip.AVI", "RIFF");
    message.attachments.push_back(file);
    SmtpAttachment missing;
    missing.filePath = "/nonexistent/gone.jpg";
    message.attachments.push_back(missing);
    // A table of its own keeps the type found for clip.AVI independent of the machine the test
    // runs on.
    message.mimeTypesPath =
        files.Write("types", "# comment\nvideo/x-msvideo avi\nimage/jpeg jpg jpeg\n");

    std::string text = message.Render();
    size_t outer = text.find("Content-Type: multipart/mixed;\r\n\tboundary=\"WsMimePart481Z_000_");
    ASSERT_NE(outer, std::string::npos);
    // The boundary is 27 characters long: the 19 of WsMimePart481Z_000_ and 8 more that are read
    // from the text. 000 marks the outer level here and 001 the inner one.
    std::string boundary = text.substr(text.find("WsMimePart481Z_000_"), 27);
    size_t inner =
        text.find("Content-Type: multipart/alternative;\r\n\tboundary=\"WsMimePart481Z_001_");
    ASSERT_NE(inner, std::string::npos);
    std::string innerBoundary = text.substr(text.find("WsMimePart481Z_001_"), 27);
    EXPECT_NE(text.find("\r\nThis is a multipart message in MIME format\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n--" + innerBoundary + "\r\nContent-Type: text/html;"),
              std::string::npos);
    EXPECT_NE(text.find("\r\n--" + innerBoundary + "--\r\n"), std::string::npos);
    EXPECT_NE(text.find("Content-Type: video/x-msvideo;\r\n\tname=\"clip.AVI\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n"
                        "Content-Disposition: attachment;\r\n\tfilename=\"clip.AVI\"\r\n\r\nRIFF"),
              std::string::npos);
    EXPECT_EQ(text.find("gone.jpg"), std::string::npos);
    // The 8 covers the four characters before the boundary (line break and two dashes) and the
    // four after it. Nothing may follow this closing line.
    EXPECT_EQ(text.substr(text.size() - boundary.size() - 8), "\r\n--" + boundary + "--\r\n");
}

TEST(SmtpMailMessage, TwoPartsWithoutAttachmentsAreAlternative) {
    SmtpMailMessage message = basicMessage();
    // push_back may take an element of the same vector, even if the vector has to grow. Without
    // attachments there is no multipart/mixed, and multipartKind decides the type.
    message.parts.push_back(message.parts[0]);
    EXPECT_NE(message.Render().find("Content-Type: multipart/alternative;"), std::string::npos);
    message.multipartKind = MultipartKind::Related;
    EXPECT_NE(message.Render().find("Content-Type: multipart/related;"), std::string::npos);
}

// Only what follows the last dot counts, so Motion_2011.03.24.AVI is looked up as avi. Lines
// starting with # are skipped, a type without extensions adds nothing, and an unknown extension or
// a missing table file gives an empty string, not an error.
TEST(MailMimeTypeTable, LooksUpTheLastExtensionInAnyCase) {
    TempFiles files;
    MimeTypeTable table = MimeTypeTable::Load(files.Write(
        "types", "#video/fake avi\nvideo/x-msvideo\tavi\nimage/jpeg jpeg jpg jpe\nbad\n"));
    EXPECT_EQ(table.TypeOfFileName("Motion_2011.03.24.AVI"), "video/x-msvideo");
    EXPECT_EQ(table.TypeOfFileName("snap.jpe"), "image/jpeg");
    EXPECT_EQ(table.TypeOfFileName("noextension"), "");
    EXPECT_EQ(table.TypeOfFileName("trailing."), "");
    EXPECT_EQ(table.TypeOfFileName("x.bad"), "");
    EXPECT_EQ(MimeTypeTable::Load("/nonexistent/types").TypeOfFileName("a.avi"), "");
}

TEST(MailMimeTypeTable, SystemTableKnowsCommonTypes) {
    // Load gets no path here, so the types must come from its default source and not from a file
    // the test wrote.
    MimeTypeTable table = MimeTypeTable::Load();
    EXPECT_EQ(table.TypeOfFileName("a.png"), "image/png");
    EXPECT_EQ(table.TypeOfFileName("a.avi"), "video/x-msvideo");
}

}  // namespace
}  // namespace ws::recording
