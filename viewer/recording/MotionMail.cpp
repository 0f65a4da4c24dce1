/*
 * Builds the motion e-mail and sends it through CSmtp, either on the calling thread or on a thread
 * per mail. MotionMailSender keeps a list of jobs under mutex_, while the send threads touch only
 * the shared state: its stop flag, and its mutex and condition for reporting that they are done.
 * Where both mutexes are held, mutex_ is taken first. Finished threads are joined lazily, at the
 * next Start or RunningCount.
 */
#include "viewer/recording/MotionMail.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

#include "viewer/recording/CSmtp.h"
#include "viewer/shell/DebugTrace.h"

namespace ws::recording {

namespace {

bool isPlainAscii(std::string_view path) {
    for (char ch : path) {
        auto byte = static_cast<uint8_t>(ch);
        if (byte < 32 || byte > 127) {
            return false;
        }
    }
    return true;
}

// Twelve random bytes give 24 hex digits before ".motion@" and the host name. Returns an empty id
// when the system yields no random bytes.
std::string newMessageId() {
    uint8_t random[12] = {};
    if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
        return {};
    }
    std::string id;
    for (uint8_t byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", byte);
        id.append(hex);
    }
    char host[64] = {};
    // One byte is held back so that the name stays terminated even when it is cut. A host name
    // that fails the address check is replaced, since it becomes part of the message id.
    if (gethostname(host, sizeof(host) - 1) != 0 || !IsSafeMailAddress(host)) {
        std::snprintf(host, sizeof(host), "localhost");
    }
    return id + ".motion@" + host;
}

// A client whose errors go to the mail trace.
class TracedSmtp : public CSmtp {
  public:
    explicit TracedSmtp(const MotionMail::TraceSink& trace) { SetTraceSink(trace); }
};

}  // namespace

SmtpMailMessage MotionMail::BuildMessage(const MotionMailSettings& settings,
                                         const std::string& filePath, MailTime created) {
    SmtpMailMessage message(created);
    message.subject = settings.mailSubject;
    message.senderName = settings.senderMailAddress;
    message.senderAddress = settings.senderMailAddress;
    message.messageId = newMessageId();
    bool first = true;
    // The first filled slot becomes the main recipient and later ones go to toList: with slots "",
    // "a", "b", "a" is the recipient and "b" is listed. Gaps between slots do no harm.
    for (const std::string& slot : settings.recipientMailAddress) {
        if (slot.empty()) {
            continue;
        }
        if (first) {
            message.recipientName = slot;
            message.recipientAddress = slot;
            first = false;
        } else {
            message.toList.push_back({slot, slot});
        }
    }
    SmtpMessagePart part;
    part.contentType = "text/plain";
    part.charset = "UTF-8";
    part.encoding = SmtpEncoding::Choose;
    part.text = std::string(kBodyText) + kFileNameText;
    if (!filePath.empty()) {
        // One byte outside 32 to 127, such as a tab or part of a UTF-8 letter, replaces the whole
        // path with the fixed text.
        part.text += isPlainAscii(filePath) ? filePath : kNonAsciiPathText;
    }
    message.parts.push_back(std::move(part));
    return message;
}

int MotionMail::Send(const MotionMailSettings& settings, const std::string& filePath,
                     const TraceSink& trace, const std::atomic<bool>* stop) {
    SmtpMailMessage message = BuildMessage(settings, filePath);
    TracedSmtp smtp(trace);
    smtp.SetStopFlag(stop);
    smtp.SetExtraCaFile(settings.extraCaFile);
    if (settings.smtpAuth) {
        smtp.SetAccount(settings.smtpAccount, settings.smtpPassword);
    }
    if (trace) {
        char line[512];
        // A long server name is cut to fit the buffer.
        std::snprintf(line, sizeof(line), "m_SMTPServer is %s, m_SMTPServerPort is %d\r\n",
                      settings.smtpServer.c_str(), settings.smtpServerPort);
        trace(line);
    }
    if (!smtp.Connect(settings.smtpServer, settings.smtpServerPort)) {
        if (trace) {
            trace("mail.Connect failed");
        }
        return -1;
    }
    int result = smtp.SendMessage(message);
    smtp.Close();
    return result;
}

MotionMailSender::MotionMailSender() : trace_([](std::string_view text) { DebugTrace(text); }) {}

// Raises stop first so that running sends can end early, then joins those that finish and detaches
// the rest.
MotionMailSender::~MotionMailSender() {
    state_->stop = true;
    std::list<Job> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    // One deadline covers all jobs, so the total wait stays near stopWait_ however many are
    // running.
    auto deadline = std::chrono::steady_clock::now() + stopWait_;
    std::unique_lock stateLock(state_->mutex);
    for (Job& job : jobs) {
        state_->ended.wait_until(stateLock, deadline, [&job] { return *job.done; });
        bool done = *job.done;
        // The state mutex is released around the join, so other sends can mark themselves done
        // meanwhile.
        stateLock.unlock();
        if (done) {
            job.thread.join();
        } else {
            job.thread.detach();
        }
        stateLock.lock();
    }
}

void MotionMailSender::SetTraceSink(MotionMail::TraceSink trace) {
    std::lock_guard lock(mutex_);
    trace_ = std::move(trace);
}

bool MotionMailSender::Start(MotionMailSettings settings, std::string filePath) {
    std::lock_guard lock(mutex_);
    // Joining finished sends first keeps them from counting against kMaxRunning.
    ReapFinished();
    if (jobs_.size() >= kMaxRunning) {
        if (trace_) {
            // The sink runs with mutex_ held here, so it must not call back into Start,
            // SetTraceSink or RunningCount.
            trace_("mail not sent: too many mails still being sent");
        }
        return false;
    }
    Job& job = jobs_.emplace_back();
    // The thread owns its settings, path and sink, and shares done and state, so it never needs
    // the sender itself. A later SetTraceSink does not reach sends already started.
    job.thread = std::thread([settings = std::move(settings), filePath = std::move(filePath),
                              trace = trace_, done = job.done, state = state_] {
        MotionMail::Send(settings, filePath, trace, &state->stop);
        std::lock_guard stateLock(state->mutex);
        *done = true;
        state->ended.notify_all();
    });
    return true;
}

void MotionMailSender::WaitIdle() {
    std::list<Job> finished;
    {
        std::lock_guard lock(mutex_);
        // The jobs are taken out under the lock and joined without it, so Start is not blocked
        // meanwhile. Sends started after the swap are not waited for.
        finished.swap(jobs_);
    }
    for (Job& job : finished) {
        job.thread.join();
    }
}

size_t MotionMailSender::RunningCount() {
    std::lock_guard lock(mutex_);
    ReapFinished();
    return jobs_.size();
}

// The caller must hold mutex_. A job marked done has only its final notify and unlock left, so the
// join is brief.
void MotionMailSender::ReapFinished() {
    for (auto job = jobs_.begin(); job != jobs_.end();) {
        bool done = false;
        {
            std::lock_guard stateLock(state_->mutex);
            done = *job->done;
        }
        if (done) {
            job->thread.join();
            job = jobs_.erase(job);
        } else {
            ++job;
        }
    }
}

}  // namespace ws::recording
