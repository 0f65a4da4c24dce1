/*
 * Copies the mail settings out of a ConfigBlock into plain values, then hands them to the sender.
 * The send thread therefore works on its own copy and never reads the block.
 */
#include "viewer/recording/MotionMailConfig.h"

#include <limits>

#include "viewer/recording/CSmtp.h"

namespace ws::recording {

namespace {

// The copy loop counts the mail's slots but also indexes the block's, so a differing count must
// stop the build.
static_assert(std::tuple_size_v<decltype(MotionMailSettings::recipientMailAddress)> ==
              ConfigBlock::kRecipients);

// 587 passes through; 0, -1 and 70000 all give the default port.
uint16_t portOf(int value) {
    if (value < 1 || value > std::numeric_limits<uint16_t>::max()) {
        return CSmtp::DefaultPort();
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

MotionMailSettings MotionMailSettingsFrom(const ConfigBlock& settings) {
    MotionMailSettings mail;
    mail.mailSubject = settings.MailSubject.get();
    for (size_t slot = 0; slot < mail.recipientMailAddress.size(); ++slot) {
        mail.recipientMailAddress[slot] = settings.RecipientMailAddress[slot].get();
    }
    mail.senderMailAddress = settings.SenderMailAddress.get();
    mail.smtpServer = settings.SMTPServer.get();
    mail.smtpServerPort = portOf(settings.SMTPServerPort);
    mail.smtpAuth = settings.SMTPAuth != 0;
    mail.smtpAccount = settings.SMTPAccount.get();
    mail.smtpPassword = settings.SMTPPassword.get();
    return mail;
}

int SendMotionMail(MotionMailSender& sender, const ConfigBlock& settings,
                   const std::string& filePath) {
    // A refused start is not reported to the caller; the sender traces it.
    sender.Start(MotionMailSettingsFrom(settings), filePath);
    return 0;
}

}  // namespace ws::recording
