/*
 * Checks how MotionMailSettingsFrom turns a ConfigBlock into MotionMailSettings. One test fills a
 * block by hand and compares the result field by field; a parameterised one feeds in port numbers
 * and expects either the same number or CSmtp::DefaultPort(). Each test builds its own block, so
 * they share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "viewer/recording/CSmtp.h"
#include "viewer/recording/MotionMailConfig.h"

namespace ws::recording {
namespace {

TEST(MailMotionConfig, CopiesEveryMailSettingOfTheBlock) {
    ConfigBlock block;
    block.MailSubject = "Motion!";
    block.RecipientMailAddress[0] = "zero@example.test";
    block.RecipientMailAddress[15] = "fifteen@example.test";
    block.SenderMailAddress = "viewer@example.test";
    block.SMTPServer = "mail.example.test";
    block.SMTPServerPort = 587;
    block.SMTPAuth = 1;
    block.SMTPAccount = "account";
    block.SMTPPassword = "secret";

    MotionMailSettings mail = MotionMailSettingsFrom(block);
    EXPECT_EQ(mail.mailSubject, "Motion!");
    EXPECT_EQ(mail.recipientMailAddress[0], "zero@example.test");
    EXPECT_EQ(mail.recipientMailAddress[15], "fifteen@example.test");
    // The first and last slots are filled, so the fourteen between them show that addresses keep
    // their slot number and are not moved together.
    for (size_t slot = 1; slot < 15; ++slot) {
        EXPECT_TRUE(mail.recipientMailAddress[slot].empty()) << slot;
    }
    EXPECT_EQ(mail.senderMailAddress, "viewer@example.test");
    EXPECT_EQ(mail.smtpServer, "mail.example.test");
    EXPECT_EQ(mail.smtpServerPort, 587);
    EXPECT_TRUE(mail.smtpAuth);
    EXPECT_EQ(mail.smtpAccount, "account");
    EXPECT_EQ(mail.smtpPassword, "secret");
    EXPECT_TRUE(mail.extraCaFile.empty());

    block.SMTPAuth = 0;
    EXPECT_FALSE(MotionMailSettingsFrom(block).smtpAuth);
}

struct PortCase {
    int setting;
    int expected;  // 0: the default SMTP port
};

class MailMotionConfigPort : public testing::TestWithParam<PortCase> {};

TEST_P(MailMotionConfigPort, KeepsValidPortsAndDefaultsTheRest) {
    ConfigBlock block;
    block.SMTPServerPort = GetParam().setting;
    uint16_t expected = GetParam().expected == 0 ? CSmtp::DefaultPort()
                                                 : static_cast<uint16_t>(GetParam().expected);
    EXPECT_EQ(MotionMailSettingsFrom(block).smtpServerPort, expected);
}

// The limits 1 and 65535 must pass unchanged. The values outside show that the range is checked
// before narrowing to 16 bits: a bare cast would turn -1 into 65535 and 70000 into 4464.
INSTANTIATE_TEST_SUITE_P(Ports, MailMotionConfigPort,
                         testing::Values(PortCase{25, 25}, PortCase{1, 1}, PortCase{65535, 65535},
                                         PortCase{0, 0}, PortCase{-1, 0}, PortCase{65536, 0},
                                         PortCase{70000, 0}));

}  // namespace
}  // namespace ws::recording
