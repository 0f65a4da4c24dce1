/*
 * Sends mail over SMTP as an exchange of one command and one reply at a time. Connect() opens the
 * transport, greets the server, moves to TLS when set or offered, and logs in; SendMessage() then
 * runs MAIL, RCPT and DATA, and Close() ends with QUIT. Commands go through SendCommand(), which
 * returns the reply code, or -1 when no usable reply came, and leaves the text in lastReply_ for
 * Fail() to report. connected_ is set only after a complete greeting and dropped when an exchange
 * breaks, so QUIT is not sent to a server that stopped answering.
 */
#include "viewer/recording/CSmtp.h"

#include <netdb.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "viewer/recording/Base64Codec.h"

namespace ws::recording {

namespace {

constexpr size_t kMaxReplyLines = 100;
constexpr int kMaxChallenges = 4;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The three-digit code of a reply line, or -1 when the line is not a reply line.
int lineCode(std::string_view line) {
    if (line.size() < 3 || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
        return -1;
    }
    int code = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') {
            return -1;
        }
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// Expects the reply as ReadReply() joins it. From "250-AUTH LOGIN" it skips four characters and
// compares only "AUTH", so parameters after the keyword do not matter.
bool offersKeyword(std::string_view reply, std::string_view keyword) {
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find("\r\n", start);
        std::string_view line =
            reply.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.size() > 4) {
            std::string_view word = line.substr(4);
            word = word.substr(0, word.find(' '));
            if (equalsIgnoringCase(word, keyword)) {
                return true;
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 2;
    }
    return false;
}

std::string localHostName() {
    char name[64] = {};
    // The name goes into the EHLO line, hence the check. One byte is held back so that the
    // zero-filled buffer stays terminated when the name is cut.
    if (gethostname(name, sizeof(name) - 1) != 0 || !IsSafeMailAddress(name)) {
        return "localhost";
    }
    return name;
}

}  // namespace

CSmtp::CSmtp() : port_(DefaultPort()) {}

CSmtp::~CSmtp() {
    Close();
    OPENSSL_cleanse(password_.data(), password_.size());
}

uint16_t CSmtp::DefaultPort() {
    servent entry{};
    servent* found = nullptr;
    std::vector<char> buffer(1024);
    if (getservbyname_r("smtp", "tcp", &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr) {
        return ntohs(static_cast<uint16_t>(found->s_port));
    }
    return 25;
}

// The result matters to AuthLogin() after a 535, where 0 means no further attempt; SendMessage()
// ignores it.
int CSmtp::OnRefused(int, const std::string&) {
    return 0;
}

void CSmtp::OnError(int, const std::string& text) {
    if (!text.empty()) {
        Trace("SmtpError: " + text + "\r\n");
    }
}

void CSmtp::OnReply(const std::string&, int, const std::string&) {}

bool CSmtp::OnSendProgress(std::string_view, size_t, size_t) {
    return true;
}

void CSmtp::Trace(std::string_view text) const {
    if (trace_) {
        trace_(text);
    }
}

void CSmtp::SetAccount(std::string account, std::string password) {
    OPENSSL_cleanse(password_.data(), password_.size());
    account_ = std::move(account);
    password_ = std::move(password);
}

int CSmtp::Fail(int code) {
    OnError(code, lastReply_);
    return code;
}

void CSmtp::Disconnect() {
    connected_ = false;
    extended_ = false;
    offersStartTls_ = false;
    // Bytes left from this connection would otherwise be read as the start of the next server's
    // reply.
    received_.clear();
    transport_.Close();
}

bool CSmtp::ReadLine(std::string& line, SmtpTransport::Clock::time_point deadline) {
    char buffer[kMaxReplyLine];
    while (true) {
        size_t end = received_.find('\n');
        if (end != std::string::npos && end <= kMaxReplyLine) {
            line = received_.substr(0, end);
            received_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return true;
        }
        if (received_.size() >= kMaxReplyLine) {
            lastReply_ = "reply line too long";
            return false;
        }
        long got = transport_.Receive(buffer, sizeof(buffer), deadline);
        if (got <= 0) {
            lastReply_ = got == 0 ? "connection closed by the server" : "no reply from the server";
            return false;
        }
        received_.append(buffer, static_cast<size_t>(got));
    }
}

// Collects the lines of one reply under a single deadline: "250-a" followed by "250 b" returns 250
// and leaves both in lastReply_, joined by CRLF and with their codes. Lines with differing codes
// count as malformed.
int CSmtp::ReadReply(SmtpTransport::Clock::time_point deadline) {
    std::string text;
    int code = -1;
    for (size_t count = 0; count < kMaxReplyLines; ++count) {
        std::string line;
        if (!ReadLine(line, deadline)) {
            return -1;
        }
        int thisCode = lineCode(line);
        if (thisCode < 0 || (code >= 0 && thisCode != code)) {
            lastReply_ = "malformed reply";
            return -1;
        }
        code = thisCode;
        if (!text.empty()) {
            text.append("\r\n");
        }
        text.append(line);
        if (line.size() == 3 || line[3] == ' ') {
            lastReply_ = std::move(text);
            return code;
        }
    }
    lastReply_ = "reply too long";
    return -1;
}

// Short data goes out at once without a progress call. Longer data is cut into pieces, each with a
// fresh deadline, so a large mail may take longer than replyTimeout_ in all as long as each piece
// gets through in time.
bool CSmtp::SendData(std::string_view data) {
    auto deadline = SmtpTransport::Clock::now() + replyTimeout_;
    if (data.size() <= kSendPiece) {
        return transport_.SendAll(data, deadline);
    }
    for (size_t sent = 0; sent < data.size();) {
        size_t piece = std::min(kSendPiece, data.size() - sent);
        if (!transport_.SendAll(data.substr(sent, piece), deadline)) {
            return false;
        }
        sent += piece;
        if (!OnSendProgress(data, sent, data.size())) {
            return false;
        }
        deadline = SmtpTransport::Clock::now() + replyTimeout_;
    }
    return true;
}

int CSmtp::SendCommand(std::string_view command) {
    if (!transport_.IsOpen()) {
        lastReply_ = "not connected";
        return -1;
    }
    int code = -1;
    // An empty command sends nothing and just waits for a reply, which Connect() uses for the
    // server's opening line. Before a real command, unread input is dropped, because it would be
    // taken for the answer to this one.
    if (!command.empty()) {
        received_.clear();
        if (!SendData(command)) {
            lastReply_ = "cannot send to the server";
            connected_ = false;
            return -1;
        }
    }
    code = ReadReply(SmtpTransport::Clock::now() + replyTimeout_);
    if (code < 0) {
        connected_ = false;
        return -1;
    }
    std::string name(command.substr(0, command.find_first_of(" \r")));
    OnReply(name, code, lastReply_);
    return code;
}

bool CSmtp::Greet() {
    const std::string& host = hostName_.empty() ? localHostName() : hostName_;
    extended_ = false;
    int code = -1;
    if (useEhlo_) {
        code = SendCommand("EHLO " + host + "\r\n");
        extended_ = code == 250;
        if (code < 0) {
            Fail(code);
            return false;
        }
    }
    // HELO follows a refused EHLO as well as a disabled one, but not a broken exchange, which has
    // returned above.
    if (!extended_) {
        code = SendCommand("HELO " + host + "\r\n");
        if (code != 250) {
            Fail(code);
            return false;
        }
    }
    offersStartTls_ = extended_ && offersKeyword(lastReply_, "STARTTLS");
    return true;
}

bool CSmtp::StartTls(const std::string& server) {
    std::string error;
    if (!transport_.StartTls(server, extraCaFile_, SmtpTransport::Clock::now() + replyTimeout_,
                             error)) {
        lastReply_ = "TLS failed: " + error;
        return false;
    }
    return true;
}

bool CSmtp::Connect(const std::string& server, uint16_t port) {
    Trace(server + "\r\n");
    Close();
    port_ = port != 0 ? port : DefaultPort();
    lastReply_.clear();
    if (!transport_.Connect(server, port_, connectTimeout_)) {
        lastReply_ = "cannot connect to the server";
        Fail(-1);
        return false;
    }
    // Port 465 expects TLS from the first byte, so the handshake comes before the server's opening
    // line is read.
    bool implicitTls = implicitTls_ || port_ == 465;
    if (implicitTls && !StartTls(server)) {
        Fail(-1);
        Disconnect();
        return false;
    }
    int code = SendCommand({});
    if (code != 220) {
        Fail(code);
        Disconnect();
        return false;
    }
    if (!Greet()) {
        Disconnect();
        return false;
    }
    if (offersStartTls_ && !transport_.IsTls()) {
        code = SendCommand("STARTTLS\r\n");
        if (code != 220) {
            Fail(code);
            Disconnect();
            return false;
        }
        // Anything received before the handshake came unencrypted and must not count as a reply
        // inside TLS. The second Greet() is needed because what the server offered before does not
        // carry over to the encrypted session.
        received_.clear();
        if (!StartTls(server) || !Greet()) {
            Fail(-1);
            Disconnect();
            return false;
        }
    }
    // From here on Close() sends QUIT. A refused login does not change the result: SendMessage()
    // logs in again if MAIL FROM is answered with 530.
    connected_ = true;
    if (extended_) {
        AuthLogin();
    }
    return true;
}

// Returns a pointer to the member, so the password is not copied here. index is the number of
// challenges already answered in this attempt and decides only when the wording does not: an
// unknown first one gets the account, an unknown second one the password, and a later one null,
// which makes AuthLogin() cancel.
const std::string* CSmtp::ChallengeAnswer(const std::string& challenge, int index) const {
    if (equalsIgnoringCase(challenge, "Username:")) {
        return &account_;
    }
    if (equalsIgnoringCase(challenge, "Password:")) {
        return &password_;
    }
    // Servers word the two challenges differently ("User Name", "Password\0"):
    // recognise them by their first letters, else by their order.
    std::string letters;
    for (char ch : challenge) {
        if (std::isalpha(static_cast<unsigned char>(ch))) {
            letters.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        }
    }
    if (letters.rfind("user", 0) == 0) {
        return &account_;
    }
    if (letters.rfind("pass", 0) == 0) {
        return &password_;
    }
    if (index == 0) {
        return &account_;
    }
    if (index == 1) {
        return &password_;
    }
    return nullptr;
}

void CSmtp::CancelAuth() {
    // "*" ends the exchange, so that the next command is not taken for an answer.
    std::string reply = lastReply_;
    // SendCommand() overwrites lastReply_, while the caller's Fail() is to report the challenge
    // that ended the login.
    SendCommand("*\r\n");
    lastReply_ = std::move(reply);
}

int CSmtp::AuthLogin() {
    if (account_.empty()) {
        return 0;
    }
    Base64Codec codec;
    for (int attempt = 1;; ++attempt) {
        int code = SendCommand("AUTH LOGIN\r\n");
        if (code != 334) {
            OnRefused(code, lastReply_);
            return Fail(code);
        }
        for (int challenges = 0; code == 334; ++challenges) {
            std::string_view challenge(lastReply_);
            // Drops the "334 " in front. A bare "334" is shorter, hence the min; it decodes to an
            // empty challenge, which is then answered by its order.
            challenge.remove_prefix(std::min<size_t>(4, challenge.size()));
            if (challenges == kMaxChallenges || !codec.Decode(challenge)) {
                CancelAuth();
                return Fail(334);
            }
            const std::string* answerText = ChallengeAnswer(codec.DecodedText(), challenges);
            if (answerText == nullptr) {
                CancelAuth();
                return Fail(334);
            }
            codec.Encode(*answerText);
            std::string answer = codec.EncodedOutput() + "\r\n";
            code = SendCommand(answer);
            OPENSSL_cleanse(answer.data(), answer.size());
            codec.Clear();
        }
        if (code == 235) {
            return 0;
        }
        // The exchange starts over only if OnRefused() asks for it. It is called on the last
        // attempt too, as the attempt count is tested after it.
        if (code == 535 && OnRefused(code, lastReply_) != 0 && attempt < kMaxAuthAttempts) {
            continue;
        }
        return Fail(code);
    }
}

int CSmtp::SendMessage(const SmtpMailMessage& message) {
    if (!IsSafeMailAddress(message.senderAddress)) {
        if (!message.senderAddress.empty()) {
            OnError(-1, "sender address refused: not a plain address");
        }
        return -1;
    }
    std::vector<std::string> recipients;
    // An address that fails the check is reported and left out rather than ending the send; a
    // repeated address gets its own RCPT TO.
    auto addRecipient = [&](const std::string& address) {
        if (address.empty()) {
            return;
        }
        if (!IsSafeMailAddress(address)) {
            OnError(-1, "recipient address refused: not a plain address");
            return;
        }
        recipients.push_back(address);
    };
    addRecipient(message.recipientAddress);
    for (const SmtpAddress& entry : message.toList) {
        addRecipient(entry.address);
    }
    for (const SmtpAddress& entry : message.ccList) {
        addRecipient(entry.address);
    }
    if (recipients.empty()) {
        return -1;
    }

    const std::string mailFrom = "MAIL FROM:<" + message.senderAddress + ">\r\n";
    int code = SendCommand(mailFrom);
    // 530 asks for authentication: log in and repeat the command, whose new reply decides,
    // whatever AuthLogin() returned.
    for (int retry = 0; code == 530 && retry < kMaxMailFromRetries; ++retry) {
        AuthLogin();
        code = SendCommand(mailFrom);
    }
    if (code != 250) {
        return Fail(code);
    }

    // One accepted recipient is enough to go on; refusals are reported through OnRefused(). A
    // negative code means the exchange is broken, so the remaining addresses are not tried.
    int accepted = 0;
    for (const std::string& address : recipients) {
        code = SendCommand("RCPT TO:<" + address + ">\r\n");
        if (code == 250 || code == 251) {
            ++accepted;
        } else if (code < 0) {
            return Fail(code);
        } else {
            OnRefused(code, lastReply_);
        }
    }
    if (accepted == 0) {
        return Fail(code);
    }

    code = SendCommand("DATA\r\n");
    if (code != 354) {
        return Fail(code);
    }
    // The closing dot has to stand alone on its line and be added after the stuffing, which would
    // double it: a text "Hi" goes out as "Hi\r\n.\r\n". SendCommand() then sends the mail like a
    // command and reads the 250 that accepts it.
    std::string payload = DotStuff(NormalizeLineEnds(message.Render()));
    if (payload.size() < 2 || payload.compare(payload.size() - 2, 2, "\r\n") != 0) {
        payload.append("\r\n");
    }
    payload.append(".\r\n");
    code = SendCommand(payload);
    if (code != 250) {
        return Fail(code);
    }
    return 0;
}

int CSmtp::SendQuit() {
    if (!connected_) {
        return 0;
    }
    int code = SendCommand("QUIT\r\n");
    // Cleared whatever the reply is, so that a following Close() does not send QUIT again.
    connected_ = false;
    if (code != 221) {
        return Fail(code);
    }
    return 0;
}

void CSmtp::Close() {
    if (connected_) {
        SendQuit();
    }
    Disconnect();
}

}  // namespace ws::recording
