/*
 * Checks the message that MotionMail::BuildMessage makes from the mail settings and the path of a
 * recording. The tests look at how filled recipient slots become one main recipient and a further
 * list, how the path appears in the text part, and what comes out without a recipient. Nothing is
 * sent, and the paths need not exist.
 */
#include <gtest/gtest.h>

#include <string>

#include "viewer/recording/MotionMail.h"

namespace ws::recording {
namespace {

// Slots 2, 5 and 9 are filled and slot 0 stays empty, so code that takes slot 0 as the recipient
// or stops at the first gap fails the tests.
MotionMailSettings settingsWithSlots() {
    MotionMailSettings settings;
    settings.mailSubject = "Motion!";
    settings.senderMailAddress = "viewer@example.test";
    settings.recipientMailAddress[2] = "two@example.test";
    settings.recipientMailAddress[5] = "five@example.test";
    settings.recipientMailAddress[9] = "nine@example.test";
    return settings;
}

TEST(MailMotionMessage, FirstFilledSlotIsTheRecipientAndTheRestFollowInOrder) {
    SmtpMailMessage message = MotionMail::BuildMessage(settingsWithSlots(), "/rec/Motion_1.avi");
    EXPECT_EQ(message.recipientAddress, "two@example.test");
    EXPECT_EQ(message.recipientName, "two@example.test");
    ASSERT_EQ(message.toList.size(), 2u);
    EXPECT_EQ(message.toList[0].address, "five@example.test");
    EXPECT_EQ(message.toList[1].address, "nine@example.test");
    EXPECT_EQ(message.senderName, "viewer@example.test");
    EXPECT_EQ(message.senderAddress, "viewer@example.test");
    EXPECT_EQ(message.subject, "Motion!");
    EXPECT_TRUE(message.attachments.empty());
    ASSERT_EQ(message.parts.size(), 1u);
    EXPECT_EQ(message.parts[0].contentType, "text/plain");
    EXPECT_EQ(message.parts[0].charset, "UTF-8");
    EXPECT_EQ(message.parts[0].encoding, SmtpEncoding::Choose);
    EXPECT_FALSE(message.messageId.empty());
}

struct BodyCase {
    const char* name;
    std::string path;
    std::string tail;
};

class MailMotionBody : public testing::TestWithParam<BodyCase> {};

TEST_P(MailMotionBody, NamesTheFileOrTheDataDirectory) {
    SmtpMailMessage message = MotionMail::BuildMessage(settingsWithSlots(), GetParam().path);
    EXPECT_EQ(message.parts[0].text,
              "There is a motion happen. Please look your Wardenscope Utility. "
              "Motion Record File Name is " +
                  GetParam().tail);
}

// A plain ASCII path is quoted as it is, spaces included, and an empty path leaves the sentence
// without an ending. One byte outside ASCII or one control character replaces the whole path, not
// just that character, with the fixed phrase.
INSTANTIATE_TEST_SUITE_P(
    Paths, MailMotionBody,
    testing::Values(BodyCase{"Ascii", "/home/u/Record/Camera 1/Motion_x.avi",
                             "/home/u/Record/Camera 1/Motion_x.avi"},
                    BodyCase{"Empty", "", ""},
                    BodyCase{"NonAscii", "/home/u/Aufnahmen \xc3\xbc/Motion_x.avi",
                             "Data Directory. (set with the utility)"},
                    BodyCase{"ControlCharacter", "/home/u/a\nb.avi",
                             "Data Directory. (set with the utility)"}),
    [](const testing::TestParamInfo<BodyCase>& p) { return std::string(p.param.name); });

// The message is still built without a recipient, so a caller can recognise this case by the empty
// recipientAddress.
TEST(MailMotionMessage, NoRecipientLeavesTheMessageWithoutAddress) {
    MotionMailSettings settings;
    settings.senderMailAddress = "viewer@example.test";
    SmtpMailMessage message = MotionMail::BuildMessage(settings, "/x.avi");
    EXPECT_TRUE(message.recipientAddress.empty());
    EXPECT_TRUE(message.toList.empty());
}

}  // namespace
}  // namespace ws::recording
