/*
 * Serves line and block reads from one 64 KiB buffer, refilled only once it is empty. Each refill
 * is a single source read, which on a socket lasts until bytes come, the peer closes, a stop is
 * requested or the time runs out. ReadLine, ReadExact and Peek share one read position, so header
 * lines and binary blocks of a connection can be read in turn without losing bytes.
 */
#include "viewer/connections/BufferedStreamReader.h"

#include <algorithm>

namespace ws {

void SocketByteSource::StartDeadline() {
    deadlineMs_ = clock_.monotonicMs() + static_cast<uint64_t>(silenceLimit_.count());
}

long SocketByteSource::Read(uint8_t* buffer, std::size_t size) {
    const uint64_t started = clock_.monotonicMs();
    const uint64_t silenceEnd = started + static_cast<uint64_t>(silenceLimit_.count());
    // The earlier limit wins: with a silence limit of 5000 ms and a deadline started 3000 ms ago,
    // this read gets 2000 ms.
    const uint64_t end = deadlineMs_ ? std::min(silenceEnd, *deadlineMs_) : silenceEnd;
    for (;;) {
        if (stop_ != nullptr && stop_->load())
            return -1;
        if (clock_.monotonicMs() >= end)
            return -1;
        const long got = socket_.Receive(buffer, size);
        if (got >= 0)
            return got;
        // Only -2 leads on to the wait below; any other negative result ends the read.
        if (got != -2)
            return -1;
        const uint64_t now = clock_.monotonicMs();
        if (now >= end)
            return -1;
        const auto left = std::chrono::milliseconds(end - now);
        // A wait that merely times out loops again, which is how the stop flag gets looked at
        // every 200 ms.
        if (socket_.WaitReadable(std::min(left, kWaitStep)) == platform::TcpSocket::Wait::Failed)
            return -1;
    }
}

BufferedStreamReader::BufferedStreamReader(ByteSource& source)
    : source_(source), buffer_(new uint8_t[kBufferSize]) {}

long BufferedStreamReader::Fill() {
    if (begin_ < end_)
        return 1;
    begin_ = end_ = 0;
    const long got = source_.Read(buffer_.get(), kBufferSize);
    if (got <= 0)
        return got;
    end_ = static_cast<std::size_t>(got);
    return 1;
}

long BufferedStreamReader::ReadLine(std::string& line, std::size_t maxBytes) {
    line.clear();
    while (line.size() < maxBytes) {
        const long filled = Fill();
        if (filled <= 0)
            return line.empty() ? filled : static_cast<long>(line.size());
        const uint8_t* from = buffer_.get() + begin_;
        const std::size_t take = std::min(end_ - begin_, maxBytes - line.size());
        const uint8_t* feed = std::find(from, from + take, '\n');
        // The comparison adds 1 for a line feed that was found: "ab\n" gives 2 + 1 = 3, while
        // without one the count is all of take.
        const std::size_t count = static_cast<std::size_t>(feed - from) + (feed < from + take);
        line.append(reinterpret_cast<const char*>(from), count);
        begin_ += count;
        if (!line.empty() && line.back() == '\n')
            break;
    }
    return static_cast<long>(line.size());
}

long BufferedStreamReader::ReadExact(uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const long filled = Fill();
        // Bytes copied before the failure are used up, and the result does not tell how many there
        // were.
        if (filled <= 0)
            return filled;
        const std::size_t take = std::min(end_ - begin_, size - done);
        if (out != nullptr)
            std::copy_n(buffer_.get() + begin_, take, out + done);
        begin_ += take;
        done += take;
    }
    return static_cast<long>(size);
}

bool BufferedStreamReader::Peek(uint8_t& byte) {
    if (Fill() <= 0)
        return false;
    byte = buffer_[begin_];
    return true;
}

}  // namespace ws
