/*
 * Writes an AVI recording while it runs. create() lays down the headers, writeVideo() and
 * writeAudio() hand each sample to writeChunk(), which appends it at fileEnd_ and notes it in
 * index_, and close() adds the index and patches sizes, counts and rate into the headers. Output
 * is positioned: fileEnd_ decides where the next chunk goes, and header patches leave it alone.
 * The patch offsets are constants that hold only while buildHeaders() and its helpers emit the
 * same fields in the same order, so a layout change has to touch both.
 */
#include "viewer/recording/AviWriter.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/ByteWriter.h"

namespace ws::recording {

namespace {

constexpr uint32_t kAvihFlagHasIndex = 0x10;
constexpr uint32_t kAvihFlagIsInterleaved = 0x100;
constexpr uint32_t kIndexKeyFrame = 0x10;
constexpr uint32_t kNominalFramesPerSecond = 10;

// Header field offsets of the fixed layout (see AviWriter.h).
constexpr uint64_t kRiffSizeOffset = 4;
constexpr uint64_t kAvihFlagsOffset = 44;
constexpr uint64_t kAvihTotalFramesOffset = 48;
constexpr uint64_t kAvihSuggestedBufferOffset = 60;
constexpr uint64_t kVideoStrhOffset = 108;
// Relative to the start of a stream header's data, so the same values serve both streams: the
// video length is at 108 + 32 = 140, the audio length at 232 + 32 = 264.
constexpr uint64_t kStrhLengthField = 32;
constexpr uint64_t kStrhSuggestedBufferField = 36;
// Holds because the video stream list has a fixed size: it ends at 212, and 20 bytes of list and
// chunk headers follow.
constexpr uint64_t kAudioStrhOffset = 232;

// Emits exactly the 56 bytes that the callers announce as the strh size. rate / scale is units per
// second, so the video's 10 / 1 means ten frames; writeCounts() later fills in length and buffer
// size.
void WriteStreamHeader(ByteWriter& w, uint32_t type, uint32_t handler, uint32_t scale,
                       uint32_t rate, uint32_t sampleSize, int32_t width, int32_t height) {
    w.le32(type).le32(handler);
    w.le32(0);          // flags
    w.le16(0).le16(0);  // priority, language
    w.le32(0);          // initial frames
    w.le32(scale).le32(rate);
    w.le32(0);            // start
    w.le32(0);            // length, set at close
    w.le32(0);            // suggested buffer size, set at close
    w.le32(0xFFFFFFFFu);  // quality: default
    w.le32(sampleSize);
    w.le16(0).le16(0).le16(static_cast<uint16_t>(width)).le16(static_cast<uint16_t>(height));
}

void WriteBitmapInfoHeader(ByteWriter& w, const AviVideoFormat& v) {
    w.le32(40);
    w.le32(static_cast<uint32_t>(v.width)).le32(static_cast<uint32_t>(v.height));
    w.le16(1).le16(24);  // planes, bit count
    w.le32(v.fourcc);
    w.le32(0);          // image size
    w.le32(0).le32(0);  // resolutions
    w.le32(0).le32(0);  // colours used, important
}

// formatLength has the last word on the size: the fields take 18 bytes, or 20 with
// samplesPerBlock, and the result is filled up with zeros or cut to match. With samplesPerBlock
// set, formatLength must be at least 20, or the word is lost.
std::vector<uint8_t> WaveFormat(const AviAudioFormat& a) {
    ByteWriter w;
    w.le16(a.formatTag).le16(a.channels).le32(a.samplesPerSec).le32(a.avgBytesPerSec);
    w.le16(a.blockAlign).le16(a.bitsPerSample).le16(a.extraSize);
    if (a.samplesPerBlock) {
        w.le16(*a.samplesPerBlock);
    }
    std::vector<uint8_t> out = w.take();
    out.resize(a.formatLength, 0);
    return out;
}

}  // namespace

// The rate is kept in hundredths of a frame per second: 300 frames in 40 seconds are 7.5 per
// second, giving rate 750, scale 100 and 133333 microseconds per frame.
std::optional<AviRatePatch> MeasuredRatePatch(int64_t frameCount, int64_t elapsedSeconds) {
    if (frameCount <= 0 || elapsedSeconds <= 0) {
        return std::nullopt;
    }
    const double rate = static_cast<double>(frameCount) / static_cast<double>(elapsedSeconds);
    AviRatePatch p;
    p.microSecPerFrame = static_cast<uint32_t>(1000000.0 / rate);
    p.scale = 100;
    p.rate = static_cast<uint32_t>(rate * 100.0);
    // Below 0.01 frames per second the rate truncates to 0, as with 1 frame in 200 seconds; a zero
    // rate says nothing to a reader, so there is no patch.
    if (p.rate == 0) {
        return std::nullopt;
    }
    return p;
}

// A writer dropped while open still gets its index and counts; the result is lost, and the rate
// already in the headers stays.
AviWriter::~AviWriter() {
    if (file_.isOpen()) {
        close(std::nullopt);
    }
}

bool AviWriter::fail(const char* what) {
    lastError_ = std::string(what) + ": " + std::strerror(errno);
    return false;
}

std::vector<uint8_t> AviWriter::buildHeaders() const {
    ByteWriter w(512);
    w.text("RIFF").le32(0).text("AVI ");
    w.text("LIST");
    const size_t hdrlSizeAt = w.size();
    w.le32(0).text("hdrl");

    w.text("avih").le32(56);
    w.le32(1000000 / kNominalFramesPerSecond);
    w.le32(0);  // max bytes per second
    w.le32(0);  // padding granularity
    w.le32(kAvihFlagIsInterleaved);
    w.le32(0);  // total frames, set at close
    w.le32(0);  // initial frames
    w.le32(audio_ ? 2 : 1);
    w.le32(0);  // suggested buffer size, set at close
    w.le32(static_cast<uint32_t>(video_.width)).le32(static_cast<uint32_t>(video_.height));
    w.zeros(16);

    w.text("LIST");
    const size_t videoStrlAt = w.size();
    w.le32(0).text("strl");
    w.text("strh").le32(56);
    WriteStreamHeader(w, FourCC("vids"), video_.fourcc, 1, kNominalFramesPerSecond, 0, video_.width,
                      video_.height);
    w.text("strf").le32(40);
    WriteBitmapInfoHeader(w, video_);
    // A list's size counts what follows the size field, hence the 4: here 212 - 92 - 4 = 116
    // bytes.
    w.patchLe32(videoStrlAt, static_cast<uint32_t>(w.size() - videoStrlAt - 4));

    if (audio_) {
        w.text("LIST");
        const size_t audioStrlAt = w.size();
        w.le32(0).text("strl");
        w.text("strh").le32(56);
        WriteStreamHeader(w, FourCC("auds"), audio_->handler, audio_->scale, audio_->rate,
                          audio_->sampleSize, 0, 0);
        const std::vector<uint8_t> wave = WaveFormat(*audio_);
        w.text("strf").le32(static_cast<uint32_t>(wave.size())).bytes(wave.data(), wave.size());
        // The pad byte keeps the next chunk at an even offset; it counts in the enclosing list's
        // size but not in the strf size.
        if (wave.size() % 2) {
            w.u8(0);
        }
        w.patchLe32(audioStrlAt, static_cast<uint32_t>(w.size() - audioStrlAt - 4));
    }
    w.patchLe32(hdrlSizeAt, static_cast<uint32_t>(w.size() - hdrlSizeAt - 4));

    // The movi list's size stays 0 until close: readers then take it as "up to the end".
    w.text("LIST").le32(0).text("movi");
    return w.take();
}

bool AviWriter::create(const std::filesystem::path& path, const AviVideoFormat& video,
                       const std::optional<AviAudioFormat>& audio) {
    if (file_.isOpen()) {
        lastError_ = "already open";
        return false;
    }
    video_ = video;
    audio_ = audio;
    index_.clear();
    videoFrames_ = 0;
    audioBytes_ = 0;
    maxVideoChunk_ = maxAudioChunk_ = 0;
    lastError_.clear();

    file_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!file_.isOpen()) {
        return fail("create");
    }
    const std::vector<uint8_t> headers = buildHeaders();
    // The headers end with the 12 bytes of LIST, size and movi. Without audio they are 224 bytes
    // long, which puts the list at 212.
    moviListOffset_ = headers.size() - 12;
    if (!writeAt(0, headers.data(), headers.size())) {
        // Removes the partly written file, since O_EXCL would make a second attempt at the same
        // path fail.
        file_.reset();
        ::unlink(path.c_str());
        return false;
    }
    fileEnd_ = headers.size();
    return true;
}

// Continues after short writes and interrupted calls until the whole range is out. It leaves
// fileEnd_ untouched, so a failure part way does not count as file content.
bool AviWriter::writeAt(uint64_t offset, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::pwrite(file_.get(), data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("write");
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool AviWriter::patch32(uint64_t offset, uint32_t value) {
    ByteWriter w(4);
    w.le32(value);
    return writeAt(offset, w.data().data(), 4);
}

bool AviWriter::writeChunk(uint32_t chunkId, const uint8_t* data, size_t size,
                           uint32_t indexFlags) {
    if (!file_.isOpen()) {
        return false;
    }
    const uint64_t padded = size + (size & 1);
    // Room for the index with this chunk included: 16 bytes per entry plus the 8-byte idx1 header.
    // Checking before each write keeps the closed file within the limit.
    const uint64_t indexBytes = (index_.size() + 1) * 16 + 8;
    if (fileEnd_ + 8 + padded + indexBytes > kMaxFileBytes) {
        lastError_ = "file size limit";
        return false;
    }
    ByteWriter header(8);
    header.le32(chunkId).le32(static_cast<uint32_t>(size));
    static const uint8_t kPad = 0;
    struct iovec parts[3] = {
        {const_cast<uint8_t*>(header.data().data()), 8},
        {const_cast<uint8_t*>(data), size},
        {const_cast<uint8_t*>(&kPad), static_cast<size_t>(size & 1)},
    };
    const size_t total = 8 + static_cast<size_t>(padded);
    ssize_t n;
    do {
        n = ::pwritev(file_.get(), parts, 3, static_cast<off_t>(fileEnd_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return fail("write");
    }
    if (static_cast<size_t>(n) < total) {
        // Finish a short write piece by piece.
        std::vector<uint8_t> chunk;
        chunk.reserve(total);
        chunk.insert(chunk.end(), header.data().begin(), header.data().end());
        chunk.insert(chunk.end(), data, data + size);
        if (size & 1) {
            chunk.push_back(0);
        }
        if (!writeAt(fileEnd_ + static_cast<uint64_t>(n), chunk.data() + n,
                     total - static_cast<size_t>(n))) {
            return false;
        }
    }
    // The entry is added and fileEnd_ moves only once the whole chunk is written, so after an
    // error the next write at fileEnd_ starts over the remains. Offsets count from the movi code:
    // without audio, the first chunk gets 224 - (212 + 8) = 4.
    index_.push_back({chunkId, indexFlags, static_cast<uint32_t>(fileEnd_ - (moviListOffset_ + 8)),
                      static_cast<uint32_t>(size)});
    fileEnd_ += total;
    return true;
}

bool AviWriter::writeVideo(const uint8_t* data, size_t size, bool keyFrame) {
    if (!writeChunk(FourCC("00dc"), data, size, keyFrame ? kIndexKeyFrame : 0)) {
        return false;
    }
    ++videoFrames_;
    maxVideoChunk_ = std::max(maxVideoChunk_, static_cast<uint32_t>(size));
    return true;
}

bool AviWriter::writeAudio(const uint8_t* data, size_t size) {
    if (!audio_) {
        lastError_ = "no audio stream";
        return false;
    }
    if (!writeChunk(FourCC("01wb"), data, size, kIndexKeyFrame)) {
        return false;
    }
    audioBytes_ += size;
    maxAudioChunk_ = std::max(maxAudioChunk_, static_cast<uint32_t>(size));
    return true;
}

// Each patch32() stands left of the && so that it runs even when an earlier one failed; one bad
// write does not keep the other fields out of date.
bool AviWriter::writeCounts(const std::optional<AviRatePatch>& patch) {
    bool ok = patch32(kAvihTotalFramesOffset, videoFrames_);
    ok = patch32(kAvihSuggestedBufferOffset, std::max(maxVideoChunk_, maxAudioChunk_) + 8) && ok;
    ok = patch32(kVideoStrhOffset + kStrhLengthField, videoFrames_) && ok;
    ok = patch32(kVideoStrhOffset + kStrhSuggestedBufferField, maxVideoChunk_) && ok;
    if (audio_) {
        // With a fixed sample size the length is in samples, else in chunks: 12 index entries with
        // 10 video frames leave 2 audio chunks. This reads index_, so it has to run before close()
        // empties it.
        const uint64_t units =
            audio_->sampleSize ? audioBytes_ / audio_->sampleSize : index_.size() - videoFrames_;
        ok = patch32(kAudioStrhOffset + kStrhLengthField, static_cast<uint32_t>(units)) && ok;
        ok = patch32(kAudioStrhOffset + kStrhSuggestedBufferField, maxAudioChunk_) && ok;
    }
    if (patch) {
        ok = patch32(kMicroSecPerFrameOffset, patch->microSecPerFrame) && ok;
        ok = patch32(kVideoScaleOffset, patch->scale) && ok;
        ok = patch32(kVideoRateOffset, patch->rate) && ok;
    }
    return ok;
}

bool AviWriter::refreshHeaders(const std::optional<AviRatePatch>& patch) {
    return file_.isOpen() && writeCounts(patch);
}

// The index after the last chunk, and the RIFF and movi sizes around them; or, when the
// index cannot be written whole, the file cut after the last chunk and marked as having no
// index, so that readers scan the chunks. The file's length is set either way: a write that
// failed part way leaves nothing behind.
bool AviWriter::writeIndex() {
    ByteWriter idx(8 + index_.size() * 16);
    idx.text("idx1").le32(static_cast<uint32_t>(index_.size() * 16));
    for (const IndexEntry& e : index_) {
        idx.le32(e.chunkId).le32(e.flags).le32(e.offset).le32(e.size);
    }
    const bool indexed = writeAt(fileEnd_, idx.data().data(), idx.size());
    const uint64_t end = indexed ? fileEnd_ + idx.size() : fileEnd_;
    bool ok = ::ftruncate(file_.get(), static_cast<off_t>(end)) == 0 || fail("truncate");
    ok = patch32(kRiffSizeOffset, static_cast<uint32_t>(end - 8)) && ok;
    ok =
        patch32(moviListOffset_ + 4, static_cast<uint32_t>(fileEnd_ - (moviListOffset_ + 8))) && ok;
    // buildHeaders() leaves the index flag unset, so a file that is not closed does not claim an
    // index; the flag is added only once the index has been written whole.
    ok = patch32(kAvihFlagsOffset,
                 indexed ? kAvihFlagHasIndex | kAvihFlagIsInterleaved : kAvihFlagIsInterleaved) &&
         ok;
    return indexed && ok;
}

bool AviWriter::close(const std::optional<AviRatePatch>& patch) {
    if (!file_.isOpen()) {
        return false;
    }
    bool ok = writeIndex();
    ok = writeCounts(patch) && ok;
    // The descriptor is closed in either case; its error is recorded only when nothing failed
    // before, so that it does not replace an earlier one.
    if (!file_.close() && ok) {
        ok = fail("close");
    }
    index_.clear();
    index_.shrink_to_fit();
    return ok;
}

}  // namespace ws::recording
