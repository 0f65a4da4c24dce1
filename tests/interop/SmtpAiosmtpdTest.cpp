// CSmtp and the motion e-mail against aiosmtpd; the received message is parsed by
// Python's email package and compared field by field.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MailPeerProcess.h"
#include "common/Base64.h"
#include "tests/support/TcpPorts.h"
#include "viewer/recording/CSmtp.h"
#include "viewer/recording/MotionMail.h"
#include "viewer/recording/MotionMailConfig.h"
#include "viewer/shell/DebugTrace.h"

namespace ws::recording {
namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kUser = "camera-user";
// The two escaped bytes are one UTF-8 letter, so the login has to handle bytes outside ASCII. The
// escape ends at the r, which is no hex digit; a letter from a to f there would be read as part of
// it.
constexpr const char* kPassword = "pa55-w\xc3\xb6rd";

// The defaults give a clear-text server that asks for a login. implicitTls has an effect only
// together with tls, and each address in refused is passed to the server as one to turn down.
struct ServerOptions {
    bool auth = true;
    bool tls = false;
    bool implicitTls = false;
    std::vector<std::string> refused;
};

ServerOptions withoutAuth(std::vector<std::string> refused = {}) {
    ServerOptions options;
    options.auth = false;
    options.refused = std::move(refused);
    return options;
}

// The login stays on, so tests with this server can also see whether the password travelled inside
// TLS.
ServerOptions withTls() {
    ServerOptions options;
    options.tls = true;
    return options;
}

// With an empty displayName the attachment arrives under the name of its file, as the first test
// shows with notes.txt; with one it arrives under that name.
SmtpAttachment attachment(const std::string& path, const std::string& displayName = "") {
    SmtpAttachment entry;
    entry.filePath = path;
    entry.displayName = displayName;
    return entry;
}

// Owns one mail server process and the folder through which it reports. The constructor prepares
// the certificate and the arguments and starts the process last; the server then leaves numbered
// messages and a login log in the folder, which the accessors read back. directory_ is declared
// before process_, so the process object is destroyed before the folder.
class Aiosmtpd {
  public:
    explicit Aiosmtpd(const ServerOptions& options) {
        std::vector<std::string> args = {
            std::string(WS_SOURCE_DIR) + "/tests/interop/mail_aiosmtpd_server.py", "--out",
            directory_.Path().string()};
        if (options.auth) {
            args.insert(args.end(), {"--user", kUser, "--password", kPassword});
        }
        if (options.tls) {
            // A test certificate for "localhost" only, trusted through CaFile().
            EXPECT_TRUE(
                test::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                  "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                                  "-keyout", directory_.File("key.pem"), "-out", CaFile()}));
            args.insert(args.end(), {"--cert", CaFile(), "--key", directory_.File("key.pem")});
            if (options.implicitTls) {
                args.push_back("--implicit-tls");
            }
        }
        for (const std::string& address : options.refused) {
            args.insert(args.end(), {"--refuse", address});
        }
        process_ = std::make_unique<test::MailPeerProcess>(args);
    }

    uint16_t Port() const { return process_->Port(); }
    // The certificate is self-signed and so is its own issuer, which lets the same file serve as
    // the server's certificate and as the CA file of the client. The path is returned even when no
    // TLS was asked for and no file was made.
    std::string CaFile() const { return directory_.File("cert.pem"); }
    // Messages are numbered from 1, so a test that sends two mails looks for 1 and 2.
    bool HasMessage(int n = 1) const {
        return std::filesystem::exists(directory_.File("message" + std::to_string(n) + ".txt"));
    }
    Fields Message(int n = 1) const {
        return test::ReadFields(directory_.File("message" + std::to_string(n) + ".txt"));
    }
    // One line for each login attempt: the user, whether it was accepted, and whether the
    // connection was tls or plain at that moment. The tests take an empty log to mean that no
    // login was tried.
    std::vector<std::string> AuthLog() const {
        return test::ReadLines(directory_.File("auth.txt"));
    }
    // Returns the full path, ready to be used as an attachment. The file lies beside those of the
    // server, so a name such as auth.txt, cert.pem or message1.txt must not be used.
    std::string WriteFile(const std::string& name, std::string_view content) const {
        test::WriteFile(directory_.File(name), content);
        return directory_.File(name);
    }

  private:
    test::TempDirectory directory_;
    std::unique_ptr<test::MailPeerProcess> process_;
};

// Keeps the reply codes handed to OnRefused so that a test can compare them afterwards. With the
// returned 0, a mail with one refused recipient still goes to the others, as
// RefusedRecipientIsReportedAndTheOthersGetTheMail checks.
class RecordingSmtp : public CSmtp {
  public:
    int OnRefused(int code, const std::string&) override {
        refusals.push_back(code);
        return 0;
    }
    std::vector<int> refusals;
};

// Gives the first value of a key that may occur several times. An absent key becomes a text that
// names it, so the failed comparison tells what was missing instead of showing an empty string.
std::string field(const Fields& fields, const std::string& key) {
    auto values = test::FieldValues(fields, key);
    return values.empty() ? std::string("<missing " + key + ">") : values.front();
}

// The smallest message the tests send: one recipient and a single text part. Tests add further
// recipients, attachments or another subject to the copy they get.
SmtpMailMessage textMessage(const std::string& body) {
    SmtpMailMessage message;
    message.senderName = "Front Door";
    message.senderAddress = "camera@example.test";
    message.recipientName = "Owner";
    message.recipientAddress = "owner@example.test";
    message.subject = "Motion at the front door";
    SmtpMessagePart part;
    part.text = body;
    message.parts.push_back(part);
    return message;
}

TEST(SmtpAiosmtpd, MessageWithAttachmentsArrivesFieldByField) {
    Aiosmtpd server({});
    std::string picture;
    // 40 * 256 is 10240 bytes, in which each byte value occurs 40 times. Zero bytes and lone CR or
    // LF are among them, so a transfer that treats the picture as text would change it.
    for (int i = 0; i < 40 * 256; ++i) {
        picture.push_back(static_cast<char>(i % 256));
    }
    const std::string notes = "line one\r\nline two\r\n";
    // Lines of 300 and 90 characters, bare LF line ends and no newline at the end: the file must
    // come back with none of this folded, converted or completed.
    const std::string longLines = std::string(300, 'a') + "\nshort\n" + std::string(90, 'b');
    // The line that starts with a dot matters because SMTP ends a message with a single dot on a
    // line. The sender has to double a leading dot and the server takes one away again. The dash
    // brings bytes outside ASCII into the body.
    SmtpMailMessage message = textMessage(
        "Bewegung erkannt \xe2\x80\x93 Kamera 3.\r\n.a line with a leading dot\r\nEnd.");
    // The dash and the quotes force the subject to be encoded in the header; the comparison below
    // is with the decoded value.
    message.subject = "Bewegung \xe2\x80\x93 Kamera 3 \"Flur\"";
    message.toList.push_back({"Second Reader", "second@example.test"});
    message.ccList.push_back({"Hidden", "hidden@example.test"});
    message.attachments.push_back(attachment(server.WriteFile("snapshot.png", picture)));
    message.attachments.push_back(attachment(server.WriteFile("notes.txt", notes)));
    message.attachments.push_back(
        attachment(server.WriteFile("log.data", longLines), "camera log.data"));
    // A file that cannot be read is left out, and SendMessage still returns 0. Four attachments
    // are listed, but just three arrive after the text part.
    message.attachments.push_back(attachment("/nonexistent/missing.avi"));

    RecordingSmtp smtp;
    smtp.SetAccount(kUser, kPassword);
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port())) << smtp.LastReply();
    EXPECT_FALSE(smtp.IsTls());
    ASSERT_EQ(smtp.SendMessage(message), 0) << smtp.LastReply();
    smtp.Close();

    ASSERT_TRUE(server.HasMessage());
    Fields got = server.Message();
    EXPECT_EQ(field(got, "mail_from"), "camera@example.test");
    // The envelope holds all three recipients, while the To header checked next holds two. The
    // address from ccList gets the mail without being shown there.
    EXPECT_EQ(test::FieldValues(got, "rcpt"),
              (std::vector<std::string>{"owner@example.test", "second@example.test",
                                        "hidden@example.test"}));
    EXPECT_EQ(test::FieldValues(got, "to_address"),
              (std::vector<std::string>{"owner@example.test", "second@example.test"}));
    EXPECT_EQ(field(got, "subject"), message.subject);
    EXPECT_EQ(field(got, "from"), "Front Door <camera@example.test>");
    EXPECT_EQ(field(got, "authenticated"), "yes");
    EXPECT_NE(field(got, "date_parsed").find('T'), std::string::npos);
    // rfind with position 0 tests whether the text begins with this list, so further headers may
    // follow Content-Type without failing the test.
    EXPECT_EQ(field(got, "header_order")
                  .rfind("From,To,Subject,Date,Importance,X-Mailer,"
                         "X-MSMail-Priority,X-Priority,MIME-Version,"
                         "Content-Type",
                         0),
              0u)
        << field(got, "header_order");
    EXPECT_EQ(field(got, "content_type"), "multipart/mixed");
    // The type follows the file extension: .png and .txt are recognised, and .data falls back to
    // application/octet-stream.
    EXPECT_EQ(test::FieldValues(got, "part_type"),
              (std::vector<std::string>{"text/plain", "image/png", "text/plain",
                                        "application/octet-stream"}));
    EXPECT_EQ(test::FieldValues(got, "part_filename"),
              (std::vector<std::string>{"", "snapshot.png", "notes.txt", "camera log.data"}));
    EXPECT_EQ(test::FieldValues(got, "part_disposition"),
              (std::vector<std::string>{"", "attachment", "attachment", "attachment"}));
    auto bytes = test::FieldValues(got, "part_bytes");
    // Checked with ASSERT because the next lines index up to 3.
    ASSERT_EQ(bytes.size(), 4u);
    EXPECT_EQ(bytes[1], picture);
    EXPECT_EQ(bytes[2], notes);
    EXPECT_EQ(bytes[3], longLines);
    auto texts = test::FieldValues(got, "part_text");
    // The text has no line break at its end and must arrive without one: in a multipart message
    // the break before a boundary belongs to the boundary.
    EXPECT_EQ(texts[0], message.parts[0].text);
    EXPECT_EQ(test::FieldValues(got, "part_encoding")[0], "8bit");
    EXPECT_EQ(server.AuthLog(), std::vector<std::string>{"LOGIN camera-user ok plain"});
}

TEST(SmtpAiosmtpd, RefusedPasswordSendsNothing) {
    Aiosmtpd server({});
    RecordingSmtp smtp;
    smtp.SetAccount(kUser, "wrong password");
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
    // Connect succeeds although the password is wrong, so the failure shows up here: 530 is the
    // server's reply to MAIL FROM without a login.
    EXPECT_EQ(smtp.SendMessage(textMessage("body")), 530);
    smtp.Close();
    EXPECT_FALSE(server.HasMessage());
    auto attempts = server.AuthLog();
    // The login is tried again with each repeated MAIL FROM, which gives one attempt for the first
    // try and one for each retry.
    EXPECT_EQ(attempts.size(), static_cast<size_t>(1 + CSmtp::kMaxMailFromRetries));
    for (const std::string& attempt : attempts) {
        EXPECT_EQ(attempt, "LOGIN camera-user refused plain");
    }
    EXPECT_FALSE(smtp.refusals.empty());
}

TEST(SmtpAiosmtpd, RefusedRecipientIsReportedAndTheOthersGetTheMail) {
    Aiosmtpd server(withoutAuth({"gone@example.test"}));
    RecordingSmtp smtp;
    SmtpMailMessage message = textMessage("body");
    message.toList.push_back({"", "gone@example.test"});
    message.toList.push_back({"", "third@example.test"});
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(smtp.SendMessage(message), 0);
    smtp.Close();
    // Exactly one entry: the refusal is reported once, and the two accepted recipients add
    // nothing.
    EXPECT_EQ(smtp.refusals, std::vector<int>{550});
    Fields got = server.Message();
    EXPECT_EQ(test::FieldValues(got, "rcpt"),
              (std::vector<std::string>{"owner@example.test", "third@example.test"}));
    EXPECT_EQ(field(got, "authenticated"), "no");
    EXPECT_TRUE(server.AuthLog().empty());
}

TEST(SmtpAiosmtpd, StartTlsComesBeforeAuthLogin) {
    Aiosmtpd server(withTls());
    RecordingSmtp smtp;
    smtp.SetAccount(kUser, kPassword);
    // The CA file must be set before Connect, because the handshake takes place there; IsTls is
    // already true when it returns. The host is localhost since that is the name in the
    // certificate.
    smtp.SetExtraCaFile(server.CaFile());
    ASSERT_TRUE(smtp.Connect("localhost", server.Port())) << smtp.LastReply();
    EXPECT_TRUE(smtp.IsTls());
    EXPECT_EQ(smtp.SendMessage(textMessage("sent over TLS")), 0);
    smtp.Close();
    Fields got = server.Message();
    EXPECT_EQ(field(got, "tls"), "yes");
    // Here the single part is the whole body, so the line break that ends the mail belongs to the
    // text. In the multipart message above it did not.
    EXPECT_EQ(test::FieldValues(got, "part_text"), std::vector<std::string>{"sent over TLS\r\n"});
    // The last word of the log line proves the order: the login reached the server when the
    // connection was already encrypted.
    EXPECT_EQ(server.AuthLog(), std::vector<std::string>{"LOGIN camera-user ok tls"});
}

TEST(SmtpAiosmtpd, ImplicitTlsFromTheFirstByte) {
    ServerOptions options = withTls();
    options.implicitTls = true;
    Aiosmtpd server(options);
    RecordingSmtp smtp;
    smtp.SetAccount(kUser, kPassword);
    smtp.SetExtraCaFile(server.CaFile());
    // Both ends have to agree on this before connecting. A client that waited for a clear-text
    // greeting would get none, as the server expects a TLS handshake first.
    smtp.SetImplicitTls(true);
    ASSERT_TRUE(smtp.Connect("localhost", server.Port())) << smtp.LastReply();
    EXPECT_TRUE(smtp.IsTls());
    EXPECT_EQ(smtp.SendMessage(textMessage("sent with TLS from the start")), 0);
    smtp.Close();
    Fields got = server.Message();
    EXPECT_EQ(field(got, "tls"), "yes");
    EXPECT_EQ(server.AuthLog(), std::vector<std::string>{"LOGIN camera-user ok tls"});
}

// One way for the certificate check to fail. name becomes the end of the test's name, so it may
// hold just letters, digits and underscores.
struct TlsFailure {
    const char* name;
    const char* host;
    bool trustTestCa;
};

class SmtpAiosmtpdTlsFailure : public testing::TestWithParam<TlsFailure> {};

TEST_P(SmtpAiosmtpdTlsFailure, FailsTheSendWithoutFallingBackToClearText) {
    Aiosmtpd server(withTls());
    RecordingSmtp smtp;
    std::vector<std::string> traces;
    // Set before Connect, because the failure looked for at the end is traced during the
    // handshake.
    smtp.SetTraceSink([&](std::string_view text) { traces.emplace_back(text); });
    smtp.SetAccount(kUser, kPassword);
    if (GetParam().trustTestCa) {
        smtp.SetExtraCaFile(server.CaFile());
    }
    EXPECT_FALSE(smtp.Connect(GetParam().host, server.Port()));
    // With no connection the send gives -1 and not a reply code. The two checks after Close show
    // that neither the mail nor the login reached the server over the clear-text connection that
    // was open before STARTTLS.
    EXPECT_EQ(smtp.SendMessage(textMessage("never sent")), -1);
    smtp.Close();
    EXPECT_FALSE(server.HasMessage());
    EXPECT_TRUE(server.AuthLog().empty());
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const std::string& line) {
        return line.rfind("SmtpError: TLS failed", 0) == 0;
    }));
}

// Each row breaks one condition and keeps the other. The first uses the right name without
// trusting the issuer; the second trusts the issuer but connects by an address that the
// certificate does not list.
INSTANTIATE_TEST_SUITE_P(Certificates, SmtpAiosmtpdTlsFailure,
                         testing::Values(TlsFailure{"UntrustedIssuer", "localhost", false},
                                         TlsFailure{"NameNotInCertificate", "127.0.0.1", true}),
                         [](const testing::TestParamInfo<TlsFailure>& p) {
                             return std::string(p.param.name);
                         });

// The recipients sit in slots 2, 5 and 9 with empty slots between them, so the sender has to skip
// the gaps and keep the order. The server is localhost to match the test certificate; tests
// without TLS replace it with 127.0.0.1. The login setting is left at its default.
MotionMailSettings motionSettings(uint16_t port) {
    MotionMailSettings settings;
    settings.mailSubject = "Motion detected";
    settings.recipientMailAddress[2] = "first@example.test";
    settings.recipientMailAddress[5] = "second@example.test";
    settings.recipientMailAddress[9] = "third@example.test";
    settings.senderMailAddress = "viewer@example.test";
    settings.smtpServer = "localhost";
    settings.smtpServerPort = port;
    return settings;
}

TEST(SmtpAiosmtpd, MotionMailGoesToEveryRecipientOverTlsAndNeverTracesThePassword) {
    Aiosmtpd server(withTls());
    MotionMailSettings settings = motionSettings(server.Port());
    settings.smtpAuth = true;
    settings.smtpAccount = kUser;
    settings.smtpPassword = kPassword;
    settings.extraCaFile = server.CaFile();
    std::string traced;
    auto trace = [&](std::string_view text) { traced.append(text).append("\n"); };
    // The path is passed for the mail's text; the test creates no such file.
    EXPECT_EQ(MotionMail::Send(settings, "/data/Record/Camera 3/Motion_20261219_040000.avi", trace),
              0);

    Fields got = server.Message();
    EXPECT_EQ(test::FieldValues(got, "rcpt"),
              (std::vector<std::string>{"first@example.test", "second@example.test",
                                        "third@example.test"}));
    EXPECT_EQ(test::FieldValues(got, "to_address"), test::FieldValues(got, "rcpt"));
    EXPECT_EQ(field(got, "subject"), "Motion detected");
    EXPECT_EQ(field(got, "mail_from"), "viewer@example.test");
    EXPECT_NE(field(got, "message-id").find(".motion@"), std::string::npos);
    // The line up to the word Motion has 70 characters, and the next word, Record, would bring it
    // to 77. So it breaks after the space that follows Motion, and that space stays at the end of
    // the line.
    EXPECT_EQ(test::FieldValues(got, "part_text"),
              std::vector<std::string>{
                  // A 7bit body is wrapped at the last space within 76 characters.
                  "There is a motion happen. Please look your Wardenscope Utility. Motion \r\n"
                  "Record File Name is /data/Record/Camera 3/Motion_20261219_040000.avi\r\n"});
    EXPECT_EQ(field(got, "tls"), "yes");
    EXPECT_EQ(server.AuthLog(), std::vector<std::string>{"LOGIN camera-user ok tls"});
    EXPECT_NE(traced.find("m_SMTPServer is localhost, m_SMTPServerPort is " +
                          std::to_string(server.Port())),
              std::string::npos);
    // The password is looked for in both forms, because AUTH LOGIN sends it as Base64 and a trace
    // of the raw dialogue would show it that way.
    EXPECT_EQ(traced.find(kPassword), std::string::npos);
    EXPECT_EQ(traced.find(ws::base64Encode(std::string_view(kPassword))), std::string::npos);
}

TEST(SmtpAiosmtpd, MotionMailWithoutAuthSettingDoesNotAuthenticate) {
    Aiosmtpd server(withoutAuth());
    MotionMailSettings settings = motionSettings(server.Port());
    settings.smtpServer = "127.0.0.1";
    // An account and a password alone must not cause a login: smtpAuth is left untouched here, and
    // that setting decides.
    settings.smtpAccount = kUser;
    settings.smtpPassword = kPassword;
    EXPECT_EQ(MotionMail::Send(settings, "", {}), 0);
    EXPECT_EQ(field(server.Message(), "authenticated"), "no");
    EXPECT_TRUE(server.AuthLog().empty());
}

TEST(SmtpAiosmtpd, MotionMailSenderSendsOnItsOwnThread) {
    Aiosmtpd server(withoutAuth());
    MotionMailSettings settings = motionSettings(server.Port());
    settings.smtpServer = "127.0.0.1";
    MotionMailSender sender;
    ASSERT_TRUE(sender.Start(settings, "/data/Motion_a.avi"));
    // The second Start does not wait for the first mail, so both may be under way at once and
    // either may become message 1. That is why the test asks just whether both files exist.
    ASSERT_TRUE(sender.Start(settings, "/data/Motion_b.avi"));
    sender.WaitIdle();
    EXPECT_EQ(sender.RunningCount(), 0u);
    EXPECT_TRUE(server.HasMessage(1));
    EXPECT_TRUE(server.HasMessage(2));
}

TEST(SmtpAiosmtpd, SendMotionMailReadsTheSettingsBlock) {
    Aiosmtpd server(withoutAuth());
    ConfigBlock block;
    block.MailSubject = "Motion on camera 4";
    // Two filled slots far apart: both must be carried over from the block into the mail, in this
    // order, with the empty ones skipped.
    block.RecipientMailAddress[3] = "first@example.test";
    block.RecipientMailAddress[12] = "second@example.test";
    block.SenderMailAddress = "viewer@example.test";
    block.SMTPServer = "127.0.0.1";
    block.SMTPServerPort = server.Port();
    // The account and the password below are filled in all the same, so the check for an
    // unauthenticated mail shows that this switch is obeyed.
    block.SMTPAuth = 0;
    block.SMTPAccount = kUser;
    block.SMTPPassword = kPassword;
    std::string traced;
    // Declared after traced, so the sender is destroyed first and its sink does not write to a
    // string that is gone.
    MotionMailSender sender;
    sender.SetTraceSink([&traced](std::string_view text) { traced.append(text); });
    EXPECT_EQ(SendMotionMail(sender, block, "/data/Record/Camera 4/Motion_x.avi"), 0);
    // A result of 0 does not yet mean that the mail has arrived. The sender works on its own
    // thread, so both the server's files and traced are read after this wait.
    sender.WaitIdle();

    ASSERT_TRUE(server.HasMessage());
    Fields got = server.Message();
    EXPECT_EQ(field(got, "subject"), "Motion on camera 4");
    EXPECT_EQ(field(got, "mail_from"), "viewer@example.test");
    EXPECT_EQ(test::FieldValues(got, "rcpt"),
              (std::vector<std::string>{"first@example.test", "second@example.test"}));
    EXPECT_EQ(field(got, "authenticated"), "no");
    EXPECT_NE(field(got, "raw").find("/data/Record/Camera 4/Motion_x.avi"), std::string::npos);
    EXPECT_EQ(traced.find(kPassword), std::string::npos);
}

TEST(SmtpAiosmtpd, MotionMailTracesAFailedConnect) {
    // Nothing listens on a free port, so the connection is refused and no server is needed.
    MotionMailSettings settings = motionSettings(wstest::FreeTcpPort());
    settings.smtpServer = "127.0.0.1";
    std::string traced;
    EXPECT_NE(MotionMail::Send(settings, "/data/x.avi",
                               [&](std::string_view text) { traced.append(text); }),
              0);
    EXPECT_NE(traced.find("mail.Connect failed"), std::string::npos);
}

TEST(SmtpAiosmtpd, MotionMailSenderTracesToTheViewerTraceWithoutThePassword) {
    Aiosmtpd server({});
    MotionMailSettings settings = motionSettings(server.Port());
    settings.smtpServer = "127.0.0.1";
    settings.smtpAuth = true;
    settings.smtpAccount = kUser;
    settings.smtpPassword = "not the password";
    // Tracing is a process-wide switch, so it is turned off again below to keep later tests quiet.
    // No sink is set on the sender in this test, which lets its text go to the viewer's trace on
    // stderr.
    SetTraceEnabled(true);
    testing::internal::CaptureStderr();
    {
        MotionMailSender sender;
        ASSERT_TRUE(sender.Start(settings, "/data/Motion_c.avi"));
        sender.WaitIdle();
    }
    // Read after the block above has destroyed the sender, so the captured text also holds
    // whatever it wrote up to its end. This call also ends the capture begun before the block.
    std::string traced = testing::internal::GetCapturedStderr();
    SetTraceEnabled(false);
    EXPECT_NE(traced.find("m_SMTPServer is 127.0.0.1"), std::string::npos) << traced;
    // The refused login ends in a refused MAIL FROM, which is traced.
    EXPECT_NE(traced.find("SmtpError: "), std::string::npos) << traced;
    EXPECT_EQ(traced.find("not the password"), std::string::npos);
    // A refused login has still sent the password as Base64, so the trace is searched for that
    // form too.
    EXPECT_EQ(traced.find(ws::base64Encode(std::string_view("not the password"))),
              std::string::npos);
    EXPECT_FALSE(server.HasMessage());
}

}  // namespace
}  // namespace ws::recording
