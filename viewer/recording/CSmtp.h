#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "viewer/recording/SmtpMailMessage.h"
#include "viewer/recording/SmtpTransport.h"

namespace ws::recording {

// SMTP client for one message: greeting, EHLO (HELO fall-back), STARTTLS when offered,
// AUTH LOGIN, MAIL FROM, RCPT TO, DATA, QUIT. Synchronous, on the caller's thread.
// Neither commands nor AUTH payloads are ever traced.
class CSmtp {
  public:
    using TraceSink = std::function<void(std::string_view)>;

    static constexpr int kMaxAuthAttempts = 3;
    static constexpr int kMaxMailFromRetries = 3;
    static constexpr size_t kMaxReplyLine = 1024;
    static constexpr size_t kSendPiece = 1024;

    CSmtp();
    virtual ~CSmtp();
    CSmtp(const CSmtp&) = delete;
    CSmtp& operator=(const CSmtp&) = delete;

    // A refused recipient or authentication step; nonzero after 535 repeats AUTH LOGIN.
    virtual int OnRefused(int code, const std::string& text);
    // Traces "SmtpError: <text>".
    virtual void OnError(int code, const std::string& text);
    virtual void OnReply(const std::string& command, int code, const std::string& text);
    // Called after every piece of a command longer than one piece; false gives up.
    virtual bool OnSendProgress(std::string_view data, size_t sent, size_t total);

    // True when connected and greeted; a port of 0 is the default port.
    bool Connect(const std::string& server, uint16_t port);
    // 0 sent, -1 nothing to send (or connection lost), else the failing reply code.
    int SendMessage(const SmtpMailMessage& message);
    // Sends QUIT when connected and closes the connection.
    void Close();
    // Sends the command (none when empty) and reads the whole reply: its code, or -1.
    int SendCommand(std::string_view command);
    // 0 authenticated (or no account), else the failing code.
    int AuthLogin();
    int SendQuit();

    void SetAccount(std::string account, std::string password);
    void SetReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout_ = timeout; }
    // A CA file trusted besides the system's store (a private mail server's CA).
    void SetExtraCaFile(std::string path) { extraCaFile_ = std::move(path); }
    // TLS from the first byte (port 465) instead of STARTTLS.
    void SetImplicitTls(bool implicitTls) { implicitTls_ = implicitTls; }
    void SetHostName(std::string hostName) { hostName_ = std::move(hostName); }
    void SetTraceSink(TraceSink sink) { trace_ = std::move(sink); }
    // Raised from another thread, makes every wait end at once.
    void SetStopFlag(const std::atomic<bool>* stop) { transport_.SetStopFlag(stop); }

    static uint16_t DefaultPort();
    uint16_t Port() const { return port_; }
    const std::string& LastReply() const { return lastReply_; }
    bool IsConnected() const { return connected_; }
    bool IsExtended() const { return extended_; }
    bool IsTls() const { return transport_.IsTls(); }

  protected:
    void Trace(std::string_view text) const;

  private:
    bool Greet();
    bool StartTls(const std::string& server);
    const std::string* ChallengeAnswer(const std::string& challenge, int index) const;
    void CancelAuth();
    int ReadReply(SmtpTransport::Clock::time_point deadline);
    bool ReadLine(std::string& line, SmtpTransport::Clock::time_point deadline);
    bool SendData(std::string_view data);
    void Disconnect();
    int Fail(int code);

    bool useEhlo_ = true;
    std::chrono::milliseconds replyTimeout_{std::chrono::seconds(30)};
    std::chrono::milliseconds connectTimeout_{std::chrono::seconds(30)};
    uint16_t port_;
    std::string account_;
    std::string password_;
    std::string extraCaFile_;
    std::string hostName_;
    bool implicitTls_ = false;
    SmtpTransport transport_;
    std::string lastReply_;
    std::string received_;  // bytes read past the last reply line
    bool connected_ = false;
    bool extended_ = false;
    bool offersStartTls_ = false;
    TraceSink trace_;
};

}  // namespace ws::recording
