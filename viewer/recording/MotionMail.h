#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "viewer/recording/SmtpMailMessage.h"

namespace ws::recording {

// The e-mail alert settings the motion e-mail reads.
struct MotionMailSettings {
    std::string mailSubject;
    std::array<std::string, 16> recipientMailAddress;
    std::string senderMailAddress;
    std::string smtpServer;
    uint16_t smtpServerPort = 25;
    bool smtpAuth = false;
    std::string smtpAccount;
    std::string smtpPassword;
    // A CA file trusted besides the system's store; empty in normal use.
    std::string extraCaFile;
};

// The motion e-mail: one plain-text part naming the new motion file, sent to the
// configured recipients. The outcome is only traced.
class MotionMail {
  public:
    using TraceSink = std::function<void(std::string_view)>;

    static constexpr const char* kBodyText =
        "There is a motion happen. Please look your Wardenscope Utility. ";
    static constexpr const char* kFileNameText = "Motion Record File Name is ";
    static constexpr const char* kNonAsciiPathText = "Data Directory. (set with the utility)";

    static SmtpMailMessage BuildMessage(const MotionMailSettings& settings,
                                        const std::string& filePath,
                                        MailTime created = MailTime::Now());
    // Connects, sends and closes on the calling thread; 0 sent, else the failure code
    // (only for tests: callers ignore it). stop, when raised, ends every wait at once.
    static int Send(const MotionMailSettings& settings, const std::string& filePath,
                    const TraceSink& trace, const std::atomic<bool>* stop = nullptr);
};

// Sends each motion e-mail on a thread of its own, so that a slow server never
// holds up the caller. The destructor stops the sends still running and waits for them
// at most the stop wait; a send that cannot stop sooner (a connect or a name lookup in
// progress) is left to end by itself on its own copies of everything it uses.
class MotionMailSender {
  public:
    static constexpr size_t kMaxRunning = 32;
    static constexpr std::chrono::milliseconds kStopWait{2000};

    // Traces go to the viewer's trace sink until SetTraceSink says otherwise.
    MotionMailSender();
    ~MotionMailSender();
    MotionMailSender(const MotionMailSender&) = delete;
    MotionMailSender& operator=(const MotionMailSender&) = delete;

    void SetTraceSink(MotionMail::TraceSink trace);
    void SetStopWait(std::chrono::milliseconds wait) { stopWait_ = wait; }
    // False (traced) when too many sends are still running.
    bool Start(MotionMailSettings settings, std::string filePath);
    // Waits until every started send has ended.
    void WaitIdle();
    size_t RunningCount();

  private:
    // Shared with the send threads, so that a thread left running never outlives it.
    struct SharedState {
        std::mutex mutex;
        std::condition_variable ended;
        std::atomic<bool> stop{false};
    };
    struct Job {
        std::thread thread;
        std::shared_ptr<bool> done = std::make_shared<bool>(false);  // under the state mutex
    };

    void ReapFinished();

    std::mutex mutex_;
    std::list<Job> jobs_;
    MotionMail::TraceSink trace_;
    std::shared_ptr<SharedState> state_ = std::make_shared<SharedState>();
    std::chrono::milliseconds stopWait_ = kStopWait;
};

}  // namespace ws::recording
