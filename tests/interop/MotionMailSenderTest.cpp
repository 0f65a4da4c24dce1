// The motion e-mail sender's end while a connect cannot be stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

#include "platform/FileDescriptor.h"
#include "viewer/recording/MotionMail.h"

namespace ws::recording {
namespace {

using namespace std::chrono_literals;

// A loopback listener that never accepts, its queue filled, so that a further connect
// waits for its SYN to be answered.
class FullListener {
  public:
    FullListener() {
        listener_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        EXPECT_EQ(bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(listener_.get(), 0), 0);
        EXPECT_EQ(getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        for (int i = 0; i < 4; ++i) {
            platform::FileDescriptor filler(
                socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            connect(filler.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address));
            fillers_.push_back(std::move(filler));
        }
    }

    uint16_t Port() const { return port_; }

  private:
    platform::FileDescriptor listener_;
    uint16_t port_ = 0;
    std::vector<platform::FileDescriptor> fillers_;  // closed before the listener
};

TEST(MotionMailSender, EndsWithoutWaitingOutAConnectThatCannotStop) {
    FullListener listener;
    MotionMailSettings settings;
    settings.recipientMailAddress[0] = "owner@example.test";
    settings.senderMailAddress = "viewer@example.test";
    settings.smtpServer = "127.0.0.1";
    settings.smtpServerPort = listener.Port();
    auto started = std::chrono::steady_clock::now();
    {
        MotionMailSender sender;
        sender.SetTraceSink({});
        sender.SetStopWait(100ms);
        ASSERT_TRUE(sender.Start(settings, "/data/Motion_x.avi"));
    }
    // The connect alone may take its whole 30 s time-out; the sender did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
}  // namespace ws::recording
