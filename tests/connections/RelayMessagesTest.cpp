// The relay service's XML messages: what goes on the wire and how answers are read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "viewer/connections/RelayMessages.h"
#include "viewer/connections/RelayServerAddress.h"
#include "viewer/connections/RemoteViewThread.h"

namespace {

using namespace ws::connections;

// Compares built relay requests byte for byte with the expected wire text, then feeds reply texts
// to the parsers and checks which fields and pairs come out. Further tests cover finding a picture
// inside an HTTP answer and choosing the relay server from a settings file. The tests share no
// state: each builds its own input, in most of them as a table of cases run through one loop, so a
// new case is normally just a new row.
struct WireCase {
    std::string sent;
    std::string expected;
};

TEST(RelayMessages, GoOutWithoutTheirLastCharacter) {
    // The ends differ by message: Query, Url and Body stop at "</param", while Locate and Media
    // carry the closing ">". Compare whole strings when editing a row, since one character more or
    // less changes what is sent.
    const WireCase cases[] = {
        {relay_message::Query(), "0<param><code value=\"3000\" /></param"},
        {relay_message::Locate("123456789", "10.1.2.3", 40000),
         "0<param><code value=\"1030\" /><id value=\"123456789\" /><lanip value=\"10.1.2.3\" "
         "/><lanport value=\"40000\" /></param>"},
        {relay_message::Media(4), "0<param><code value=\"1080\" /><media value=\"4\" /></param>"},
        {relay_message::Url("/snapshot.jpg"),
         "0<param><code value=\"1100\" /><url value=\"/snapshot.jpg\" /></param"},
        {relay_message::Body(), "0<param><code value=\"1200\" /></param"},
        // A value cannot add attributes or elements.
        {relay_message::Locate("1\" /><x a=\"<&>", "0.0.0.0", 1),
         "0<param><code value=\"1030\" /><id value=\"1&quot; /&gt;&lt;x a=&quot;&lt;&amp;&gt;\" "
         "/><lanip value=\"0.0.0.0\" /><lanport value=\"1\" /></param>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.sent, c.expected);
    }
    // Counted by hand: "0" is 1, "<param>" 7, the code element 21 and "</param" 7, which makes 36;
    // a restored ">" would give 37.
    EXPECT_EQ(relay_message::Query().size(), 36u);
}

TEST(RelayReplyParsing, ReadsEveryKnownKey) {
    // The values also probe conversion: twelve digits of seq are cut to nine, "-12" stays negative
    // because ports are read as signed numbers, and "13x" gives 13 because reading stops at the
    // first non-digit.
    const std::string text =
        "<param><code value=\"1070\" /><seq value=\"123456789012\" /><model value=\"m1\" />"
        "<id value=\"987\" /><type value=\"t\" /><alias value=\"a\" /><ip value=\"127.0.0.9\" />"
        "<port value=\"4321\" /><ackip value=\"127.0.0.8\" /><ackport value=\"11\" />"
        "<lanip value=\"127.0.0.7\" /><lanport value=\"-12\" /><connip value=\"127.0.0.6\" />"
        "<connport value=\"13x\" /></param>";
    RelayReply reply;
    EXPECT_EQ(ParseRelayReply(text, reply), 1);
    EXPECT_EQ(reply.code, 1070);
    EXPECT_EQ(reply.sequence, "123456789") << "cut to its field";
    EXPECT_EQ(reply.model, "m1");
    EXPECT_EQ(reply.identifier, "987");
    EXPECT_EQ(reply.type, "t");
    EXPECT_EQ(reply.alias, "a");
    EXPECT_EQ(reply.address, "127.0.0.9");
    EXPECT_EQ(reply.port, 4321);
    EXPECT_EQ(reply.ackAddress, "127.0.0.8");
    EXPECT_EQ(reply.ackPort, 11);
    EXPECT_EQ(reply.lanAddress, "127.0.0.7");
    EXPECT_EQ(reply.lanPort, -12);
    EXPECT_EQ(reply.connAddress, "127.0.0.6");
    EXPECT_EQ(reply.connPort, 13);
}

TEST(RelayReplyParsing, KeepsWhatTheAnswerLacksAndWhatCameBeforeAnError) {
    struct Case {
        std::string text;
        int code;
        std::string address;
    };
    const Case cases[] = {
        {"<param><code value=\"5000\" /></param>", 5000, "kept"},
        {"<param><code value=\"1070\" /><ip value=\"127.0.0.1\" /><broken", 1070, "127.0.0.1"},
        {"not xml", 7, "kept"},
        {"", 7, "kept"},
        {"<a><code value=\"1\" /><code value=\"2\" /></a>", 1, "kept"},  // first pair wins
        {"<param><code other=\"5\" /></param>", 7, "kept"},
    };
    for (const auto& c : cases) {
        RelayReply reply;
        // The fields are seeded before parsing, so 7 and "kept" in the results prove that the
        // parser left them alone instead of resetting them. A caller that reuses a RelayReply
        // therefore keeps old values for whatever the new answer lacks.
        reply.code = 7;
        reply.address = "kept";
        // The return value is ignored here because the rows mix good and broken texts; what counts
        // is the state of the reply afterwards. In the row ending in "<broken", code and ip were
        // complete before the error and stay.
        ParseRelayReply(c.text, reply);
        EXPECT_EQ(reply.code, c.code) << c.text;
        EXPECT_EQ(reply.address, c.address) << c.text;
    }
}

TEST(RelayReplyParsing, BoundsThePairTable) {
    std::string text = "<p>";
    // Keys have the form element.attribute, so this makes e0.v to e119.v. Pairs are kept in order
    // until the table is full: e99, the hundredth, is found and e100 is not.
    for (int i = 0; i < 120; ++i) {
        text += "<e" + std::to_string(i) + " v=\"" + std::to_string(i) + "\" />";
    }
    text += "<x v=\"" + std::string(300, 'y') + "\" /></p>";
    const RelayPairTable table = ParseRelayPairs(text);
    EXPECT_EQ(table.size(), RelayPairTable::kMaxPairs);
    EXPECT_EQ(table.Lookup("e99.v"), "99");
    EXPECT_FALSE(table.Lookup("e100.v"));

    // The 300-character value above comes after the table is full, so clipping needs a table of
    // its own. Key and value are each cut to 128 characters, and the entry is found under the cut
    // key.
    RelayPairTable small;
    small.Add(std::string(200, 'k'), std::string(200, 'v'));
    EXPECT_EQ(small.Lookup(std::string(128, 'k')), std::string(128, 'v'));
}

TEST(SnapshotAnswers, ThePictureIsTheLastContentLengthBytes) {
    struct Case {
        std::string answer;
        std::size_t offset;  // where the picture begins
        std::size_t length;  // 0: no picture
    };
    // This head is 41 bytes long, yet the first row expects the picture at 1000: the start is
    // counted back from the end, 5000 - 4000, and not from the blank line. In the second row both
    // ways agree, 41 - 3 = 38.
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Length: 4000\r\n\r\n";
    const Case cases[] = {
        {head + std::string(5000 - head.size(), 'j'), 1000, 4000},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", 38, 3},
        {"HTTP/1.0 200 OK\r\n\r\nabc", 0, 0},                        // no length
        {"HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\nabc", 0, 0},  // larger than the answer
        {"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\nabc", 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 0, 0},
        {"Content-Length: 99999999999999999999999", 0, 0},
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.answer.data());
        const auto [picture, length] = SnapshotPicture(bytes, c.answer.size());
        EXPECT_EQ(length, c.length) << c.answer.substr(0, 40);
        if (c.length != 0) {
            // Comparing addresses, not contents, shows that the result points into the answer
            // itself, so the answer's buffer must outlive the picture.
            EXPECT_EQ(picture, bytes + c.offset);
        } else {
            EXPECT_EQ(picture, nullptr);
        }
    }
}

}  // namespace

namespace {

TEST(RelayServiceSettings, ComeFromTheSettingsFileAndFallBack) {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char folder[] = "/tmp/ws-relay-settings-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::filesystem::path ini = std::filesystem::path(folder) / "rivud.ini";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read. One key has spaces around "=" and the other has none; both forms
    // must be read.
    std::ofstream(ini) << "[RelayService]\nHostName = 127.0.0.5\nFallbackAddress=127.0.0.6\n";
    const auto read = ws::connections::ReadRelayServiceSettings(ini);
    EXPECT_EQ(read.hostName, "127.0.0.5");
    EXPECT_EQ(read.fallbackAddress, "127.0.0.6");
    EXPECT_EQ(ws::connections::ResolveRelayServer(read), "127.0.0.5");
    EXPECT_EQ(ws::connections::ResolveRelayServer({"", "127.0.0.6"}), "127.0.0.6");
    const auto missing = ws::connections::ReadRelayServiceSettings(ini.string() + ".none");
    EXPECT_EQ(missing.hostName, "");
    EXPECT_EQ(missing.fallbackAddress, "") << "no built-in server";
    std::filesystem::remove_all(folder);
}

}  // namespace
