// CSmtp against a scripted peer: replies split or late, overlong or malformed lines,
// silence, and refusal loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "MailPeerProcess.h"
#include "common/Base64.h"
#include "tests/support/ThreadWait.h"
#include "viewer/recording/CSmtp.h"

namespace ws::recording {
namespace {

using namespace std::chrono_literals;

// Runs CSmtp over real loopback connections and checks both what it reports and which lines it
// sent. A test joins JSON steps into a script; ScriptedServer writes it to a temporary directory
// and starts a Python peer that plays it, and CSmtp connects to that peer's port. Replies then
// steer the client through greeting, EHLO, login, mail and QUIT, while refusals reach the
// RecordingSmtp subclass. At the end ClientLines waits for the peer to exit and returns its log,
// so the client's connection must be closed by then wherever the script leaves the peer reading.
constexpr const char* kGreeting = R"({"send": "220 scripted ready\r\n"})";
// In these raw strings the backslash sequences stay as two characters each, so they reach the
// script file as JSON escapes and become CR and LF when the script is parsed. The reply offers no
// AUTH and no STARTTLS, so tests using it go straight from EHLO to mail.
constexpr const char* kEhloOk = R"({"read": 1}, {"send": "250-scripted\r\n250 8BITMIME\r\n"})";
constexpr const char* kQuit = R"({"read": 1}, {"send": "221 bye\r\n"})";

// Stands in for the owner of the connection: it keeps the code of each refusal reported to it and
// answers whether a refused login is to be repeated.
class RecordingSmtp : public CSmtp {
  public:
    // Called by CSmtp with the server's reply code. A return of 1 asks for another attempt and 0
    // gives up; the bounded-login test relies on CSmtp ending the loop itself even when the answer
    // stays 1.
    int OnRefused(int code, const std::string& text) override {
        refusals.push_back(code);
        (void)text;
        return repeatAfterRefusedPassword ? 1 : 0;
    }
    std::vector<int> refusals;
    bool repeatAfterRefusedPassword = false;
};

// Owns the script, the peer process that plays it and the log the peer leaves behind.
class ScriptedServer {
  public:
    // Takes the steps as comma-separated JSON objects without the outer brackets, which are added
    // here to make the array. The port is known once the process member is built, so a client can
    // connect right after construction.
    explicit ScriptedServer(const std::string& steps)
        : script_(WriteScript(directory_, "[" + steps + "]")),
          process_({std::string(WS_SOURCE_DIR) + "/tests/peers/smtp_scripted_server.py", script_,
                    directory_.File("log.txt")}) {}

    uint16_t Port() const { return process_.Port(); }

    // Lines the client sent, once the server has finished.
    std::vector<std::string> ClientLines() {
        // The check is EXPECT because ASSERT can't be used in a function that returns a value.
        // After a time-out the log is still read, so the caller's own checks show how far the
        // exchange got.
        EXPECT_TRUE(process_.WaitExit(30s));
        return test::ReadLines(directory_.File("log.txt"));
    }

  private:
    // Static because it runs inside the constructor's initializer list, before the object is
    // complete. It returns the path so that writing the file and setting script_ are one step.
    static std::string WriteScript(const test::TempDirectory& directory, const std::string& text) {
        std::string path = directory.File("script.json");
        test::WriteFile(path, text);
        return path;
    }

    // The order of these three members matters: script_ is written into directory_, and process_
    // is started with paths from both. Destruction runs the other way, so the process object goes
    // before the directory it uses.
    test::TempDirectory directory_;
    std::string script_;
    test::MailPeerProcess process_;
};

// Puts ", " between steps, so "a" and "b" become "a, b". The test for an empty result avoids a
// leading comma, which JSON doesn't allow. One argument may itself hold several steps, as kEhloOk
// does.
std::string join(std::initializer_list<std::string> steps) {
    std::string out;
    for (const std::string& step : steps) {
        out += (out.empty() ? "" : ", ") + step;
    }
    return out;
}

// Calling rfind with position 0 can match at the start of the line and nowhere else, so this is a
// starts-with test that doesn't search the rest of the line.
size_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& line) { return line.rfind(prefix, 0) == 0; }));
}

SmtpMailMessage simpleMessage() {
    SmtpMailMessage message;
    message.senderAddress = "cam@example.test";
    message.recipientAddress = "owner@example.test";
    message.subject = "Motion";
    SmtpMessagePart part;
    // The body holds the awkward cases for DATA: a leading dot, a line ended by a bare LF, a line
    // that is a single dot, and a last line without a line end.
    part.text = ".first line starts with a dot\r\nmiddle\n.\nlast";
    message.parts.push_back(part);
    return message;
}

// A server that rejects EHLO is still usable: the client repeats its greeting as HELO on the same
// connection, and Connect succeeds with the extended flag off.
TEST(SmtpScriptedServer, RejectedEhloFallsBackToHelo) {
    ScriptedServer server(join({kGreeting, R"({"read": 1}, {"send": "500 unknown\r\n"})",
                                R"({"read": 1}, {"send": "250 hello\r\n"})", kQuit}));
    RecordingSmtp smtp;
    smtp.SetHostName("viewer.test");
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_FALSE(smtp.IsExtended());
    smtp.Close();
    auto lines = server.ClientLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "EHLO viewer.test");
    EXPECT_EQ(lines[1], "HELO viewer.test");
    EXPECT_EQ(lines[2], "QUIT");
}

// The first cut falls inside the code "220" and the second between CR and LF, so neither may be
// treated as a boundary. The AUTH offer is complete before the last EHLO line arrives; a client
// that answered at once would read "250 HELP" as the reply to AUTH.
TEST(SmtpScriptedServer, RepliesSplitAcrossPacketsAndLateLinesAreReadWhole) {
    // The greeting arrives in pieces, the last EHLO line late and cut mid-line; AUTH
    // LOGIN must not mistake the rest of the EHLO reply for its own reply.
    ScriptedServer server(join({
        R"({"send": ["22", "0-scripted\r", "\n220 ready\r\n"], "gap": 0.05})",
        R"({"read": 1}, {"send": ["250-scripted\r\n250-AUTH LOGIN\r\n", "250 HE", "LP\r\n"],
            "gap": 0.3})",
        R"({"read": 1}, {"send": "334 VXNlcm5hbWU6\r\n"})",
        R"({"read": 1}, {"send": "334 UGFzc3dvcmQ6\r\n"})",
        R"({"read": 1}, {"send": "235 2.7.0 ok\r\n"})",
        kQuit,
    }));
    RecordingSmtp smtp;
    // The password holds a two-byte UTF-8 character, which must be encoded byte for byte. The hex
    // escape ends before the "t" because that is not a hex digit.
    smtp.SetAccount("camera-user", "s3cr\xc3\xa9t");
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_TRUE(smtp.IsExtended());
    EXPECT_TRUE(smtp.IsConnected());
    EXPECT_TRUE(smtp.refusals.empty());
    smtp.Close();
    auto lines = server.ClientLines();
    // The five lines are EHLO, AUTH LOGIN, the name, the password and QUIT. A fatal check is
    // needed before indexing.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "AUTH LOGIN");
    EXPECT_EQ(lines[2], ws::base64Encode(std::string_view("camera-user")));
    EXPECT_EQ(lines[3], ws::base64Encode(std::string_view("s3cr\xc3\xa9t")));
    EXPECT_EQ(lines[4], "QUIT");
}

struct BrokenReply {
    const char* name;
    // Pasted into a JSON string, so line ends are written with doubled backslashes in the C++
    // literals to arrive there as escapes.
    const char* greeting;
};

class SmtpBrokenGreeting : public testing::TestWithParam<BrokenReply> {};

// The peer closes right after the greeting, and Connect must report failure and leave the error as
// the last trace line.
TEST_P(SmtpBrokenGreeting, FailsTheConnectWithoutWaitingForMore) {
    ScriptedServer server(std::string(R"({"send": ")") + GetParam().greeting +
                          R"("}, {"close": 1})");
    RecordingSmtp smtp;
    std::vector<std::string> traces;
    smtp.SetTraceSink([&](std::string_view text) { traces.emplace_back(text); });
    EXPECT_FALSE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_FALSE(smtp.IsConnected());
    // Guards the call to back() below, which is undefined on an empty vector.
    ASSERT_FALSE(traces.empty());
    EXPECT_EQ(traces.back().rfind("SmtpError: ", 0), 0u);
    // The result isn't needed; the call checks that the peer came to its end.
    server.ClientLines();
}

// Four greetings are malformed, "554" is well formed but a refusal, and the last one is cut off
// before its line end. The names become part of the test names, so they hold letters and digits
// alone.
INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpBrokenGreeting,
    testing::Values(BrokenReply{"CodeNotANumber", "2x0 ready\\r\\n"},
                    BrokenReply{"ShortCode", "22\\r\\n"},
                    BrokenReply{"MixedCodes", "220-ready\\r\\n250 other\\r\\n"},
                    BrokenReply{"NoSeparator", "220ready\\r\\n"},
                    BrokenReply{"Refused", "554 go away\\r\\n"},
                    BrokenReply{"ClosedMidLine", "220 rea"}),
    [](const testing::TestParamInfo<BrokenReply>& p) { return std::string(p.param.name); });

struct TlsStartCase {
    const char* name;
    const char* steps;  // after the client's STARTTLS
};

class SmtpScriptedTlsStart : public testing::TestWithParam<TlsStartCase> {};

// The EHLO reply offers both STARTTLS and AUTH LOGIN, so a client that carried on without
// encryption would have a way to log in. The log must show neither AUTH nor MAIL, and sending on
// the failed connection returns -1.
TEST_P(SmtpScriptedTlsStart, FailedStartFailsTheConnectWithoutClearTextAuth) {
    ScriptedServer server(join({kGreeting,
                                R"({"read": 1}, {"send": "250-s\r\n250-STARTTLS\r\n"},
                                    {"send": "250 AUTH LOGIN\r\n"})",
                                R"({"read": 1})", GetParam().steps}));
    RecordingSmtp smtp;
    smtp.SetAccount("user", "secret");
    EXPECT_FALSE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_FALSE(smtp.IsConnected());
    EXPECT_EQ(smtp.SendMessage(simpleMessage()), -1);
    smtp.Close();
    auto lines = server.ClientLines();
    // A lower bound, because the checks depend on just the first two lines, EHLO and STARTTLS.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "STARTTLS");
    EXPECT_EQ(countPrefix(lines, "AUTH"), 0u);
    EXPECT_EQ(countPrefix(lines, "MAIL"), 0u);
}

// The start fails in three ways: the command is refused, plain text comes where the handshake
// should, or the connection closes after the go-ahead.
INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpScriptedTlsStart,
    testing::Values(
        TlsStartCase{"Refused", R"({"send": "454 TLS not available\r\n"})"},
        TlsStartCase{"NoHandshake", R"({"send": "220 go ahead\r\n"}, {"send": "not TLS\r\n"})"},
        TlsStartCase{"ClosedAfterGoAhead", R"({"send": "220 go ahead\r\n"}, {"close": 1})"}),
    [](const testing::TestParamInfo<TlsStartCase>& p) { return std::string(p.param.name); });

// The line is 3004 characters with no line end. The 60 s time-out is longer than the 30 s
// ClientLines allows, and LastReply tells the length limit apart from a time-out. The peer exits
// once the failed Connect has closed the connection.
TEST(SmtpScriptedServer, OverlongLineFailsTheConnect) {
    ScriptedServer server(R"({"send": "220 )" + std::string(3000, 'x') + R"("})");
    RecordingSmtp smtp;
    smtp.SetReplyTimeout(60s);
    EXPECT_FALSE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(smtp.LastReply(), "reply line too long");
    server.ClientLines();
}

// The greeting does arrive, so the silence that runs into the 300 ms limit is the missing reply to
// EHLO.
TEST(SmtpScriptedServer, SilenceEndsAtTheReplyTimeOut) {
    // After the script the server only reads: it stays silent until the client closes.
    ScriptedServer server(join({kGreeting, R"({"read": 1})"}));
    RecordingSmtp smtp;
    smtp.SetReplyTimeout(300ms);
    EXPECT_FALSE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(smtp.LastReply(), "no reply from the server");
    smtp.Close();
    server.ClientLines();
}

// The script holds exactly kMaxAuthAttempts rounds of three lines each. One attempt more would
// receive the 221 meant for QUIT and upset the last checks. Connect still returns true: a refused
// login leaves the session open.
TEST(SmtpScriptedServer, RefusedPasswordRepeatsOnlyABoundedNumberOfTimes) {
    std::string round = R"({"read": 1}, {"send": "334 VXNlcm5hbWU6\r\n"},
        {"read": 1}, {"send": "334 UGFzc3dvcmQ6\r\n"},
        {"read": 1}, {"send": "535 5.7.8 refused\r\n"})";
    std::string steps =
        join({kGreeting, R"({"read": 1}, {"send": "250-s\r\n250 AUTH LOGIN\r\n"})"});
    for (int i = 0; i < CSmtp::kMaxAuthAttempts; ++i) {
        steps += ", " + round;
    }
    ScriptedServer server(steps + ", " + kQuit);
    RecordingSmtp smtp;
    smtp.repeatAfterRefusedPassword = true;
    smtp.SetAccount("user", "wrong");
    EXPECT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
    // Round brackets build kMaxAuthAttempts copies of 535; a limit of 3 would give {535, 535,
    // 535}.
    EXPECT_EQ(smtp.refusals, std::vector<int>(CSmtp::kMaxAuthAttempts, 535));
    smtp.Close();
    auto lines = server.ClientLines();
    EXPECT_EQ(countPrefix(lines, "AUTH LOGIN"), static_cast<size_t>(CSmtp::kMaxAuthAttempts));
    EXPECT_EQ(lines.back(), "QUIT");
}

// The loop uses <= because the first try comes on top of the retries: with a limit of 2 there
// would be three MAIL FROM lines. The repeats don't depend on repeatAfterRefusedPassword, which
// stays false here, and the final 530 is the return value.
TEST(SmtpScriptedServer, MailFromRefusedWith530StopsAfterTheBound) {
    std::string steps = join({kGreeting, kEhloOk});
    for (int i = 0; i <= CSmtp::kMaxMailFromRetries; ++i) {
        steps += R"(, {"read": 1}, {"send": "530 5.7.0 authentication required\r\n"})";
    }
    ScriptedServer server(steps + ", " + kQuit);
    RecordingSmtp smtp;
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(smtp.SendMessage(simpleMessage()), 530);
    smtp.Close();
    auto lines = server.ClientLines();
    EXPECT_EQ(countPrefix(lines, "MAIL FROM:"),
              static_cast<size_t>(CSmtp::kMaxMailFromRetries + 1));
    EXPECT_EQ(lines.back(), "QUIT");
}

// The first recipient is refused with 550 and the second accepted with 251, which counts as
// success like 250. One accepted recipient is enough for the message to go out and for SendMessage
// to return 0.
TEST(SmtpScriptedServer, DataIsDotStuffedAndRecipientRefusalsAreReported) {
    ScriptedServer server(join({
        kGreeting,
        kEhloOk,
        R"({"read": 1}, {"send": "250 ok\r\n"})",
        R"({"read": 1}, {"send": "550 no such user\r\n"})",
        R"({"read": 1}, {"send": "251 forwarded\r\n"})",
        R"({"read": 1}, {"send": "354 go ahead\r\n"})",
        R"({"read_data": 1}, {"send": "250 queued\r\n"})",
        R"({"read": 1}, {"close": 1})",
    }));
    RecordingSmtp smtp;
    SmtpMailMessage message = simpleMessage();
    message.toList.push_back({"Second", "second@example.test"});
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(smtp.SendMessage(message), 0);
    // Braces make a vector with the single element 550; round brackets would make 550 zeros.
    EXPECT_EQ(smtp.refusals, std::vector<int>{550});
    smtp.Close();
    auto lines = server.ClientLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "MAIL FROM:<cam@example.test>");
    EXPECT_EQ(lines[2], "RCPT TO:<owner@example.test>");
    EXPECT_EQ(lines[3], "RCPT TO:<second@example.test>");
    EXPECT_EQ(lines[4], "DATA");
    // No command line is empty, so the first empty line in the log is the one between headers and
    // body.
    auto body = std::find(lines.begin(), lines.end(), "");
    ASSERT_NE(body, lines.end());
    // Body lines after the blank line that ends the headers.
    std::vector<std::string> text(body + 1, lines.end());
    ASSERT_GE(text.size(), 5u);
    // A body line that begins with a dot gets a second one, so the lone "." of the message arrives
    // as ".." and can't end the data early. The single "." in text[4] is the real end mark.
    EXPECT_EQ(text[0], "..first line starts with a dot");
    EXPECT_EQ(text[1], "middle");
    EXPECT_EQ(text[2], "..");
    EXPECT_EQ(text[3], "last");
    EXPECT_EQ(text[4], ".");
    EXPECT_EQ(lines.back(), "QUIT");
}

// With its one recipient refused the message has nowhere to go, so DATA must not be sent and the
// 553 is handed back.
TEST(SmtpScriptedServer, AllRecipientsRefusedReturnsTheLastCode) {
    ScriptedServer server(join({
        kGreeting,
        kEhloOk,
        R"({"read": 1}, {"send": "250 ok\r\n"})",
        R"({"read": 1}, {"send": "553 mailbox name not allowed\r\n"})",
        kQuit,
    }));
    RecordingSmtp smtp;
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_EQ(smtp.SendMessage(simpleMessage()), 553);
    smtp.Close();
    EXPECT_EQ(countPrefix(server.ClientLines(), "DATA"), 0u);
}

// A missing recipient, or a CR LF inside an address that would turn its remainder into a separate
// command, is turned down with -1 before MAIL FROM. The connection stays usable, and the log holds
// just EHLO and QUIT.
TEST(SmtpScriptedServer, MessageWithoutSenderOrRecipientSendsNothing) {
    ScriptedServer server(join({kGreeting, kEhloOk, kQuit}));
    RecordingSmtp smtp;
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
    SmtpMailMessage noRecipient = simpleMessage();
    noRecipient.recipientAddress.clear();
    EXPECT_EQ(smtp.SendMessage(noRecipient), -1);
    SmtpMailMessage injectedSender = simpleMessage();
    injectedSender.senderAddress = "cam@example.test>\r\nRCPT TO:<victim@example.test";
    EXPECT_EQ(smtp.SendMessage(injectedSender), -1);
    SmtpMailMessage injectedRecipient = simpleMessage();
    injectedRecipient.recipientAddress = "a@b.test\r\nDATA";
    EXPECT_EQ(smtp.SendMessage(injectedRecipient), -1);
    smtp.Close();
    auto lines = server.ClientLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "QUIT");
}

// The peer reads QUIT and closes instead of answering 221. SendQuit reports that with a non-zero
// result, and the client must count as disconnected afterwards.
TEST(SmtpScriptedServer, ServerClosingAtQuitDoesNotHang) {
    ScriptedServer server(join({kGreeting, kEhloOk, R"({"read": 1}, {"close": 1})"}));
    RecordingSmtp smtp;
    smtp.SetReplyTimeout(20s);
    ASSERT_TRUE(smtp.Connect("127.0.0.1", server.Port()));
    EXPECT_NE(smtp.SendQuit(), 0);
    EXPECT_FALSE(smtp.IsConnected());
    server.ClientLines();
}

TEST(SmtpScriptedServer, StopFlagEndsAWaitAtOnce) {
    // The peer greets, reads one line and then sends nothing more, so without the stop flag the
    // connect would last until the reply time-out.
    ScriptedServer server(join({kGreeting, R"({"read": 1})"}));
    RecordingSmtp smtp;
    std::atomic<bool> stop{false};
    smtp.SetStopFlag(&stop);
    smtp.SetReplyTimeout(60s);
    // The stop comes once the connect waits for the greeting that the server never sends.
    std::atomic<pid_t> waiter{wstest::CurrentThreadId()};
    std::thread stopper([&] {
        wstest::WaitUntilThreadSleeps(waiter);
        stop = true;
    });
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(smtp.Connect("127.0.0.1", server.Port()));
    // The thread must be joined before its object is destroyed, or the program terminates. The
    // check on Connect is therefore EXPECT, which can't return early past this line.
    stopper.join();
    // Far below the 60 s reply time-out: the stop was seen.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    server.ClientLines();
}

}  // namespace
}  // namespace ws::recording
