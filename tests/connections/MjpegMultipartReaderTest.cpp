// The multipart MJPEG reader over streams of ffmpeg's multipart muxer.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "DecoderFixtures.h"
#include "MemoryByteSource.h"
#include "viewer/connections/MjpegMultipartReader.h"

namespace ws {
namespace {

// A file that cannot be opened gives an empty string and no error; the test notices when it looks
// for the length header.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// nth counts from 0, so 1 changes the second occurrence. With too few occurrences the assertion
// leaves only this function, with the text unchanged, and the caller goes on.
void ReplaceNth(std::string& text, const std::string& what, const std::string& with, int nth) {
    std::size_t at = 0;
    for (int i = 0; i <= nth; ++i) {
        // Searching on from one byte past the last match keeps the same match from being counted
        // twice.
        at = text.find(what, i == 0 ? 0 : at + 1);
        ASSERT_NE(at, std::string::npos);
    }
    text.replace(at, what.size(), with);
}

// The stream is made once for the suite and shared, so a test has to change a copy of it.
class MjpegMultipartStream : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        const std::string jpegs = dir_->file("in.mjpeg");
        const std::string parts = dir_->file("in.mpjpeg");
        ASSERT_TRUE(test::MakeStream(jpegs, 160, 120, 6, test::MjpegOptions()));
        // Copying the codec data leaves the pictures as they are, so the packets of the input file
        // are the exact bytes that the parts must deliver.
        ASSERT_TRUE(
            test::Run("ffmpeg -nostdin -y -v error -i " + jpegs + " -c copy -f mpjpeg " + parts));
        jpegs_ = test::ReadPackets(jpegs);
        stream_ = ReadFile(parts);
    }
    static void TearDownTestSuite() { delete dir_; }

    static inline test::TempDir* dir_ = nullptr;
    static inline std::vector<std::vector<uint8_t>> jpegs_;
    static inline std::string stream_;
};

// A result of 0 stands for the size of the original picture and also turns on the comparison of
// its bytes; other results are checked by value alone.
struct Expected {
    long result;  // count, kOversized or kFailed; 0 = the part as ffmpeg made it
    bool motion = false;
};

TEST_F(MjpegMultipartStream, ReadsEveryPartAndSurvivesWhatAServerGetsWrong) {
    // Without pictures the end iterator of max_element would be dereferenced below, and the
    // expected lists count on six parts.
    ASSERT_EQ(jpegs_.size(), 6U);
    ASSERT_NE(stream_.find("Content-length: "), std::string::npos) << "ffmpeg's own spelling";
    const long largest =
        static_cast<long>(std::max_element(jpegs_.begin(), jpegs_.end(), [](auto& a, auto& b) {
                              return a.size() < b.size();
                          })->size());
    const long first = static_cast<long>(jpegs_[0].size());
    const auto part = [](long result, bool motion = false) { return Expected{result, motion}; };
    struct Case {
        const char* name;
        // Null leaves the stream as the muxer wrote it.
        std::function<void(std::string&)> change;
        std::size_t chunk;
        std::size_t buffer;
        // An empty list means that the very first call has to fail. Junk in front of the stream
        // shows both sides: 100000 bytes are skipped and all six parts follow, while 2 << 20, or
        // 2097152 bytes, end it.
        std::vector<Expected> expected;  // then kFailed at the end of the stream
    };
    const std::size_t roomy = 393216;
    const std::vector<Case> cases = {
        {"as ffmpeg sends it, in large receives",
         nullptr,
         65536,
         roomy,
         {part(0), part(0), part(0), part(0), part(0), part(0)}},
        {"one byte per receive",
         nullptr,
         1,
         roomy,
         {part(0), part(0), part(0), part(0), part(0), part(0)}},
        {"header name in capitals",
         [](std::string& s) { ReplaceNth(s, "Content-length", "CONTENT-LENGTH", 1); },
         7,
         roomy,
         {part(0), part(0), part(0), part(0), part(0), part(0)}},
        {"motion mark on the second part",
         [](std::string& s) {
             // The mark goes in front of the second part's length, and the third part must read as
             // unmarked again.
             ReplaceNth(s, "Content-length", "Motion-Event: 1\r\nContent-length", 1);
         },
         4096,
         roomy,
         {part(0), part(0, true), part(0), part(0), part(0), part(0)}},
        {"motion mark after the length",
         [](std::string& s) { ReplaceNth(s, "\r\n\r\n", "\r\nMotion-Event: 1\r\n\r\n", 0); },
         4096,
         roomy,
         {part(0, true), part(0), part(0), part(0), part(0), part(0)}},
        {"a part larger than the buffer", nullptr, 4096, static_cast<std::size_t>(largest) - 1, {}},
        {"a length that lies by ten bytes",
         [&](std::string& s) {
             // The ten extra bytes come from what follows the picture, so the reader returns ten
             // more than the picture has and must still find the second part.
             ReplaceNth(s, "Content-length: " + std::to_string(first),
                        "Content-length: " + std::to_string(first + 10), 0);
         },
         4096,
         roomy,
         {part(first + 10), part(0), part(0), part(0), part(0), part(0)}},
        {"a length of 10^12 bytes: no picture, the stream is broken at once",
         [&](std::string& s) {
             // This must give kFailed and not kOversized, which is for a part that can be skipped
             // to reach the next one.
             ReplaceNth(s, "Content-length: " + std::to_string(first),
                        "Content-length: 1000000000000", 0);
         },
         4096,
         roomy,
         {}},
        {"an endless header line before the stream",
         [](std::string& s) { s.insert(0, std::string(100000, 'x')); },
         4096,
         roomy,
         {part(0), part(0), part(0), part(0), part(0), part(0)}},
        {"a head line of 126 bytes and its line end",
         [](std::string& s) {
             // The header name, colon and space take 10 bytes, so 116 more make 126, or 128 with
             // CR and LF.
             ReplaceNth(s, "\r\n\r\n", "\r\nX-Camera: " + std::string(116, 'y') + "\r\n\r\n", 0);
         },
         4096,
         roomy,
         {part(0), part(0), part(0), part(0), part(0), part(0)}},
        {"junk past the search limit",
         [](std::string& s) { s.insert(0, std::string(2 << 20, 'x')); },
         65536,
         roomy,
         {}},
        {"a length that is no number",
         [](std::string& s) { ReplaceNth(s, "Content-length: ", "Content-length: -", 0); },
         4096,
         roomy,
         {}},
        {"a refused login",
         [](std::string& s) {
             // The whole valid stream still follows the refusal, so a failure on the first call
             // cannot come from missing parts.
             s.insert(0, "HTTP/1.0 401 Unauthorized\r\nContent-Length: 4\r\n\r\nnope");
         },
         4096,
         roomy,
         {}},
        {"cut inside the third part",
         [](std::string& s) {
             // The innermost find gives the first length header, the outer two the second and
             // third. With a four-digit length the rest of the head takes 24 of the 60 bytes kept,
             // which leaves 36 bytes of picture: too few, so the third call fails.
             s.resize(s.find("Content-length",
                             s.find("Content-length", s.find("Content-length") + 1) + 1) +
                      60);
         },
         4096,
         roomy,
         {part(0), part(0)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream = stream_;
        if (c.change)
            c.change(stream);
        test::MemoryByteSource source(std::vector<uint8_t>(stream.begin(), stream.end()), c.chunk);
        BufferedStreamReader buffered(source);
        MjpegMultipartReader reader(buffered);
        std::vector<uint8_t> buffer(c.buffer);
        std::vector<Expected> expected = c.expected;
        // Which parts are too large depends on the encoded sizes, so this list is built here. The
        // buffer is one byte short of the largest picture; each picture of that size is oversized,
        // and the others must still arrive whole after it.
        if (std::string(c.name) == "a part larger than the buffer") {
            for (const auto& jpeg : jpegs_)
                expected.push_back(static_cast<long>(jpeg.size()) == largest
                                       ? part(MjpegMultipartReader::kOversized)
                                       : part(0));
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            bool motion = false;
            const long got = reader.ReadMJPEGFrame(buffer.data(), buffer.size(), motion);
            const long want =
                expected[i].result != 0 ? expected[i].result : static_cast<long>(jpegs_[i].size());
            // Stops the whole test, because after one wrong part the later indexes would no longer
            // match their pictures.
            ASSERT_EQ(got, want) << "part " << i;
            EXPECT_EQ(motion, expected[i].motion) << "part " << i;
            if (expected[i].result == 0) {
                // Only the picture's own length is compared, as the buffer is larger and keeps
                // bytes of earlier parts behind it.
                EXPECT_TRUE(std::equal(jpegs_[i].begin(), jpegs_[i].end(), buffer.begin()))
                    << "part " << i;
            }
        }
        // One call more than expected has to fail in each case, whether the stream ran out or was
        // broken before.
        bool motion = false;
        EXPECT_EQ(reader.ReadMJPEGFrame(buffer.data(), buffer.size(), motion),
                  MjpegMultipartReader::kFailed);
    }
}

// An empty part is a valid result of 0 and not a failure. motion starts as true to show that the
// reader clears it for a part without the mark.
TEST(MjpegMultipartReader, EmptyPartIsZero) {
    test::MemoryByteSource source("--b\r\nContent-Length: 0\r\n\r\n--b\r\n");
    BufferedStreamReader buffered(source);
    MjpegMultipartReader reader(buffered);
    uint8_t buffer[8];
    bool motion = true;
    EXPECT_EQ(reader.ReadMJPEGFrame(buffer, sizeof buffer, motion), 0);
    EXPECT_FALSE(motion);
}

// The source delivers "ab\n", "cde" and "fg", then -1 for a failure.
TEST(BufferedStreamReader, LinesEndAtTheirFeedOrTheirLimit) {
    test::MemoryByteSource source(std::vector<uint8_t>{'a', 'b', '\n', 'c', 'd', 'e', 'f', 'g'}, 3,
                                  true);
    BufferedStreamReader reader(source);
    std::string line;
    // The count and the text include the line feed.
    EXPECT_EQ(reader.ReadLine(line, 10), 3);
    EXPECT_EQ(line, "ab\n");
    // The limit of 3 cuts the line after "cde"; the rest stays for the next call.
    EXPECT_EQ(reader.ReadLine(line, 3), 3);
    EXPECT_EQ(line, "cde");
    EXPECT_EQ(reader.ReadLine(line, 10), 2);  // a failure inside the line ends it
    EXPECT_EQ(line, "fg");
    // The failure shows as -1 only now, when no byte came before it.
    EXPECT_EQ(reader.ReadLine(line, 10), -1);
    uint8_t byte = 0;
    EXPECT_FALSE(reader.Peek(byte));
}

}  // namespace
}  // namespace ws
